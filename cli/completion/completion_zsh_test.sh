#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks the zsh completion of blobloader-cli: an interactive zsh on a
# pseudo-terminal (zsh_driver.zsh) completes the table of command lines of
# completion_fixture.sh, the same as the bash completion's, in its folder.
#   completion_zsh_test.sh COMPLETION_FILE PROGRAM
# COMPLETION_FILE is the file _blobloader-cli (its folder goes into fpath);
# PROGRAM is the blobloader-cli to run. Exit status 0 when every line gives
# the expected candidates.
set -uo pipefail
completion_dir=$(dirname "$(realpath "$1")")
program=$(realpath "$2")
here=$(dirname "$(realpath "${BASH_SOURCE[0]}")")
[[ $(basename "$1") == _blobloader-cli ]] || { echo "not a zsh completion file: $1"; exit 1; }
source "$here/completion_fixture.sh" || exit 1
make_completion_fixture "$program" || exit 1
completion_cases

lines=()
for case in "${cases[@]}"; do lines+=("${case%%|*}"); done
mapfile -t results < <(printf '%s\n' "${lines[@]}" |
  timeout 60 zsh -f "$here/zsh_driver.zsh" "$completion_dir")
if [[ ${#results[@]} -ne ${#cases[@]} ]]; then
  echo "FAIL: the zsh driver answered ${#results[@]} of ${#cases[@]} command lines"
  exit 1
fi

failures=0
for i in "${!cases[@]}"; do
  expected=${cases[i]#*|}
  if ! candidates_match "$expected" "${results[i]}"; then
    echo "FAIL: '${lines[i]}' gave '${results[i]}', expected '$expected'"
    failures=$((failures + 1))
  fi
done
echo "zsh: ${#cases[@]} command lines, $failures failed"
[[ $failures -eq 0 ]]
