#!/usr/bin/env bash
# cppcheck over the project's own sources; any finding fails the check.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$here"
echo "=== static: cppcheck"
mapfile -t sources < <(git ls-files '*.cpp' '*.h' | grep -v '^build/')
cppcheck --quiet --error-exitcode=1 --std=c++17 --language=c++ \
  --enable=warning,performance,portability \
  --inline-suppr --suppress=missingIncludeSystem \
  -I "$here" "${sources[@]}"
echo "=== static: cppcheck clean"
