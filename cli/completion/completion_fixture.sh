# SPDX-License-Identifier: MIT
# What the bash and the zsh completion tests share (sourced, not run).

# Makes a scratch folder, enters it and fills it: src-dir (a/x, b.txt,
# "it's (1).txt"),
# dest-dir, db.sqlite3 (src-dir imported by PROGRAM, $1), notes.txt and
# other/x.txt. Puts PROGRAM's folder first on PATH, removes the folder at
# exit, and sets the candidate lists the cases use: $dirs, $all (the
# folder's entries), $databases (its databases and folders) and $commands
# (the commands that PROGRAM's --help names).
make_completion_fixture() {
  local program=$1
  fixture=$(mktemp -d) || return 1
  trap 'rm -rf "$fixture"' EXIT
  cd "$fixture" || return 1
  mkdir -p src-dir/a dest-dir other
  echo x >src-dir/a/x
  echo b >src-dir/b.txt
  echo q >"src-dir/it's (1).txt"
  echo n >notes.txt
  echo o >other/x.txt
  "$program" --quiet src-dir db.sqlite3 || return 1
  PATH=$(dirname "$program"):$PATH
  dirs="dest-dir other src-dir"
  all="db.sqlite3 dest-dir notes.txt other src-dir"
  databases="db.sqlite3 dest-dir other src-dir"
  commands=$("$program" --help | awk '$1 == "or:" { print $3 }' | LC_ALL=C sort | tr '\n' ' ')
  commands=${commands% }
  [[ -n $commands ]]
}

# Whether the candidates $2 (sorted, blank-separated) are the expected $1:
# the same words, or with a leading "+" in $1 at least its words.
candidates_match() {
  local expected=$1 actual=" $2 " word
  if [[ $expected == +* ]]; then
    for word in ${expected#+}; do
      [[ $actual == *" $word "* ]] || return 1
    done
    return 0
  fi
  # Both as sorted sets of blank-separated words (a quoted blank splits
  # both the same way).
  words_of() { tr ' ' '\n' <<<"$1" | sed '/^$/d' | LC_ALL=C sort -u | tr '\n' ' '; }
  [[ "$(words_of "$expected")" == "$(words_of "$actual")" ]]
}

# Sets the array cases: each a command line (the cursor at its end), "|",
# and the candidates expected, blank-separated and quoted as the shell
# inserts them; a leading "+" means "at least
# these" (options that commands may grow). Both shells complete the same.
completion_cases() {
  cases=(
    "blobloader-cli |$all $commands"
    "blobloader-cli im|import"
    "blobloader-cli --|+--exclude --help --quiet --version"
    "blobloader-cli help |$commands"
    "blobloader-cli src-dir |$databases"
    "blobloader-cli import |$all"
    "blobloader-cli import src-dir |$databases"
    "blobloader-cli import --quiet src-dir d|db.sqlite3 dest-dir"
    "blobloader-cli import --exclude x |$all"
    "blobloader-cli import --exclude |"
    "blobloader-cli import --exclude-from n|notes.txt"
    "blobloader-cli import --exclude-from=n|notes.txt"
    "blobloader-cli import --|+--exclude --exclude-from --help --index --quiet --track --verbose"
    "blobloader-cli update --ch|--checksum"
    "blobloader-cli update src-dir |$databases"
    "blobloader-cli list -|+--help --long --null --quiet -0 -l"
    "blobloader-cli list |$databases"
    "blobloader-cli list other/|other/x.txt"
    "blobloader-cli list db.sqlite3 |src-dir/"
    "blobloader-cli list db.sqlite3 src-dir/b|src-dir/b.txt"
    "blobloader-cli list db.sqlite3 src-dir/|src-dir/a/ src-dir/b.txt src-dir/it\'s\ \(1\).txt"
    "blobloader-cli list -l db.sqlite3 src-dir/a/|src-dir/a/x"
    "blobloader-cli list notes.txt |"
    "blobloader-cli extract |$databases"
    "blobloader-cli extract db.sqlite3 |$dirs"
    "blobloader-cli extract db.sqlite3 out src-dir/b|src-dir/b.txt"
    "blobloader-cli extract --strip-components |"
    "blobloader-cli extract --strip-components 2 db.sqlite3 |$dirs"
    "blobloader-cli extract --|+--help --overwrite --quiet --strip-components"
    "blobloader-cli verify --|+--exclude --exclude-from --help --quiet --verbose"
    "blobloader-cli verify |$all"
    "blobloader-cli verify src-dir |$databases"
    "blobloader-cli verify src-dir db.sqlite3 |"
  )
}
