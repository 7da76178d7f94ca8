#!/usr/bin/env bash
# Static checks over the project's own sources; any finding fails the check.
#   cppcheck   warning, performance and portability checks over every tracked
#              .cpp and .h, with the library descriptions of GoogleTest,
#              Boost, Qt, SQLite and POSIX.
# Set BLOBLOADER_STATIC to run a subset, e.g. BLOBLOADER_STATIC=cppcheck.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$here"
checks=${BLOBLOADER_STATIC:-"cppcheck"}
jobs=$(nproc)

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

for check in $checks; do
  case "$check" in
    cppcheck) run_cppcheck ;;
    *) echo "unknown static check: $check" >&2; exit 2 ;;
  esac
done
