#!/usr/bin/env bash
# Times the mount (blobloader-cli mount) against the same files extracted to
# disk, warm cache, in the same run (hyperfine, the two commands alternating,
# one warm-up run each):
#   find      find MOUNT | wc -l over the small tree's database (100,000
#             rows) against find over its extract (target: <= 2x)
#   cat all   find -type f -print0 | xargs -0 -P nproc cat >/dev/null, the
#             same two trees (target: <= 2x)
#   cat big   cat of the huge tree's 900 MB file through the mount against
#             cat of the extracted file (target: <= 1.5x)
#   first     cat of that file through a fresh mount, each piece served by
#             the daemon (reported against the warm cat of the disk file)
#   random    random 4 KiB reads inside that file (bench/random_reads, the
#             same offsets): reads per second, mount and disk, warm; then
#             through a fresh mount (the daemon serves each new piece)
#   ready     blobloader-cli mount of a database of --real DIR (default
#             /usr/share) until the mount is ready (target: <= 0.5 s)
#   index     peak RSS (/usr/bin/time -v) and time to ready of a mount
#             serving a database of --rows rows (default 1,000,000; names
#             in folders of 100, one byte each), after find over it
#             (target: <= 128 MiB)
# Each mount is checked first (diff -r against the extract); a difference
# fails the run, timing never does.
#
# Usage: bench/mount_bench.sh [options]
#   --runs N          timed runs per command (default 5)
#   --real DIR        the tree whose database "ready" mounts (default /usr/share)
#   --rows N          rows of the "index" database (default 1000000)
#   --smoke           the smoke tree only, one run each, 10,000 rows, no --real
#   --build-dir DIR   build in DIR (Release); default: the release preset
#   --cli PATH --make-tree PATH --random-reads PATH
#                     use these executables, build nothing
#   --bench-dir DIR   work dir (default $BENCH_DIR or /tmp/blobloader-bench);
#                     generated trees stay for the next run
# Results: printed, and as Markdown in BENCH_DIR/mount-results.md.
# Exit status: 0 done, 1 a command failed or the mount showed other
# contents, 2 bad command line, 77 hyperfine, /dev/fuse or fusermount3 is
# missing.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$here/bench/lib.sh"
runs=5
real=/usr/share
rows=1000000
smoke=0
build_dir=""
cli=""
make_tree=""
random_reads=""
bench_dir=${BENCH_DIR:-/tmp/blobloader-bench}

die() { echo "mount bench: $1" >&2; exit "${2:-1}"; }
usage() { usage_exit "${BASH_SOURCE[0]}"; }

while [[ $# -gt 0 ]]; do
  case "$1" in
    --runs) runs=${2:?}; shift 2 ;;
    --real) real=${2:?}; shift 2 ;;
    --rows) rows=${2:?}; shift 2 ;;
    --smoke) smoke=1; runs=1; rows=10000; real=""; shift ;;
    --build-dir) build_dir=${2:?}; shift 2 ;;
    --cli) cli=${2:?}; shift 2 ;;
    --make-tree) make_tree=${2:?}; shift 2 ;;
    --random-reads) random_reads=${2:?}; shift 2 ;;
    --bench-dir) bench_dir=${2:?}; shift 2 ;;
    -h|--help) usage ;;
    *) echo "mount bench: unknown argument $1" >&2; usage ;;
  esac
done
[[ $runs =~ ^[1-9][0-9]*$ ]] || die "--runs needs a positive number" 2
[[ $rows =~ ^[1-9][0-9]*$ ]] || die "--rows needs a positive number" 2
command -v hyperfine >/dev/null || die "hyperfine is missing (scripts/install-deps.sh --ci)" 77
command -v fusermount3 >/dev/null || die "fusermount3 is missing (package fuse3)" 77
[[ -e /dev/fuse ]] || die "/dev/fuse is missing: no FUSE here" 77
[[ -x /usr/bin/time ]] || die "/usr/bin/time (GNU time) is missing (scripts/install-deps.sh --ci)"

mkdir -p "$bench_dir"
bench_dir=$(realpath "$bench_dir")
if [[ -z $cli ]]; then
  if [[ -n $build_dir ]]; then
    [[ -f $build_dir/CMakeCache.txt ]] ||
      cmake -S "$here" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DBLOBLOADER_BUILD_GUI=OFF -DBLOBLOADER_BUILD_TESTS=OFF >/dev/null
  else
    build_dir=$here/build/release
    cmake --preset release -S "$here" >/dev/null
  fi
  cmake --build "$build_dir" --target blobloader-cli make_tree random_reads \
    -j "${BENCH_JOBS:-4}" >/dev/null
  cli=$build_dir/cli/blobloader-cli
  make_tree=$build_dir/bench/make_tree
  random_reads=$build_dir/bench/random_reads
fi
for tool in "$cli" "$make_tree" "$random_reads"; do
  [[ -x $tool ]] || die "$tool: not an executable (give --cli, --make-tree and --random-reads)" 2
done
cli=$(realpath "$cli")
out=$bench_dir/mount-out
results=$bench_dir/mount-results.md
mounts=()

# Whatever is still mounted goes when the script ends.
cleanup() {
  local m
  for m in "${mounts[@]}"; do fusermount3 -u -z "$m" 2>/dev/null || true; done
}
trap cleanup EXIT
rm -rf "$out"
mkdir -p "$out/csv"

# mount_db DB DIR: mounts DB at DIR (made empty first) in the background.
mount_db() {
  rm -rf "$2" && mkdir -p "$2"
  "$cli" mount --quiet "$1" "$2" || die "mount of $1 failed"
  mounts+=("$2")
}

# stats TAG NAME: "mean sd" of NAME in csv/TAG.csv (hyperfine's summary row).
stats() {
  awk -F, -v name="$2" '
    $1 == name { printf "%.3f %.3f\n", $2, $3; found = 1 }
    END { if (!found) print "nan nan" }' "$out/csv/$1.csv"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "nan" }'; }
holds() { awk -v r="$1" -v t="$2" 'BEGIN { print (r != "nan" && r <= t) ? "holds" : "MISSED" }'; }

lines=()
# pair TAG TARGET LABEL_A CMD_A LABEL_B CMD_B: both commands alternating;
# prints and records the means and the ratio A/B against TARGET.
pair() {
  local tag=$1 target=$2
  hyperfine --style none --shell bash --runs "$runs" --warmup 1 \
    --export-csv "$out/csv/$tag.csv" -n "$3" "$4" -n "$5" "$6" >/dev/null 2>"$out/hyperfine.err" ||
    { cat "$out/hyperfine.err" >&2; die "hyperfine failed on $tag"; }
  local a b r
  read -r a a_sd < <(stats "$tag" "$3")
  read -r b b_sd < <(stats "$tag" "$5")
  r=$(ratio "$a" "$b")
  lines+=("| $tag | $3 $a ± $a_sd s | $5 $b ± $b_sd s | $r | <= $target: $(holds "$r" "$target") |")
  printf '  %-8s %s %s ± %s s, %s %s ± %s s: ratio %s (target <= %s: %s)\n' "$tag" "$3" "$a" \
    "$a_sd" "$5" "$b" "$b_sd" "$r" "$target" "$(holds "$r" "$target")"
}

echo "mount bench: nproc $(nproc), load $(cut -d' ' -f1-3 /proc/loadavg), $cli"
load_before=$(cut -d' ' -f1-3 /proc/loadavg)

# --- many small files: find and cat ------------------------------------------
small=$([[ $smoke -eq 1 ]] && echo smoke || echo small)
ensure_tree "$small" --seed 1 "$small"
db=$out/$small.sqlite3
"$cli" --quiet "$bench_dir/$small" "$db" || die "import of $small failed"
"$cli" extract --quiet "$db" "$out/$small.x" || die "extract of $small failed"
mount_db "$db" "$out/$small.m"
diff -r -q "$out/$small.x" "$out/$small.m" >/dev/null || die "the mount of $small differs from its extract"
echo "=== $small: $(find "$out/$small.m" -type f | wc -l) files; mount = extract (diff -r)"
pair find 2 mount "find $(printf %q "$out/$small.m") | wc -l" \
  disk "find $(printf %q "$out/$small.x") | wc -l"
cat_all() { printf 'find %q -type f -print0 | xargs -0 -P %d cat >/dev/null' "$1" "$(nproc)"; }
pair "cat all" 2 mount "$(cat_all "$out/$small.m")" disk "$(cat_all "$out/$small.x")"
fusermount3 -u "$out/$small.m"

# --- one 900 MB file: cat and random reads -----------------------------------
if [[ $smoke -eq 0 ]]; then
  ensure_tree huge --seed 1 huge
  db=$out/huge.sqlite3
  "$cli" --quiet "$bench_dir/huge" "$db" || die "import of huge failed"
  "$cli" extract --quiet "$db" "$out/huge.x" || die "extract of huge failed"
  mount_db "$db" "$out/huge.m"
  big=$(cd "$out/huge.x" && find . -type f -size +100M | head -1)
  big=${big#./}
  cmp -s "$out/huge.x/$big" "$out/huge.m/$big" || die "the 900 MB file differs through the mount"
  echo "=== huge: $big, $(stat -c %s "$out/huge.x/$big") bytes; mount = extract (cmp)"
  pair "cat big" 1.5 mount "cat $(printf %q "$out/huge.m/$big") >/dev/null" \
    disk "cat $(printf %q "$out/huge.x/$big") >/dev/null"
  # The same file read once through a fresh mount: the kernel's cache of the
  # mount is empty, so every piece comes from the daemon (the database file
  # itself is in the page cache).
  q_m=$(printf %q "$out/huge.m")
  hyperfine --style none --shell bash --runs "$runs" \
    --prepare "fusermount3 -u $q_m 2>/dev/null; sleep 0.2; $(printf %q "$cli") mount --quiet $(printf %q "$db") $q_m" \
    --export-csv "$out/csv/first.csv" -n first "cat $q_m/$(printf %q "$big") >/dev/null" \
    >/dev/null 2>"$out/hyperfine.err" || { cat "$out/hyperfine.err" >&2; die "hyperfine failed on first"; }
  read -r f f_sd < <(stats first first)
  read -r d _ < <(stats "cat big" disk)
  echo "  first    read through a fresh mount $f ± $f_sd s: $(ratio "$f" "$d") x the warm cat of the disk file"
  lines+=("| cat big, fresh mount | mount $f ± $f_sd s | disk (warm, above) $d s | $(ratio "$f" "$d") | reported |")
  reads=20000
  "$random_reads" "$out/huge.m/$big" 2000 7 >/dev/null  # warm-up of both
  "$random_reads" "$out/huge.x/$big" 2000 7 >/dev/null
  rm_line=$("$random_reads" "$out/huge.m/$big" "$reads" 1)
  rd_line=$("$random_reads" "$out/huge.x/$big" "$reads" 1)
  echo "  random   mount: $rm_line; disk: $rd_line"
  lines+=("| random 4 KiB | mount: $rm_line | disk: $rd_line | | reported |")
  # Again through a fresh mount: the pieces not read before come from the
  # daemon (the kernel may read ahead around each).
  fusermount3 -u "$out/huge.m" && sleep 0.2
  "$cli" mount --quiet "$db" "$out/huge.m" || die "mount of huge failed"
  rf_line=$("$random_reads" "$out/huge.m/$big" "$reads" 1)
  echo "  random   fresh mount: $rf_line"
  lines+=("| random 4 KiB, fresh mount | mount: $rf_line | | | reported |")
  fusermount3 -u "$out/huge.m"
  rm -rf "$out/huge.x" "$db"
fi

# --- ready: a database of a real tree ----------------------------------------
if [[ -n $real ]]; then
  [[ -d $real ]] || die "--real $real: not a directory" 2
  db=$out/real.sqlite3
  "$cli" --quiet "$real" "$db" || [[ $? -eq 3 ]] || die "import of $real failed"
  mkdir -p "$out/real.m"
  mounts+=("$out/real.m")
  hyperfine --style none --shell bash --runs "$runs" --warmup 1 \
    --prepare "fusermount3 -u $(printf %q "$out/real.m") 2>/dev/null; sleep 0.2" \
    --export-csv "$out/csv/ready.csv" -n ready \
    "$(printf '%q mount --quiet %q %q' "$cli" "$db" "$out/real.m")" >/dev/null ||
    die "hyperfine failed on ready"
  read -r t t_sd < <(stats ready ready)
  n=$(sqlite3 "$db" "SELECT count(*) FROM Resources")
  echo "=== ready: mount of $real's database ($n rows) ready in $t ± $t_sd s (target <= 0.5: $(holds "$t" 0.5))"
  lines+=("| ready | $real, $n rows: $t ± $t_sd s | | | <= 0.5 s: $(holds "$t" 0.5) |")
  fusermount3 -u "$out/real.m"
fi

# --- index memory: many rows -------------------------------------------------
db=$out/rows.sqlite3
rm -f "$db"
sqlite3 "$db" "PRAGMA page_size = 32768;
  CREATE TABLE Resources  ( ResourceName TEXT, ResourceSize TEXT, ResourceData BLOB ) ;
  WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < $rows)
  INSERT INTO Resources SELECT printf('\\bench\\rows\\d%04d\\d%03d\\file-%07d.txt',
      i / 100000, (i / 100) % 1000, i), '1 bytes', x'41' FROM n;"
rm -rf "$out/rows.m" && mkdir -p "$out/rows.m"
mounts+=("$out/rows.m")
start=$(date +%s.%N)
/usr/bin/time -v -o "$out/rows.time" "$cli" mount -f --quiet "$db" "$out/rows.m" &
served=$!
until mountpoint -q "$out/rows.m"; do
  kill -0 "$served" 2>/dev/null || die "the mount of $rows rows failed"
  sleep 0.05
done
ready=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }')
listed=$(find "$out/rows.m" -type f | wc -l)
fusermount3 -u "$out/rows.m"
wait "$served" || die "the mount of $rows rows did not end cleanly"
rss=$(awk -F': ' '/Maximum resident set size/ { printf "%d", $2 / 1024 }' "$out/rows.time")
[[ $listed -eq $rows ]] || die "the mount of $rows rows listed $listed files"
echo "=== index: $rows rows ready in about $ready s, find listed $listed; peak RSS $rss MiB (target <= 128: $(holds "$rss" 128))"
lines+=("| index | $rows rows, ready in about $ready s | peak RSS $rss MiB | | <= 128 MiB: $(holds "$rss" 128) |")
rm -f "$db"

{
  echo "## Mount, run of $(date -u '+%Y-%m-%d %H:%M UTC')"
  echo
  echo "- nproc $(nproc), $runs runs per command, warm cache; load average $load_before before, $(cut -d' ' -f1-3 /proc/loadavg) after"
  echo
  echo "| measure | mount | disk | mount/disk | target |"
  echo "|---|---|---|---|---|"
  printf '%s\n' "${lines[@]}"
} >"$results"
echo "mount bench: results in $results"
rm -rf "$out"
