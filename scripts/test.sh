#!/usr/bin/env bash
# Installs what is missing, builds every configuration and runs every test:
#   1. dev preset (warnings as errors): all tests, the Xvfb smoke test and the
#      benchmark smoke included;
#   2. asan preset (AddressSanitizer + UBSan): all tests;
#   3. tsan preset (ThreadSanitizer): the tests labelled "threads";
#   4. static checks (cppcheck and clang-tidy) over the project's own sources;
#   5. fuzz preset (clang, libFuzzer, AddressSanitizer + UBSan): builds the
#      fuzz targets and runs each for 30 s, two at a time; any crash, leak,
#      slow input or memory overrun fails it;
#   6. package: the Debian package from scripts/package.sh, checked by
#      scripts/check-package.sh (file list, lintian, the installed programs).
# Stages 1 to 3 and fuzz are the CMake workflow presets of those names
# (configure, build, test: cmake --workflow --preset dev). Stops at the first failing
# stage. Set BLOBLOADER_STAGES to run a subset, e.g. BLOBLOADER_STAGES="dev tsan".
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$here"
stages=${BLOBLOADER_STAGES:-"dev asan tsan static fuzz package"}

"$here/scripts/install-deps.sh" --ci

run_package() {
  echo "=== package: build and check the Debian package"
  "$here/scripts/package.sh"
  "$here/scripts/check-package.sh"
}

for stage in $stages; do
  case "$stage" in
    dev|asan|tsan|fuzz)
      # The workflow preset of that name: configure, build, test (CMakePresets.json).
      echo "=== $stage: configure, build and test"
      cmake --workflow --preset "$stage" ;;
    static) "$here/scripts/static-check.sh" ;;
    package) run_package ;;
    *) echo "unknown stage: $stage" >&2; exit 2 ;;
  esac
done
echo "=== all stages passed: $stages"
