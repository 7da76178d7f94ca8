#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks that a manual page describes exactly the options that the program's
# help lists, command by command, so that the two never drift:
#   docs/man/check-options.sh PROGRAM PAGE
# PAGE is the page as installed (NAME.1.gz) or as made (NAME.1). The options
# of "PROGRAM --help" are compared with the page's section OPTIONS; when that
# help names commands ("  or:  PROGRAM COMMAND ..." lines), the options of
# "PROGRAM help COMMAND" are compared with the subsection COMMAND of the
# section COMMANDS. An option on the page is a term that starts with it (as
# an option line of NAME.1.scd makes it), with its text indented below. Every difference is named on stderr:
# which option is missing from which section, or described there but not in
# the help, and which command has no section. Exit status 0 when none.
set -uo pipefail
program=$1
page=$2
name=$(basename "$page")
name=${name%.gz}
source_file="docs/man/$name.scd"

# The help of the program (of one command with $1); no display is needed.
help_of() {
  if [[ -n ${1-} ]]; then
    env -u DISPLAY -u WAYLAND_DISPLAY LC_ALL=C "$program" help "$1"
  else
    env -u DISPLAY -u WAYLAND_DISPLAY LC_ALL=C "$program" --help
  fi
}

# The option names of a help text, one a line: "-l" and "--long" of
# "  -l, --long  text", "--strip-components" of "--strip-components=N".
options_of_help() {
  awk '/^  +-/ {
    sub(/^ +/, "")
    split($0, parts, /  +/)
    count = split(parts[1], names, /, */)
    for (i = 1; i <= count; i++) { sub(/[= ].*/, "", names[i]); print names[i] }
  }' | LC_ALL=C sort -u
}

# The page as text, one "SECTION<TAB>SUBSECTION<TAB>OPTION" line per option
# term (a line indented as a term that starts with "-").
page_options=$(MANWIDTH=400 man -l -Tutf8 "$page" 2>/dev/null | sed 's/.\x08//g' |
  awk '
    # A term: a line at the indent of terms that starts with "-", with its
    # text indented below it (a line of a paragraph may start with "-" too).
    function Term(line,   count, names, i) {
      sub(/^ +/, "", line)
      count = split(line, names, /, */)
      for (i = 1; i <= count; i++) {
        if (names[i] !~ /^-/) break
        sub(/[= ].*/, "", names[i])
        print section "\t" subsection "\t" names[i]
      }
    }
    pending != "" && /^           / { Term(pending) }
    { pending = "" }
    /^[A-Z]/ { section = $0; sub(/ +$/, "", section); subsection = ""; next }
    /^   [^ ]/ { subsection = $0; sub(/^ +/, "", subsection); sub(/ +$/, "", subsection); next }
    /^       -/ { pending = $0 }')
if [[ -z $page_options ]]; then
  echo "check-options: $name describes no option at all (is it a manual page?)" >&2
  exit 1
fi

# The options that the page describes in SECTION ($1), SUBSECTION ($2).
options_of_page() {
  awk -F '\t' -v section="$1" -v subsection="$2" '$1 == section && $2 == subsection { print $3 }' \
    <<<"$page_options" | LC_ALL=C sort -u
}

failures=0
# Compares the help text $1 (which the user gets with the words $2) with the
# page's SECTION $3, SUBSECTION $4 (the place named $5).
compare() {
  local help=$1 asked=$2 place=$5 option
  local in_help in_page
  in_help=$(options_of_help <<<"$help")
  in_page=$(options_of_page "$3" "$4")
  for option in $(LC_ALL=C comm -23 <(echo "$in_help") <(echo "$in_page")); do
    echo "check-options: $name: $place does not describe $option, which '$asked' lists" \
         "(add its line to $place in $source_file)" >&2
    failures=$((failures + 1))
  done
  for option in $(LC_ALL=C comm -13 <(echo "$in_help") <(echo "$in_page")); do
    echo "check-options: $name: $place describes $option, which '$asked' does not list" \
         "(remove its line from $place in $source_file)" >&2
    failures=$((failures + 1))
  done
}

overview=$(help_of) || { echo "check-options: '$program --help' failed" >&2; exit 1; }
program_name=$(basename "$program")
compare "$overview" "$program_name --help" OPTIONS "" "the section OPTIONS"

commands=$(awk '$1 == "or:" { print $3 }' <<<"$overview")
for command in $commands; do
  if ! awk -F '\t' -v c="$command" '$1 == "COMMANDS" && $2 == c { found = 1 } END { exit !found }' \
       <<<"$page_options"; then
    # A command without options (help) needs no option lines, but a section.
    if ! MANWIDTH=400 man -l -Tutf8 "$page" 2>/dev/null | sed 's/.\x08//g' |
         awk -v c="$command" '/^[A-Z]/ { s = $0 } s ~ /^COMMANDS/ && $0 == "   " c { f = 1 } END { exit !f }'; then
      echo "check-options: $name has no section for the command '$command'" \
           "(add \"## $command\" under \"# COMMANDS\" in $source_file)" >&2
      failures=$((failures + 1))
      continue
    fi
  fi
  help=$(help_of "$command") || {
    echo "check-options: '$program_name help $command' failed" >&2
    failures=$((failures + 1))
    continue
  }
  compare "$help" "$program_name help $command" COMMANDS "$command" \
          "the section of the command '$command'"
done

[[ $failures -eq 0 ]] || { echo "check-options: $name: $failures difference(s)" >&2; exit 1; }
echo "check-options: $name describes every option of $program_name's help"
