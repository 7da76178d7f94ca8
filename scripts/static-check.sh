#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Static checks over the project's own sources; any finding fails the check.
#   layers      scripts/check-layers.sh: each unit of the engine includes only
#               the layers its own may use (reads the sources; no build).
#   cppcheck    warning, performance and portability checks over every tracked
#               .cpp and .h, with the library descriptions of GoogleTest,
#               Boost, Qt, SQLite and POSIX.
#   clang-tidy  the checks in .clang-tidy over every .cpp of the project that a
#               build tree compiles (and the project's headers they include),
#               run by run-clang-tidy with that tree's compile commands: the
#               tree is BLOBLOADER_TIDY_BUILD, default build/dev, which is
#               configured with the dev preset when it has none yet.
#               About 5 minutes on 2 cores.
# Set BLOBLOADER_STATIC to run a subset, e.g. BLOBLOADER_STATIC=cppcheck;
# BLOBLOADER_JOBS caps the parallel jobs (default: the processor count).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$here"
checks=${BLOBLOADER_STATIC:-"layers cppcheck clang-tidy"}
jobs=${BLOBLOADER_JOBS:-$(nproc)}

run_cppcheck() {
  echo "=== static: cppcheck"
  mapfile -t sources < <(git ls-files '*.cpp' '*.h' | grep -v '^build/')
  # readdirCalled: the advice to use readdir_r is obsolete (glibc deprecates
  # it; readdir is safe when each stream has one user, as here).
  cppcheck --quiet --error-exitcode=1 --std=c++17 --language=c++ -j "$jobs" \
    --enable=warning,performance,portability \
    --library=googletest --library=boost --library=qt --library=sqlite3 --library=posix \
    --inline-suppr --suppress=missingIncludeSystem --suppress=readdirCalled \
    -I "$here" "${sources[@]}"
  echo "=== static: cppcheck clean"
}

run_clang_tidy() {
  echo "=== static: clang-tidy"
  local build=${BLOBLOADER_TIDY_BUILD:-$here/build/dev}
  if [[ ! -f "$build/compile_commands.json" ]]; then
    cmake --preset dev >/dev/null
    build="$here/build/dev"
  fi
  # run-clang-tidy picks the sources from the build's compile commands: the
  # project's own .cpp files that this build compiles (no ui/ in a build
  # without the GUI), not the generated ones in the build tree.
  local own="$here/(engine|scheduler|frontend|cli|ui|bench|testing)/"
  local count
  count=$(grep -c -E "\"file\": \"$own[^\"]*\\.cpp\"" "$build/compile_commands.json" || true)
  local log status=0
  log=$(mktemp)
  run-clang-tidy -quiet -p "$build" -j "$jobs" -header-filter="^$own" "^$own.*\.cpp\$" \
    >"$log" 2>&1 || status=$?
  # Drop the per-file command lines and counts of suppressed library warnings.
  sed 's/\x1b\[[0-9;]*m//g' "$log" |
    grep -v -E '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$|^Suppressed [0-9]+ warnings|^Use -header-filter|^clang-tidy-[0-9]+ ' || true
  rm -f "$log"
  if [[ $status -ne 0 ]]; then
    echo "=== static: clang-tidy found problems" >&2
    return 1
  fi
  echo "=== static: clang-tidy clean ($count files)"
}

run_layers() {
  echo "=== static: layers"
  "$here/scripts/check-layers.sh"
}

for check in $checks; do
  case "$check" in
    layers) run_layers ;;
    cppcheck) run_cppcheck ;;
    clang-tidy) run_clang_tidy ;;
    *) echo "unknown static check: $check" >&2; exit 2 ;;
  esac
done
