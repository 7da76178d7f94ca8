#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks the bash completion of blobloader-cli: loads bash-completion and the
# completion file, completes the table of command lines of
# completion_fixture.sh in its folder, and compares the candidates.
#   completion_test.sh COMPLETION_FILE PROGRAM [BASH_COMPLETION_SCRIPT]
# PROGRAM is the blobloader-cli to run (the completion reads its help and
# lists the database with it). Exit status 0 when every line gives the
# expected candidates.
set -uo pipefail
completion=$(realpath "$1")
program=$(realpath "$2")
framework=${3:-/usr/share/bash-completion/bash_completion}
# shellcheck source=/dev/null
source "$framework" || exit 1
# shellcheck source=/dev/null
source "$completion" || exit 1
source "$(dirname "${BASH_SOURCE[0]}")/completion_fixture.sh" || exit 1
make_completion_fixture "$program" || exit 1

completion_cases

failures=0
for case in "${cases[@]}"; do
  line=${case%%|*}
  expected=${case#*|}
  # Words as bash splits them: at blanks, and "=" as a word of its own.
  read -ra COMP_WORDS <<<"${line//=/ = }"
  [[ $line == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE=$line
  COMP_POINT=${#line}
  COMPREPLY=()
  _blobloader_cli blobloader-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  actual=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort -u | tr '\n' ' ')
  if ! candidates_match "$expected" "$actual"; then
    echo "FAIL: '$line' gave '${actual% }', expected '$expected'"
    failures=$((failures + 1))
  fi
done
echo "bash: ${#cases[@]} command lines, $failures failed"
[[ $failures -eq 0 ]]
