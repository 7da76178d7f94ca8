#!/usr/bin/env bash
# Smoke test of the desktop program in a real X window: starts Xvfb, runs
# blobloader on Qt's xcb platform with the two paths on its command line,
# presses Enter (the default button "go") with xdotool and waits for the
# database rows (checked with the sqlite3 shell) while the window stays. A
# second import, with typed paths and globs typed into the leave-out field,
# is pressed again and again while it runs: its database must be built once,
# without the entries left out. A third is stopped: the sqlite3 shell must
# read its file while the window is still open. The Contents window extracts
# its first row, then opens (Ctrl+O inside it) a database of a million rows,
# where Ctrl+End must reach the last row: extracting the selection writes
# that row's file. Escape then closes the window and the program must end
# with status 0. Two more runs of the program: Enter after a chooser was
# cancelled is "go" (the field has the focus back), and a missing source
# beside an existing database is rejected at once, with no replace question.
#   xvfb_smoke.sh PATH/TO/blobloader
# Exits 77 (skipped) when Xvfb, xdotool or sqlite3 is not installed.
set -euo pipefail

program=${1:?usage: xvfb_smoke.sh PATH/TO/blobloader}
for tool in Xvfb xdotool sqlite3; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is not installed (scripts/install-deps.sh --ci installs it)"
    exit 77
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/blobloader-xvfb-XXXXXX")
xvfb_pid=""
app_pid=""
cleanup() {
  [[ -n "$app_pid" ]] && kill "$app_pid" 2>/dev/null || true
  [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "FAIL: $*" >&2; [[ -f "$work/app.log" ]] && sed 's/^/  app: /' "$work/app.log" >&2; exit 1; }

# The fixture: 25 files in three directories.
for dir in a a/b c; do
  mkdir -p "$work/src/$dir"
  for i in 1 2 3 4 5 6 7 8; do printf 'file %s/%s\n' "$dir" "$i" > "$work/src/$dir/f$i.txt"; done
done
printf 'top\n' > "$work/src/top.txt"
expected=25
db="$work/out.sqlite3"

# A free display number, told by Xvfb itself.
exec 3> "$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 100); do [[ -s "$work/display" ]] && break; sleep 0.1; done
[[ -s "$work/display" ]] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=":$(head -n1 "$work/display")"
export QT_QPA_PLATFORM=xcb
# The program keeps its last paths in the user's settings: a private folder.
export XDG_CONFIG_HOME="$work/config"
# Under LeakSanitizer: the desktop libraries that the xcb platform loads
# (D-Bus, fontconfig, GLib, Xlib) keep allocations to the end of the process.
printf 'leak:%s\n' libdbus-1.so libfontconfig.so libglib-2.0.so libX11.so libxcb > "$work/lsan.supp"
export LSAN_OPTIONS="suppressions=$work/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

# Starts the program on the paths $1 $2 and waits for its window; sets
# app_pid and window.
start_program() {
  "$program" "$1" "$2" >"$work/app.log" 2>&1 &
  app_pid=$!
  window=""
  for _ in $(seq 100); do
    window=$(xdotool search --onlyvisible --name '^Blobloader$' 2>/dev/null | head -n1 || true)
    [[ -n "$window" ]] && break
    kill -0 "$app_pid" 2>/dev/null || fail "blobloader ended before its window showed"
    sleep 0.1
  done
  [[ -n "$window" ]] || fail "no window named Blobloader"
  xdotool windowfocus --sync "$window"
  sleep 0.3
}
# The caption shows the run's state in front ("Done - Blobloader"); while a
# run goes, its progress ("Starting", "N files", "NN %").
running() {
  [[ $(xdotool getwindowname "$window" 2>/dev/null || true) =~ (Starting|files|%)\ -\ Blobloader$ ]]
}
alive() {
  kill -0 "$app_pid" 2>/dev/null || fail "blobloader ended $1"
  [[ -n $(xdotool search --onlyvisible --name '(^| - )Blobloader$' 2>/dev/null || true) ]] \
    || fail "the window went away $1"
}

# No window manager runs: start_program gives the window the input focus
# directly. The first tab stop, the source directory field, then has the
# keyboard focus; the command line has filled both fields, and Enter presses
# "go".
start_program "$work/src/" "$db"
xdotool key Return

# Rows of the database at $1, or "" while it cannot be read (being written).
rows_of() { sqlite3 "$1" "SELECT count(*) FROM Resources" 2>/dev/null || true; }
# Ctrl+O, the database's path typed into the file dialog, Enter; then waits
# up to TENTHS tenths of a second for a visible window whose title matches
# TITLE_RE, else fails with WHY.
open_database() {  # DB TITLE_RE TENTHS WHY
  xdotool key ctrl+o
  sleep 1
  xdotool key ctrl+a
  xdotool type --delay 2 "$1"
  xdotool key Return
  for _ in $(seq "$3"); do
    [[ -n $(xdotool search --onlyvisible --name "$2" 2>/dev/null || true) ]] && return 0
    sleep 0.1
  done
  [[ -n $(xdotool search --onlyvisible --name "$2" 2>/dev/null || true) ]] || fail "$4"
}
# Waits up to 5 s for a visible window whose name matches TITLE_RE, sets
# chooser to it and gives it the focus; fails with WHY when none shows.
focus_chooser() {  # TITLE_RE WHY
  chooser=""
  for _ in $(seq 50); do
    chooser=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n1 || true)
    [[ -n "$chooser" ]] && break
    sleep 0.1
  done
  [[ -n "$chooser" ]] || fail "$2"
  xdotool windowfocus --sync "$chooser"
  sleep 0.3
}
# Alt+S in the Contents window, DIR typed into its folder chooser and Enter;
# then waits up to 5 s for a file below DIR.
extract_selection_into() {  # DIR WHY
  xdotool key alt+s
  focus_chooser '^Extract the selected rows into' "$2"
  xdotool key ctrl+a
  xdotool type --delay 2 "$1"
  xdotool key Return
  for _ in $(seq 50); do [[ -n $(find "$1" -type f) ]] && break; sleep 0.1; done
}
wait_rows() {  # DB EXPECTED WHAT
  local rows=""
  for _ in $(seq 600); do
    [[ -f "$1" ]] && rows=$(rows_of "$1")
    [[ "$rows" == "$2" ]] && return 0
    alive "during $3"
    sleep 0.1
  done
  fail "$3: expected $2 rows in $1, found '${rows}'"
}
wait_rows "$db" "$expected" "the first import"
alive "after Enter started the import"
sum=$(sqlite3 "$db" "SELECT sum(length(ResourceData)) FROM Resources")
want=$(find "$work/src" -type f -printf '%s\n' | awk '{s += $1} END {print s}')
[[ "$sum" == "$want" ]] || fail "stored $sum bytes, the tree holds $want"
[[ $(sqlite3 "$db" "PRAGMA integrity_check") == "ok" ]] || fail "integrity_check"

# A tree of large (sparse) files that takes a few seconds, and what the
# leave-out field is to keep out of it.
mkdir -p "$work/big/.git"
for i in $(seq 20); do truncate -s 50M "$work/big/f$i.bin"; done
printf 'ref\n' > "$work/big/.git/HEAD"
printf 'obj\n' > "$work/big/junk.o"

# During the run the keyboard was on "stop"; at its end it came back to the
# source field. On to the database field (source -> "..." -> database), back
# to the source field, then on to the leave-out field (source -> "..." ->
# database -> "..." -> leave-out field).
db2="$work/twice.sqlite3"
xdotool key Tab Tab ctrl+a
xdotool type --delay 2 "$db2"
xdotool key shift+Tab shift+Tab ctrl+a
xdotool type --delay 2 "$work/big/"
xdotool key Tab Tab Tab Tab ctrl+a
xdotool type --delay 2 "*.o;.git"
xdotool key Return
for _ in $(seq 100); do [[ -f "$db2" ]] && break; sleep 0.05; done
[[ -f "$db2" ]] || fail "the second import made no database"
inode=$(stat -c %i "$db2")
# Enter again and again during the run: the keyboard is on "stop", which
# Enter does not press, and "go" is disabled: nothing is queued or stopped.
# (Only while the caption says it runs: on a quick machine the run may be
# over before the fifth, and Enter in an idle dialog is "go" again.)
for _ in 1 2 3 4 5; do running && xdotool key Return; sleep 0.1; done
wait_rows "$db2" 20 "the second import"
sleep 1
[[ $(stat -c %i "$db2") == "$inode" && $(rows_of "$db2") == 20 ]] \
  || fail "the second import's database was built again"
left=$(sqlite3 "$db2" "SELECT count(*) FROM Resources WHERE ResourceName LIKE '%.o' OR ResourceName LIKE '%\\.git\\%'")
[[ "$left" == 0 ]] || fail "the leave-out field's globs did not reach the import ($left rows)"

# "stop" in the real window: a third import of the same tree, stopped right
# after "go". Once the stop has taken effect the file is free: the sqlite3
# shell reads it while the window is still open.
db3="$work/stopped.sqlite3"
xdotool key Tab Tab ctrl+a     # from the source field to the database field
xdotool type --delay 2 "$db3"
xdotool key Return
for _ in $(seq 200); do running && break; sleep 0.01; done
xdotool key space              # the keyboard is on "stop"
stopped_rows=""
for _ in $(seq 100); do
  stopped_rows=$(rows_of "$db3")
  [[ -n "$stopped_rows" ]] && break
  sleep 0.1
done
alive "after stop"
[[ -n "$stopped_rows" ]] || fail "the stopped run's database stays locked while the window is open"
[[ $(sqlite3 "$db3" "PRAGMA integrity_check") == "ok" ]] || fail "integrity_check after stop"
# 20 files never complete a batch of 5000: a stopped run keeps none of them.
[[ "$stopped_rows" == "0" ]] || fail "the stopped run kept $stopped_rows rows (was it stopped?)"

# The Contents window of the first database, from Ctrl+O: its first row is
# selected; "Extract selected..." (Alt+S) into a folder typed in the folder
# dialog writes that one file.
mkdir -p "$work/extracted"
open_database "$db" '^Contents of ' 50 "Ctrl+O and a database path opened no Contents window"
contents=$(xdotool search --onlyvisible --name '^Contents of ' | head -n1)
xdotool windowfocus --sync "$contents"
sleep 0.5
extract_selection_into "$work/extracted" "Alt+S in the Contents window asked for no folder"
first=$(sqlite3 "$db" "SELECT replace(ResourceName, '\\', '/') FROM Resources ORDER BY rowid LIMIT 1")
extracted=$(cd "$work/extracted" && find . -type f | sed 's|^\./||')
[[ "$extracted" == "${first#/}" ]] || fail "extracted '$extracted', expected the first row '${first#/}'"
cmp -s "$work/extracted/$extracted" "$first" || fail "the extracted file differs from $first"
alive "after the Contents window extracted a file"

# A million rows (made with the sqlite3 shell), opened with Ctrl+O in the
# Contents window itself. Ctrl+End goes to the last row once the window
# knows every row (within a second); until then it reaches the end of the
# rows read so far, so the extract of the selection is tried again until it
# writes the last row's file.
million="$work/million.sqlite3"
sqlite3 "$million" "CREATE TABLE Resources(ResourceName TEXT, ResourceSize TEXT,
  ResourceData BLOB); WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n
  WHERE i < 999999) INSERT INTO Resources SELECT printf('\\big\\d%03d\\f%07d.txt',
  i / 10000, i), (i % 50) || ' bytes', zeroblob(i % 50) FROM n"
last=$(sqlite3 "$million" "SELECT replace(ResourceName, '\\', '/') FROM Resources ORDER BY rowid DESC LIMIT 1")
xdotool windowfocus --sync "$contents"
sleep 0.3
open_database "$million" "^Contents of $million\$" 100 \
  "Ctrl+O in the Contents window did not open the million rows"
reached=""
for attempt in $(seq 10); do
  out="$work/last$attempt"
  mkdir -p "$out"
  xdotool windowfocus --sync "$contents"
  sleep 0.3
  xdotool key alt+f Tab ctrl+End     # the filter field, then the rows
  sleep 0.3
  extract_selection_into "$out" "Alt+S on the million rows asked for no folder"
  got=$(cd "$out" && find . -type f | sed 's|^\./||')
  if [[ "$got" == "${last#/}" ]]; then reached=$attempt; break; fi
done
[[ -n "$reached" ]] || fail "Ctrl+End did not reach the last of a million rows (extracted '$got')"
alive "after the million rows"
xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus --sync "$window"

xdotool key Escape               # to the idle dialog: closes it, no question
for _ in $(seq 100); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$app_pid" 2>/dev/null; then fail "blobloader did not end after Escape"; fi
status=0
wait "$app_pid" || status=$?
app_pid=""
[[ $status -eq 0 ]] || fail "blobloader ended with status $status"

close_program() {
  xdotool windowfocus --sync "$window" 2>/dev/null || true
  xdotool key Escape
  for _ in $(seq 100); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$app_pid" 2>/dev/null && fail "blobloader did not end after Escape"
  wait "$app_pid" || fail "blobloader ended with status $?"
  app_pid=""
}

# Enter after a chooser: Tab to the source's "...", Space opens the folder
# chooser, Escape cancels it; the source field has the focus again, and
# Enter is "go", not the chooser once more.
db4="$work/after-chooser.sqlite3"
start_program "$work/src/" "$db4"
xdotool key Tab space
focus_chooser '^Browse\.\.\.$' "Space on the source's ... opened no folder chooser"
xdotool key Escape
sleep 0.5
xdotool windowfocus --sync "$window"
sleep 0.3
xdotool key Return
wait_rows "$db4" "$expected" "the import started with Enter after the chooser"
[[ -z $(xdotool search --onlyvisible --name '^Browse\.\.\.$' 2>/dev/null || true) ]] \
  || fail "Enter after the chooser opened it again"
close_program

# A missing source beside a database that holds rows: rejected at once,
# without a question first; the database keeps its rows.
start_program "$work/missing/" "$db"
xdotool key Return
for _ in $(seq 100); do
  [[ -n $(xdotool search --onlyvisible --name '^Failed - Blobloader$' 2>/dev/null || true) ]] && break
  question=$(xdotool search --onlyvisible --name '^Blobloader$' 2>/dev/null | grep -vx "$window" || true)
  [[ -z "$question" ]] || fail "a question came before the missing source was rejected"
  sleep 0.1
done
[[ -n $(xdotool search --onlyvisible --name '^Failed - Blobloader$' 2>/dev/null || true) ]] \
  || fail "the missing source was not rejected"
[[ $(rows_of "$db") == "$expected" ]] || fail "the rejected run changed the database"
close_program

echo "PASS: $expected rows imported with Enter on $DISPLAY, globs typed in the leave-out field kept out, a repeated go ignored, a stopped run's file read with the window open, one file extracted from the Contents window, the last of a million rows reached with Ctrl+End, Enter after a chooser is go, a missing source rejected before any question, closed cleanly"
