#!/usr/bin/env bash
# Scale run of blobloader-cli: one import of 1,000,000 small files. Checks
#   - exit status 0 and one row per file, the bytes of all files stored;
#   - the progress lines " 5000 ... ", " 10000 ... ", ... arrive in order, one
#     per 5000 files, then the final count;
#   - peak RSS (GNU time's "Maximum resident set size") within the bound the
#     README states (--max-rss-mib overrides it).
# Not part of CTest (a few minutes and ~2 GB of disk); run it by hand or as a
# separate CI job:
#   cli/faults/scale.sh [--build DIR] [--files N] [--work DIR] [--max-rss-mib M] [--keep]
# --build: a configured build tree holding blobloader-cli and make_tree
#          (default build/dev; both are built there if missing).
# --work:  where the tree and the database go (default: a new directory under
#          ${TMPDIR:-/tmp}, removed at the end unless --keep).
# Exit status: 0 all checks passed, 1 a check failed, 2 bad usage or set-up.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build="$here/build/dev"
files=1000000
work=""
keep=0
max_rss_mib=""

while [[ $# -gt 0 ]]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --files) files=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --max-rss-mib) max_rss_mib=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    *) echo "usage: $0 [--build DIR] [--files N] [--work DIR] [--max-rss-mib M] [--keep]" >&2; exit 2 ;;
  esac
done

# The README states the bound as "peak RSS ... N MiB"; take the first such number.
if [[ -z "$max_rss_mib" ]]; then
  max_rss_mib=$(grep -i -o -E 'peak RSS[^0-9]{0,80}[0-9]+ MiB' "$here/README.md" | head -n1 |
                grep -o -E '[0-9]+ MiB' | grep -o -E '[0-9]+' || true)
  if [[ -z "$max_rss_mib" ]]; then
    echo "scale: the README states no peak-RSS bound in MiB; pass --max-rss-mib" >&2
    exit 2
  fi
fi
[[ -x /usr/bin/time ]] || { echo "scale: GNU time (/usr/bin/time) is needed" >&2; exit 2; }
command -v sqlite3 >/dev/null || { echo "scale: the sqlite3 shell is needed" >&2; exit 2; }

cli="$build/cli/blobloader-cli"
make_tree="$build/bench/make_tree"
if [[ ! -x "$cli" || ! -x "$make_tree" ]]; then
  cmake --build "$build" --target blobloader-cli make_tree -j 4
fi

if [[ -z "$work" ]]; then
  work=$(mktemp -d "${TMPDIR:-/tmp}/blobloader-scale-XXXXXX")
  [[ $keep -eq 1 ]] || trap 'rm -rf "$work"' EXIT
fi
tree="$work/src"
database="$work/scale.sqlite3"
log="$work/cli.log"
timing="$work/time.txt"
rm -rf "$tree" "$database"

echo "scale: writing $files files into $tree"
made=$("$make_tree" --files "$files" --min-size 1 --max-size 256 \
         --files-per-dir 1000 --fanout 10 "$tree")
echo "$made"
tree_bytes=$(sed -n 's/.* files, .* directories, \([0-9]*\) bytes in .*/\1/p' <<<"$made")

echo "scale: importing (max RSS allowed: $max_rss_mib MiB)"
status=0
/usr/bin/time -v -o "$timing" "$cli" "$tree" "$database" >"$log" 2>"$work/cli.err" || status=$?

failed=0
fail() { echo "scale: FAIL: $*" >&2; failed=1; }

[[ $status -eq 0 ]] || fail "exit status $status (stderr: $(head -c 500 "$work/cli.err"))"

# Progress: every multiple of 5000 in order (the last one also repeats as the
# final count), nothing else counted.
expected_progress=$(seq 5000 5000 "$files" | sed 's/.*/ & ... /')
actual_progress=$(grep -E '^ [0-9]+ \.\.\. $' "$log" || true)
final_line=" $files ... "
expected_all=$(printf '%s\n%s\n' "$expected_progress" "$final_line" | sed '/^$/d')
if [[ "$actual_progress" != "$expected_all" ]]; then
  fail "progress lines differ from one per 5000 files (first difference:"\
" $(diff <(echo "$expected_all") <(echo "$actual_progress") | sed -n 2p))"
fi
grep -q '^ Complete $' "$log" || fail "no \" Complete \" line"

rows=$(sqlite3 "$database" 'SELECT count(*) FROM Resources;' 2>&1 || true)
bytes=$(sqlite3 "$database" 'SELECT coalesce(sum(length(ResourceData)), 0) FROM Resources;' 2>&1 || true)
wrong=$(sqlite3 "$database" "SELECT count(*) FROM Resources WHERE ResourceSize IS NOT (length(ResourceData) || ' bytes');" 2>&1 || true)
[[ "$rows" == "$files" ]] || fail "$rows rows, expected $files"
[[ -z "$tree_bytes" || "$bytes" == "$tree_bytes" ]] || fail "$bytes bytes stored, the tree has $tree_bytes"
[[ "$wrong" == "0" ]] || fail "$wrong rows whose size text is not their BLOB length"

rss_kib=$(sed -n 's/.*Maximum resident set size (kbytes): *\([0-9]*\).*/\1/p' "$timing")
elapsed=$(sed -n 's/.*Elapsed (wall clock) time.*): *//p' "$timing")
[[ -n "$rss_kib" ]] || fail "no peak RSS in GNU time's report"
if [[ -n "$rss_kib" && $((rss_kib / 1024)) -gt $max_rss_mib ]]; then
  fail "peak RSS $((rss_kib / 1024)) MiB is above the bound of $max_rss_mib MiB"
fi

echo "scale: $files files, $rows rows, $bytes bytes, wall clock $elapsed," \
     "peak RSS $((${rss_kib:-0} / 1024)) MiB (bound $max_rss_mib MiB)," \
     "$(grep -c -E '^ [0-9]+ \.\.\. $' "$log") progress lines," \
     "database $(stat -c %s "$database" 2>/dev/null || echo '?') bytes"
grep -E 'files in ~|files inserted per second|file every' "$log" | sed 's/^/scale:   /' || true
if [[ $failed -ne 0 ]]; then
  if [[ $keep -eq 0 ]]; then
    rm -rf "$tree"  # the log, GNU time's report and the database stay for a look
    trap - EXIT
  fi
  echo "scale: FAILED (log and database kept in $work)" >&2
  exit 1
fi
echo "scale: passed"
