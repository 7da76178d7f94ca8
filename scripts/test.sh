#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what is missing, builds every configuration and runs every test:
#   1. dev preset (warnings as errors): all tests, the Xvfb smoke test and the
#      benchmark smoke included;
#   2. asan preset (AddressSanitizer + UBSan): all tests;
#   3. tsan preset (ThreadSanitizer): the tests labelled "threads";
#   4. static checks (the layer check, cppcheck and clang-tidy) over the
#      project's own sources;
#   5. fuzz preset (clang, libFuzzer, AddressSanitizer + UBSan): builds the
#      fuzz targets and runs each for 30 s, two at a time; any crash, leak,
#      slow input or memory overrun fails it;
#   6. package: the two Debian packages from scripts/package.sh, checked by
#      scripts/check-package.sh (file list, lintian, the installed programs).
# Stages 1 to 3 and fuzz are the CMake workflow presets of those names
# (configure, build, test: cmake --workflow --preset dev). Stops at the first failing
# stage; each stage's time is printed when it ends and all of them at the
# end. For the inner loop, `ctest --preset quick` (or
# `cmake --workflow --preset quick`) runs the dev tests without fault
# injection, Xvfb or benchmarks. Set BLOBLOADER_STAGES to run a subset, e.g.
# BLOBLOADER_STAGES="dev tsan".
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$here"
stages=${BLOBLOADER_STAGES:-"dev asan tsan static fuzz package"}

"$here/scripts/install-deps.sh" --ci

run_package() {
  echo "=== package: build and check the Debian package"
  "$here/scripts/package.sh" && "$here/scripts/check-package.sh"
}

run_stage() {
  case "$1" in
    dev|asan|tsan|fuzz)
      # The workflow preset of that name: configure, build, test (CMakePresets.json).
      echo "=== $1: configure, build and test"
      cmake --workflow --preset "$1" ;;
    static) "$here/scripts/static-check.sh" ;;
    package) run_package ;;
    *) echo "unknown stage: $1" >&2; return 2 ;;
  esac
}

# Each stage's wall-clock time, printed as it ends and once more at the end.
times=()
for stage in $stages; do
  started=$(date +%s)
  status=0
  run_stage "$stage" || status=$?
  took=$(( $(date +%s) - started ))
  if [[ $status -ne 0 ]]; then
    echo "=== $stage: failed after ${took} s" >&2
    exit "$status"
  fi
  echo "=== $stage: passed in ${took} s"
  times+=("$stage ${took} s")
done
echo "=== all stages passed: $stages"
printf '    %s\n' "${times[@]}"
