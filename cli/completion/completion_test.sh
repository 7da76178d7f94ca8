#!/usr/bin/env bash
# Checks the bash completion of blobloader-cli: loads bash-completion and the
# completion file, completes a table of command lines (the cursor at the end)
# in a folder with two directories and two files, and compares the candidates.
#   completion_test.sh COMPLETION_FILE [BASH_COMPLETION_SCRIPT]
# Exit status 0 when every line gives the expected candidates.
set -uo pipefail
completion=$(realpath "$1")
framework=${2:-/usr/share/bash-completion/bash_completion}
# shellcheck source=/dev/null
source "$framework" || exit 1
# shellcheck source=/dev/null
source "$completion" || exit 1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir src-dir dest-dir
touch db.sqlite3 notes.txt
dirs="dest-dir src-dir"
all="db.sqlite3 dest-dir notes.txt src-dir"
subcommands="cat extract help import list update verify"

# Each case: the command line | the expected candidates, sorted.
cases=(
  "blobloader-cli |$subcommands"
  "blobloader-cli im|import"
  "blobloader-cli --|--help --version"
  "blobloader-cli help |$subcommands"
  "blobloader-cli import |$dirs"
  "blobloader-cli import src-dir |$all"
  "blobloader-cli import --quiet src-dir d|db.sqlite3 dest-dir"
  "blobloader-cli import --exclude x |$dirs"
  "blobloader-cli import --exclude |"
  "blobloader-cli import --exclude-from n|notes.txt"
  "blobloader-cli import --exclude-from=n|notes.txt"
  "blobloader-cli import --|--exclude --exclude-from --help --index --links --metadata --quiet --track --verbose"
  "blobloader-cli import --links i|inside"
  "blobloader-cli import --links skip |$dirs"
  "blobloader-cli update --ch|--checksum"
  "blobloader-cli update src-dir |$all"
  "blobloader-cli list -|--help --json --null --quiet -0 -l"
  "blobloader-cli list |$all"
  "blobloader-cli extract |$all"
  "blobloader-cli extract db.sqlite3 |$dirs"
  "blobloader-cli extract --strip-components |"
  "blobloader-cli extract --strip-components 2 db.sqlite3 |$dirs"
  "blobloader-cli extract --|--help --no-metadata --no-same-owner --overwrite --quiet --strip-components"
  "blobloader-cli verify --|--exclude --exclude-from --help --links --metadata --quiet --verbose"
  "blobloader-cli verify db.sqlite3 |"
)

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
  actual=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | tr '\n' ' ')
  actual=${actual% }
  actual=${actual# }
  if [[ $actual != "$expected" ]]; then
    echo "FAIL: '$line' gave '$actual', expected '$expected'"
    failures=$((failures + 1))
  fi
done
echo "${#cases[@]} command lines, $failures failed"
[[ $failures -eq 0 ]]
