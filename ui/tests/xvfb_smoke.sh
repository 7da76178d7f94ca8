#!/usr/bin/env bash
# Smoke test of the desktop program in a real X window: starts Xvfb, runs
# blobloader on Qt's xcb platform, types the two paths and presses "go" with
# xdotool, waits for the database rows (checked with the sqlite3 shell), then
# closes the window with Escape and expects the program to end with status 0.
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
# Under LeakSanitizer: the desktop libraries that the xcb platform loads
# (D-Bus, fontconfig, GLib, Xlib) keep allocations to the end of the process.
printf 'leak:%s\n' libdbus-1.so libfontconfig.so libglib-2.0.so libX11.so libxcb > "$work/lsan.supp"
export LSAN_OPTIONS="suppressions=$work/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

"$program" >"$work/app.log" 2>&1 &
app_pid=$!

window=""
for _ in $(seq 100); do
  window=$(xdotool search --onlyvisible --name '^Blobloader$' 2>/dev/null | head -n1 || true)
  [[ -n "$window" ]] && break
  kill -0 "$app_pid" 2>/dev/null || fail "blobloader ended before its window showed"
  sleep 0.1
done
[[ -n "$window" ]] || fail "no window named Blobloader"

# No window manager runs: give the window the input focus directly. The
# first tab stop, the source directory field, then has the keyboard focus.
xdotool windowfocus --sync "$window"
sleep 0.3
xdotool type --delay 2 "$work/src/"
xdotool key Tab Tab                # "..." then the database field
xdotool type --delay 2 "$db"
xdotool key Tab Tab space          # "..." then "go", pressed with the space bar

rows=""
for _ in $(seq 300); do
  if [[ -f "$db" ]]; then
    rows=$(sqlite3 "$db" "SELECT count(*) FROM Resources" 2>/dev/null || true)
    [[ "$rows" == "$expected" ]] && break
  fi
  kill -0 "$app_pid" 2>/dev/null || fail "blobloader ended during the import"
  sleep 0.1
done
[[ "$rows" == "$expected" ]] || fail "expected $expected rows in $db, found '${rows}'"
sum=$(sqlite3 "$db" "SELECT sum(length(ResourceData)) FROM Resources")
want=$(find "$work/src" -type f -printf '%s\n' | awk '{s += $1} END {print s}')
[[ "$sum" == "$want" ]] || fail "stored $sum bytes, the tree holds $want"
[[ $(sqlite3 "$db" "PRAGMA integrity_check") == "ok" ]] || fail "integrity_check"

# "stop" in the real window: a second import of a tree of large (sparse)
# files, stopped right after "go". Its database stays locked by the stopped
# run until the dialog closes, so it is judged after the program has ended.
mkdir -p "$work/big"
for i in $(seq 40); do truncate -s 50M "$work/big/f$i.bin"; done
db2="$work/stopped.sqlite3"
xdotool key shift+Tab shift+Tab shift+Tab shift+Tab   # from "go" back to the source field
xdotool key ctrl+a
xdotool type --delay 2 "$work/big/"
xdotool key Tab Tab ctrl+a
xdotool type --delay 2 "$db2"
xdotool key Tab Tab space          # "go"
sleep 0.3
xdotool key Tab Tab space          # the log pane, then "stop"
sleep 0.5
kill -0 "$app_pid" 2>/dev/null || fail "blobloader ended after stop"

xdotool key Escape               # to the focused dialog: closes it
for _ in $(seq 100); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$app_pid" 2>/dev/null; then fail "blobloader did not end after Escape"; fi
status=0
wait "$app_pid" || status=$?
app_pid=""
[[ $status -eq 0 ]] || fail "blobloader ended with status $status"
[[ -f "$db2" ]] || fail "the stopped run made no database"
[[ $(sqlite3 "$db2" "PRAGMA integrity_check") == "ok" ]] || fail "integrity_check after stop"
stopped_rows=$(sqlite3 "$db2" "SELECT count(*) FROM Resources")
# 40 files never complete a batch of 5000: a stopped run keeps none of them.
[[ "$stopped_rows" == "0" ]] || fail "the stopped run kept $stopped_rows rows (was it stopped?)"
echo "PASS: $rows rows imported through the dialog on $DISPLAY, a second run stopped, closed cleanly"
