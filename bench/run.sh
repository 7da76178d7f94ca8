#!/usr/bin/env bash
# Times blobloader-cli against its peers on the same trees, warm cache:
#   (a) blobloader-cli --quiet TREE DB          into a fresh database
#   (b) the sqlite3 shell: same table, same six pragmas, one transaction of
#       INSERT ... SELECT ... FROM fsdir(TREE) WHERE <regular file>
#   (c) tar cf OUT.tar -C PARENT NAME
# hyperfine runs the three alternately (one run each per round, the order
# rotating from round to round, a warm-up in the first round, outputs removed
# and the disk synced before every run). Prints each mean, the ratios
# blobloader/sqlite3 and blobloader/tar, and peak RSS (/usr/bin/time -v).
# Two probes run in the same rounds, as the machine's limits for the import:
#   (d) read: the tree's regular files read by nproc cat processes at once
#       (find -type f -print0 | xargs -0 -P nproc cat >/dev/null)
#   (e) dd: as many bytes as blobloader's database has, written from
#       /dev/zero to the same disk in 1 MiB blocks
# and the ratios blobloader/read, blobloader/dd and blobloader/max(read, dd),
# and the median run of blobloader against the fastest run of dd.
# Paired runs (--pairs): blobloader and the shell alone, one after the other,
# the order alternating, on the --pair-trees, once with a sync before every
# run and once back to back (the previous run's output still being written
# back); the median ratio blobloader/sqlite3 of the pairs and its spread.
# Before timing, one untimed run of (a) and (b) is compared row by row
# (name, length, SHA3 of the contents): a generated tree that blobloader
# stores differently fails the run. Timing never fails a run.
# Then the read side on each generated tree, each against its peers, in the
# same rotating rounds (see measure_read below):
#   extract  vs  tar xf of a tar of the tree, and the sqlite3 shell's
#                SELECT writefile('OUT/' || replace(ResourceName,'\','/'), ResourceData)
#   verify   vs  blobloader's own import of the tree (also with --metadata:
#                the cost of the table of modes, times and links), and tar df
#   list     vs  the sqlite3 shell's SELECT of names and lengths, and tar tf
# with the probes of the read side in the same rounds: for extract, the tree
# copied by nproc cp --reflink=never --parents processes at once; for
# verify, the tree read as above and the database file read; and import
# --track and --index against the import. Peak RSS of every command (import,
# --track, --index, update with nothing changed, extract, verify, list,
# list -l), and a table of this round's targets at the end. A tree with a
# file of 64 MiB or more also gets cp --reflink=never of its largest file as
# a probe of the import. The last timed extract is checked as a round trip
# (the same paths and bytes as the tree, then verify): a tree that does not come back
# equal fails the run. Each extract round removes only the output of the
# command about to run; a tree of more than 200,000 files gets no warm-up
# round there. With gnuplot installed, a chart per tree (BENCH_DIR/charts).
#
# Usage: bench/run.sh [options]
#   --trees LIST      generated trees, comma-separated: smoke, small, large,
#                     huge (default: small,large); "none" for --real trees only
#   --tree NAME       add a generated tree to those of --trees (repeatable),
#                     e.g. --tree million: 1,000,000 files of up to 1 KiB,
#                     generated once and kept in the bench dir (about 4 GiB)
#   --real DIR        also measure an existing tree (repeatable), e.g. /usr/share
#   --runs N          timed runs per command (default 5)
#   --cores LIST      CPU list of the few-cores measurement (default 0,1)
#   --no-few-cores    skip the measurement under taskset
#   --no-read         skip the read side (list, extract, verify)
#   --pairs N         pairs per paired series (default 9; 0 skips them)
#   --pair-trees LIST trees of the paired series, of those --trees names
#                     (default large)
#   --cold            also measure every tree from a cold page cache (sync and
#                     echo 3 > /proc/sys/vm/drop_caches before each run; needs
#                     root, skipped with a note otherwise; slows the whole machine)
#   --smoke           CI smoke: the smoke tree, one run each, one pair of each
#                     paired series, no few-cores pass
#   --seed N          seed of the generated trees (default 1)
#   --build-dir DIR   build blobloader-cli and make_tree in DIR (Release,
#                     no GUI, no tests); default: the release preset
#                     (build/release)
#   --commit REV      build that commit instead of the working tree (git
#                     archive into BENCH_DIR/src/REV, Release build there)
#   --cli PATH --make-tree PATH
#                     use these executables, build nothing
#   --bench-dir DIR   work dir for trees and outputs (default $BENCH_DIR or
#                     /tmp/blobloader-bench); trees stay for the next run
#   --clean           remove the generated trees too at the end
#   --update          also measure update and --index on each generated tree
#                     (bench/update_bench.sh): 100 files changed, 100 added,
#                     100 removed (10 on the smoke tree), and nothing changed,
#                     against a fresh import; 1,000 lookups by name with and
#                     without the index (the latter one run: 1,000 scans)
#   --update-scale N  also the update's peak RSS on a tree of N small files
# Results: printed, and as Markdown in BENCH_DIR/results.md. This script calls
# the tools; bench/report.py does the statistics, the targets and the report.
# Exit status: 0 done, 1 a command failed or stored other contents,
# 2 bad command line, 77 hyperfine is missing (install: scripts/install-deps.sh --ci).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$here/bench/lib.sh"
source "$here/bench/update_bench.sh"
report_py=$here/bench/report.py
trees="small,large"
reals=()
extra_trees=""
runs=5
cores="0,1"
few_cores=1
smoke=0
read_side=1
seed=1
build_dir=""
rev=""
cli=""
make_tree=""
bench_dir=${BENCH_DIR:-/tmp/blobloader-bench}
clean=0
pairs=9
pair_trees="large"
cold=0
update=0
update_scale=""

die() { echo "bench: $1" >&2; exit "${2:-1}"; }
usage() { usage_exit "${BASH_SOURCE[0]}"; }

while [[ $# -gt 0 ]]; do
  case "$1" in
    --trees) trees=${2:?}; shift 2 ;;
    --tree) extra_trees+=",${2:?}"; shift 2 ;;
    --real) reals+=("${2:?}"); shift 2 ;;
    --runs) runs=${2:?}; shift 2 ;;
    --cores) cores=${2:?}; shift 2 ;;
    --no-few-cores) few_cores=0; shift ;;
    --no-read) read_side=0; shift ;;
    --pairs) pairs=${2:?}; shift 2 ;;
    --pair-trees) pair_trees=${2:?}; shift 2 ;;
    --cold) cold=1; shift ;;
    --smoke) smoke=1; trees="smoke"; runs=1; few_cores=0; pairs=1; pair_trees="smoke"; update=1; shift ;;
    --seed) seed=${2:?}; shift 2 ;;
    --build-dir) build_dir=${2:?}; shift 2 ;;
    --commit) rev=${2:?}; shift 2 ;;
    --cli) cli=${2:?}; shift 2 ;;
    --make-tree) make_tree=${2:?}; shift 2 ;;
    --bench-dir) bench_dir=${2:?}; shift 2 ;;
    --clean) clean=1; shift ;;
    --update) update=1; shift ;;
    --update-scale) update_scale=${2:?}; shift 2 ;;
    -h|--help) usage ;;
    *) echo "bench: unknown argument $1" >&2; usage ;;
  esac
done
[[ -n $extra_trees ]] && trees="${trees#none}${extra_trees}" && trees=${trees#,}
[[ $runs =~ ^[1-9][0-9]*$ ]] || die "--runs needs a positive number" 2
[[ $pairs =~ ^[0-9]+$ ]] || die "--pairs needs a number" 2
if [[ -n $cli || -n $make_tree ]]; then
  [[ -x $cli && -x $make_tree ]] || die "--cli and --make-tree must both name executables" 2
fi

command -v hyperfine >/dev/null || die "hyperfine is missing (scripts/install-deps.sh --ci installs it)" 77
for tool in sqlite3 tar taskset find xargs dd python3; do
  command -v "$tool" >/dev/null || die "$tool is missing (scripts/install-deps.sh --ci installs it)"
done
[[ -x /usr/bin/time ]] || die "/usr/bin/time (GNU time) is missing (scripts/install-deps.sh --ci)"

# --- build -------------------------------------------------------------------
mkdir -p "$bench_dir"
bench_dir=$(realpath "$bench_dir")
source_dir=$here
built_from="working tree $(git -C "$here" describe --always --dirty 2>/dev/null || echo unknown)"
if [[ -n $cli ]]; then
  built_from="the given executable $cli"
elif [[ -n $rev ]]; then
  checkout_commit "$rev" || die "--commit $rev: no such commit" 2
  build_dir=${build_dir:-$source_dir/build}
  built_from="commit $short"
fi
if [[ -z $cli ]]; then
  if [[ -n $build_dir ]]; then
    if [[ ! -f $build_dir/CMakeCache.txt ]]; then
      cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DBLOBLOADER_BUILD_GUI=OFF -DBLOBLOADER_BUILD_TESTS=OFF >/dev/null
    fi
  else
    build_dir=$here/build/release
    cmake --preset release -S "$here" >/dev/null
  fi
  cmake --build "$build_dir" --target blobloader-cli make_tree -j "${BENCH_JOBS:-4}" >/dev/null
  cli=$build_dir/cli/blobloader-cli
  make_tree=$build_dir/bench/make_tree
fi
cli=$(realpath "$cli")
make_tree=$(realpath "$make_tree")
out=$bench_dir/out
rm -rf "$out"
mkdir -p "$out/csv"
results=$bench_dir/results.md

# --- helpers -----------------------------------------------------------------
# sql_quote TEXT: TEXT as an SQL string literal.
sql_quote() { printf "'%s'" "${1//\'/\'\'}"; }

# peak_rss_kib CMD...: runs CMD once under GNU time; prints its peak RSS in KiB.
peak_rss_kib() {
  local report=$out/time.txt
  /usr/bin/time -v -o "$report" "$@" >/dev/null
  sed -n 's/^.*Maximum resident set size (kbytes): //p' "$report"
}

# compare_dbs BLOBLOADER_DB SQLITE_DB: prints the number of rows that are in
# one database but not the other, by (name with / as \, size text, type and
# length of the data, SHA3), over the non-empty files (whether an empty file
# gets a row is blobloader's own rule).
compare_dbs() {
  sqlite3 "$1" "ATTACH $(sql_quote "$2") AS peer;
    WITH a AS (SELECT ResourceName AS n, ResourceSize AS s, typeof(ResourceData) AS t,
                      length(ResourceData) AS l, sha3(ResourceData) AS h
               FROM main.Resources WHERE length(ResourceData) > 0),
         b AS (SELECT replace(ResourceName, '/', '\\') AS n, ResourceSize AS s,
                      typeof(ResourceData) AS t, length(ResourceData) AS l, sha3(ResourceData) AS h
               FROM peer.Resources WHERE length(ResourceData) > 0)
    SELECT (SELECT count(*) FROM (SELECT * FROM a EXCEPT SELECT * FROM b))
         + (SELECT count(*) FROM (SELECT * FROM b EXCEPT SELECT * FROM a));"
}

# tree_sums DIR: the SHA-256 and path of each regular file below DIR, sorted,
# hashed by nproc sha256sum processes at once (files shared as probe_batch
# shares them).
tree_sums() {
  local procs batch
  procs=$(nproc)
  batch=$(probe_batch "$1" "$procs")
  (cd "$1" && find . -type f -print0 | xargs -0 -r -n "$batch" -P "$procs" sha256sum | LC_ALL=C sort)
}

# same_tree A B: true when A and B hold the same paths of the same kinds
# (find) and each regular file has the same SHA-256 in both (diff -r
# compares one file at a time: minutes on a million files).
same_tree() {
  cmp -s <(cd "$1" && find . -printf '%y %P\n' | LC_ALL=C sort) \
    <(cd "$2" && find . -printf '%y %P\n' | LC_ALL=C sort) &&
    cmp -s <(tree_sums "$1") <(tree_sums "$2")
}

# db_summary DB: "ROWS rows, BYTES bytes, page size P"
db_summary() {
  sqlite3 "$1" "SELECT count(*) || ' rows, ' || coalesce(sum(length(ResourceData)), 0)
                || ' bytes, page size ' || (SELECT page_size FROM pragma_page_size)
                || ', ' || sum(typeof(ResourceData) <> 'blob') || ' non-blob'
                FROM Resources;"
}

# Single figures for the measurements written in the shell (update_bench.sh),
# by report.py: stats TAG NAME gives "mean sd min" over every run of NAME in
# the CSV files of TAG; ratio A B gives A / B to two decimals (or nan);
# holds R T says whether R <= T; median_min_max X... gives "median min max".
stats() { "$report_py" stats "$out/csv" "$1" "$2"; }
ratio() { "$report_py" ratio "$1" "$2"; }
holds() { "$report_py" holds "$1" "$2"; }
median_min_max() { "$report_py" median-min-max "$@"; }

# shell_script TREE: the sqlite3 shell's script that imports TREE.
shell_script() {
  cat <<EOF
PRAGMA synchronous = OFF;
PRAGMA journal_mode = MEMORY;
PRAGMA count_changes = OFF;
PRAGMA temp_store = MEMORY;
PRAGMA page_size = 32768;
PRAGMA locking_mode = EXCLUSIVE;
CREATE TABLE IF NOT EXISTS Resources  ( ResourceName TEXT, ResourceSize TEXT, ResourceData BLOB ) ;
BEGIN TRANSACTION;
INSERT INTO Resources (ResourceName, ResourceSize, ResourceData)
  SELECT name, format('%d bytes', length(data)), data FROM fsdir($(sql_quote "$1"))
  WHERE (mode & 61440) = 32768;
END TRANSACTION;
EOF
}

# --- probes: the machine's limits ------------------------------------------
# probe_commands TREE DB_BYTES DD_OUT PREFIX...: sets cmd_read (TREE's regular
# files read by as many cat processes at once as PREFIX leaves processors,
# in batches of up to 2048 files) and cmd_dd (DB_BYTES rounded up to MiB of
# zeros written to DD_OUT in 1 MiB blocks), each run under PREFIX.
# probe_batch TREE PROCS: files per process call so that PROCS processes
# share TREE's regular files in about two calls each (1 to 2048).
probe_batch() {
  local files batch
  files=$(find "$1" -type f | wc -l)
  batch=$(((files + 2 * $2 - 1) / (2 * $2)))
  ((batch < 1)) && batch=1
  ((batch > 2048)) && batch=2048
  echo "$batch"
}

probe_commands() {
  local tree=$1 bytes=$2 dd_out=$3
  shift 3
  local procs batch p="" inner
  procs=$("$@" nproc)
  batch=$(probe_batch "$tree" "$procs")
  [[ $# -gt 0 ]] && p="$(printf '%q ' "$@")"
  inner=$(printf 'find %q -type f -print0 | xargs -0 -r -n %d -P %d cat >/dev/null' \
    "$tree" "$batch" "$procs")
  cmd_read="$p$(printf 'bash -c %q' "$inner")"
  cmd_dd="$p$(printf 'dd if=/dev/zero of=%q bs=1M count=%d status=none' \
    "$dd_out" $(((bytes + 1048575) / 1048576)))"
}

# --- cold cache ------------------------------------------------------------
# cold_allowed: empties the page cache once; false where that is not allowed.
drop_caches_cmd="sync && echo 3 > /proc/sys/vm/drop_caches"
cold_allowed() {
  [[ $(id -u) -eq 0 ]] && bash -c "$drop_caches_cmd" 2>/dev/null
}

# --- paired runs -----------------------------------------------------------
# paired LABEL TREE SYNC: $pairs pairs of one blobloader run and one sqlite3
# shell run on TREE, the order alternating from pair to pair. SYNC 1: both
# outputs removed and the disk synced before every run; SYNC 0: only the
# command's own output of the previous pair removed, nothing synced, after
# one pair that is not counted (so the previous run's output is still being
# written back). Prints and records the median ratio and its spread.
paired() {
  local label=$1 tree=$2 sync=$3
  local tag=pair_${label//[^A-Za-z0-9]/_}
  local bl_db=$out/$tag.blobloader.sqlite3 sq_db=$out/$tag.shell.sqlite3 sql=$out/$tag.sql
  shell_script "$tree" >"$sql"
  local cmd_bl cmd_sq prep_bl prep_sq
  cmd_bl="$(printf '%q ' "$cli" --quiet "$tree" "$bl_db")"
  cmd_sq="$(printf 'sqlite3 %q < %q' "$sq_db" "$sql")"
  if [[ $sync -eq 1 ]]; then
    prep_bl="$(printf 'rm -f %q %q && sync' "$bl_db" "$sq_db")"
    prep_sq=$prep_bl
  else
    prep_bl="$(printf 'rm -f %q' "$bl_db")"
    prep_sq="$(printf 'rm -f %q' "$sq_db")"
  fi
  echo
  echo "=== $label: $pairs pair(s) on $tree"
  rm -f "$bl_db" "$sq_db"
  local i first=0 csv args
  [[ $sync -eq 0 ]] && first=-1
  for ((i = first; i < pairs; i++)); do
    csv=$out/csv/$tag.$((i + 1)).csv
    args=(-p "$prep_bl" -n blobloader "$cmd_bl" -p "$prep_sq" -n sqlite3 "$cmd_sq")
    ((i % 2 != 0)) && args=(-p "$prep_sq" -n sqlite3 "$cmd_sq" -p "$prep_bl" -n blobloader "$cmd_bl")
    hyperfine --style none --shell bash --runs 1 --export-csv "$csv" "${args[@]}" >/dev/null \
      || { echo "bench: hyperfine failed on $label" >&2; failures=$((failures + 1)); return; }
    ((i < 0)) && continue
    "$report_py" pair --csv "$csv" --index $((i + 1)) --pairs "$pairs"
  done
  rm -f "$bl_db" "$sq_db"
  "$report_py" pairs --out "$out" --tag "$tag" --label "$label" --pairs "$pairs"
}

failures=0

# measure LABEL TREE KIND CHECK PREFIX...: one side-by-side measurement of a
# tree. KIND is "generated" or "real"; CHECK 1 compares the two databases of
# the untimed run; PREFIX is a command prefix (taskset) or empty. With
# measure_cold=1 the page cache is emptied before every run (no warm-up).
measure_cold=0
measure() {
  local label=$1 tree=$2 kind=$3 check=$4
  shift 4
  local prefix=("$@")
  local tag=${label//[^A-Za-z0-9]/_}
  local bl_db=$out/$tag.blobloader.sqlite3 sq_db=$out/$tag.shell.sqlite3
  local tar_out=$out/$tag.tar sql=$out/$tag.sql dd_out=$out/$tag.dd
  local parent base
  parent=$(dirname "$tree")
  base=$(basename "$tree")

  shell_script "$tree" >"$sql"
  local p=""
  [[ ${#prefix[@]} -gt 0 ]] && p="$(printf '%q ' "${prefix[@]}")"
  local cmd_bl cmd_sq cmd_tar cmd_prep
  cmd_bl="$p$(printf '%q ' "$cli" --quiet "$tree" "$bl_db")"
  cmd_sq="$p$(printf 'sqlite3 %q < %q' "$sq_db" "$sql")"
  cmd_tar="$p$(printf 'tar cf %q -C %q %q' "$tar_out" "$parent" "$base")"
  cmd_prep="$(printf 'rm -f %q %q %q %q && sync' "$bl_db" "$sq_db" "$tar_out" "$dd_out")"
  [[ $measure_cold -eq 1 ]] && cmd_prep+=" && $drop_caches_cmd"

  echo
  echo "=== $label: $tree"
  # Untimed check run (also warms the page cache).
  rm -f "$bl_db" "$sq_db" "$tar_out"
  local status=0
  bash -c "$cmd_bl" || status=$?
  if [[ $status -ne 0 ]]; then
    echo "bench: blobloader-cli exited with $status on $tree" >&2
    [[ $kind == generated || $status -ne 3 ]] && { failures=$((failures + 1)); return; }
  fi
  bash -c "$cmd_sq" >/dev/null || { echo "bench: the sqlite3 shell failed on $tree" >&2; failures=$((failures + 1)); return; }
  echo "  blobloader: $(db_summary "$bl_db")"
  echo "  sqlite3:    $(db_summary "$sq_db")"
  local differ=0
  [[ $check -eq 1 ]] && differ=$(compare_dbs "$bl_db" "$sq_db")
  if [[ $check -eq 0 ]]; then
    echo "  contents: compared in the first pass over this tree"
  elif [[ $differ != 0 ]]; then
    echo "  $differ rows differ between blobloader's database and the sqlite3 shell's" >&2
    [[ $kind == real ]] && echo "  (expected where the tree has symbolic links to files: blobloader stores them, fsdir does not)" >&2
    if [[ $kind == generated ]]; then failures=$((failures + 1)); return; fi
  else
    echo "  contents: identical (names, size texts, lengths, SHA3 of every non-empty file)"
  fi
  local cmd_read cmd_dd
  probe_commands "$tree" "$(stat -c %s "$bl_db")" "$dd_out" "${prefix[@]}"

  local round order names cmds i j hf_args=()
  [[ $kind == real ]] && hf_args+=(--ignore-failure)
  names=(blobloader sqlite3 tar read dd)
  cmds=("$cmd_bl" "$cmd_sq" "$cmd_tar" "$cmd_read" "$cmd_dd")
  # A tree with a file of 64 MiB or more: cp of its largest file, the limit
  # of the import of one large file (--reflink=never: through cp's buffer,
  # read and written, not copy_file_range inside the kernel).
  local largest
  largest=$(find "$tree" -type f -size +64M -printf '%s %p\n' 2>/dev/null | sort -n | tail -1 | cut -d' ' -f2-)
  if [[ -n $largest ]]; then
    names+=(cp)
    cmds+=("$p$(printf 'cp --reflink=never %q %q' "$largest" "$dd_out.cp")")
    cmd_prep="$(printf 'rm -f %q' "$dd_out.cp") && $cmd_prep"
  fi
  for ((round = 0; round < runs; round++)); do
    order=()
    for ((i = 0; i < ${#names[@]}; i++)); do
      j=$(((i + round) % ${#names[@]}))
      order+=(-n "${names[j]}" "${cmds[j]}")
    done
    local warm=()
    [[ $round -eq 0 && $smoke -eq 0 && $measure_cold -eq 0 ]] && warm=(--warmup 1)
    hyperfine --style none --shell bash --runs 1 "${warm[@]}" "${hf_args[@]}" \
      --prepare "$cmd_prep" --export-csv "$out/csv/$tag.$round.csv" "${order[@]}" \
      || { echo "bench: hyperfine failed on $label" >&2; failures=$((failures + 1)); return; }
    printf '  round %d/%d done\n' $((round + 1)) "$runs"
  done

  rm -f "$bl_db" "$sq_db" "$tar_out" "$dd_out" "$dd_out.cp"
  local rss_bl rss_sq
  rss_bl=$(peak_rss_kib bash -c "$cmd_bl" || true)
  rm -f "$bl_db"
  rss_sq=$(peak_rss_kib bash -c "$cmd_sq" || true)
  rm -f "$sq_db"
  "$report_py" measure --out "$out" --results "$results" --tag "$tag" --label "$label" \
    --runs "$runs" --rss-bl "$rss_bl" --rss-sq "$rss_sq"
}

# --- the read side: list, extract, verify -----------------------------------
# hf_rounds TAG PREPARE NAME CMD [NAME CMD]...: hyperfine rounds as measure
# runs them (one run of each command per round, the order rotating, a warm-up
# in the first round, PREPARE before every run), CSV files under csv/TAG.*.
hf_rounds() {
  local tag=$1 prep=$2
  shift 2
  local triples=()
  while [[ $# -gt 0 ]]; do triples+=("$1" "$prep" "$2"); shift 2; done
  hf_rounds_own "$tag" "${triples[@]}"
}

# hf_rounds_own TAG NAME PREPARE CMD [NAME PREPARE CMD]...: the same rounds,
# each command with a PREPARE of its own (hyperfine matches the --prepare
# options to the commands in order). The warm-up is left out where
# hf_warmup is 0.
hf_warmup=1
hf_rounds_own() {
  local tag=$1
  shift
  local names=() preps=() cmds=() round i j n order warm
  while [[ $# -gt 0 ]]; do names+=("$1"); preps+=("$2"); cmds+=("$3"); shift 3; done
  n=${#names[@]}
  for ((round = 0; round < runs; round++)); do
    order=()
    for ((i = 0; i < n; i++)); do
      j=$(((i + round) % n))
      order+=(--prepare "${preps[j]}")
    done
    for ((i = 0; i < n; i++)); do
      j=$(((i + round) % n))
      order+=(-n "${names[j]}" "${cmds[j]}")
    done
    warm=()
    [[ $round -eq 0 && $smoke -eq 0 && $hf_warmup -eq 1 ]] && warm=(--warmup 1)
    hyperfine --style none --shell bash --runs 1 "${warm[@]}" \
      --export-csv "$out/csv/$tag.$round.csv" "${order[@]}" >/dev/null || return 1
  done
}

# measure_read LABEL TREE: the read side on a generated tree.
measure_read() {
  local label=$1 tree=$2
  local tag=read_${label//[^A-Za-z0-9]/_}
  local db=$out/$tag.sqlite3 db2=$out/$tag.import.sqlite3 db3=$out/$tag.metadata.sqlite3
  local tar_file=$out/$tag.tar
  local x_bl=$out/$tag.x.bl x_tar=$out/$tag.x.tar x_sq=$out/$tag.x.sq
  local parent base
  parent=$(dirname "$tree")
  base=$(basename "$tree")
  echo
  echo "=== read side, $label: $tree"
  rm -rf "$db" "$tar_file" "$x_bl"
  "$cli" --quiet "$tree" "$db" || { echo "bench: import of $tree failed" >&2; failures=$((failures + 1)); return; }
  tar cf "$tar_file" -C "$parent" "$base"

  # Probes: the tree copied by nproc cp --parents processes at once, after
  # its directories are made in one mkdir -p pass (parallel cp --parents
  # races on them), with --reflink=never so that cp reads each file into
  # its buffer and writes it (by default it copies inside the kernel with
  # copy_file_range): the limit of extract; the tree read as for the import
  # and the database file read: the limits of verify.
  local x_cp=$out/$tag.x.cp db4=$out/$tag.track.sqlite3 db5=$out/$tag.index.sqlite3
  local cmd_read cmd_dd procs batch cmd_cp files
  probe_commands "$tree" 0 /dev/null
  procs=$(nproc)
  batch=$(probe_batch "$tree" "$procs")
  cmd_cp="$(printf 'cd %q && find %q -type d -print0 | (cd %q && xargs -0 mkdir -p --) && ' \
    "$parent" "$base" "$x_cp")"
  cmd_cp+="$(printf 'find %q -type f -print0 | xargs -0 -r -n %d -P %d cp --reflink=never --parents -t %q' \
    "$base" "$batch" "$procs" "$x_cp")"

  # Each command's output is removed just before that command runs, and
  # only its own: removing a copy of the tree costs about as long as
  # writing it many times over where the file system discards every freed
  # block (a million files: about two minutes). A tree of many files gets
  # no warm-up round (one copy fewer per command; the database, the tar and
  # the tree are in the page cache from the import just made). extract runs
  # under GNU time for its peak RSS, and its last output is the round trip
  # checked below, so that no extra copy is made for either.
  local q_bl q_tar q_sq q_cp writefile rss_file=$out/$tag.extract.rss
  q_bl=$(printf '%q' "$x_bl")
  q_tar=$(printf '%q' "$x_tar")
  q_sq=$(printf '%q' "$x_sq")
  q_cp=$(printf '%q' "$x_cp")
  writefile="SELECT writefile('OUT/' || replace(ResourceName,'\\','/'), ResourceData) FROM Resources"
  files=$(find "$tree" -type f | wc -l)
  ((files > 200000)) && hf_warmup=0
  local started=$SECONDS
  hf_rounds_own "$tag.extract" \
    "cp --parents" "rm -rf $q_cp && mkdir $q_cp && sync" "$cmd_cp" \
    extract "rm -rf $q_bl && sync" \
      "$(printf '/usr/bin/time -f %%M -o %q ' "$rss_file")$(printf '%q ' "$cli" extract --quiet "$db" "$x_bl")" \
    "tar xf" "rm -rf $q_tar && mkdir $q_tar && sync" "$(printf 'tar xf %q -C %q' "$tar_file" "$x_tar")" \
    writefile "rm -rf $q_sq && mkdir $q_sq && sync" \
      "$(printf 'cd %q && sqlite3 %q %q >/dev/null' "$x_sq" "$db" "$writefile")" \
    || { echo "bench: hyperfine failed on extract, $label" >&2; failures=$((failures + 1)); hf_warmup=1; return; }
  hf_warmup=1
  # The round trip: the last extract gave back the tree, verify finds it equal.
  if ! same_tree "$tree" "$x_bl/${tree#/}"; then
    echo "bench: extract did not give back $tree" >&2; failures=$((failures + 1)); return
  fi
  if ! "$cli" verify --quiet "$tree" "$db"; then
    echo "bench: verify found $tree and its database unequal" >&2; failures=$((failures + 1)); return
  fi
  echo "  round trip: extract gives the tree back (same paths, same bytes), verify: identical"
  rm -rf "$x_bl" "$x_tar" "$x_sq" "$x_cp"
  echo "  extract rounds, round trip and removal of the copies: $((SECONDS - started)) s"
  hf_rounds "$tag.verify" "rm -f $(printf '%q %q %q %q' "$db2" "$db3" "$db4" "$db5") && sync" \
    read "$cmd_read" \
    "read db" "$(printf 'cat %q >/dev/null' "$db")" \
    "import --track" "$(printf '%q ' "$cli" import --quiet --track "$tree" "$db4")" \
    "import --index" "$(printf '%q ' "$cli" import --quiet --index "$tree" "$db5")" \
    verify "$(printf '%q ' "$cli" verify --quiet "$tree" "$db")" \
    import "$(printf '%q ' "$cli" --quiet "$tree" "$db2")" \
    "import --metadata" "$(printf '%q ' "$cli" import --quiet --metadata "$tree" "$db3")" \
    "tar df" "$(printf 'tar df %q -C %q' "$tar_file" "$parent")" \
    || { echo "bench: hyperfine failed on verify, $label" >&2; failures=$((failures + 1)); return; }
  hf_rounds "$tag.list" "true" \
    list "$(printf '%q ' "$cli" list "$db") >/dev/null" \
    "list -l" "$(printf '%q ' "$cli" list -l "$db") >/dev/null" \
    "sqlite3 select" "$(printf 'sqlite3 %q %q >/dev/null' "$db" "SELECT ResourceName, length(ResourceData) FROM Resources")" \
    "tar tf" "$(printf 'tar tf %q >/dev/null' "$tar_file")" \
    || { echo "bench: hyperfine failed on list, $label" >&2; failures=$((failures + 1)); return; }

  local rss_x rss_v rss_l rss_ll rss_t rss_i rss_u
  rm -f "$db4" "$db5"
  rss_x=$(cat "$rss_file" 2>/dev/null || true)
  rss_v=$(peak_rss_kib "$cli" verify --quiet "$tree" "$db" || true)
  rss_l=$(peak_rss_kib "$cli" list "$db" || true)
  rss_ll=$(peak_rss_kib "$cli" list -l "$db" || true)
  rss_t=$(peak_rss_kib "$cli" import --quiet --track "$tree" "$db4" || true)
  rss_i=$(peak_rss_kib "$cli" import --quiet --index "$tree" "$db5" || true)
  rss_u=$(peak_rss_kib "$cli" update --quiet "$tree" "$db4" || true)
  rm -f "$db" "$db2" "$db3" "$db4" "$db5" "$tar_file" "$rss_file"

  "$report_py" read --out "$out" --tag "$tag" --label "$label" --runs "$runs" \
    --rss-extract "$rss_x" --rss-verify "$rss_v" --rss-list "$rss_l" --rss-list-l "$rss_ll" \
    --rss-track "$rss_t" --rss-index "$rss_i" --rss-update "$rss_u"
}

# --- machine -----------------------------------------------------------------
load_start=$(cut -d' ' -f1-3 /proc/loadavg)
fs_type=$(findmnt -n -o FSTYPE -T "$bench_dir" 2>/dev/null || stat -f -c %T "$bench_dir")
"$report_py" start --results "$results" --built-from "$built_from" --bench-dir "$bench_dir" \
  --fs-type "$fs_type" --runs "$runs" \
  --versions "$(sqlite3 --version | cut -d' ' -f1-2 | sed 's/^/sqlite3 /'), $(tar --version | head -1), $(hyperfine --version)"
echo "bench: blobloader-cli $cli"

# --- trees -------------------------------------------------------------------
tree_names=()
[[ $trees == none ]] || IFS=, read -r -a tree_names <<<"$trees"
for name in "${tree_names[@]}"; do
  ensure_tree "$name" --seed "$seed" "$name"
  tree=$bench_dir/$name
  measure "$name" "$tree" generated 1
  [[ $read_side -eq 1 ]] && measure_read "$name" "$tree"
  if [[ $few_cores -eq 1 ]]; then
    measure "$name, cores $cores" "$tree" generated 0 taskset -c "$cores"
  fi
done
if [[ $update -eq 1 ]]; then
  for name in "${tree_names[@]}"; do
    measure_update "$name" "$bench_dir/$name" "$([[ $name == smoke ]] && echo 10 || echo 100)"
  done
fi
[[ -n $update_scale ]] && measure_update_scale "$update_scale"
for real in "${reals[@]}"; do
  [[ -d $real ]] || die "--real $real: not a directory" 2
  real=$(realpath "$real")
  case "$bench_dir/" in "$real"/*) die "--real $real contains the bench dir $bench_dir" 2 ;; esac
  measure "$real" "$real" real 1
  if [[ $few_cores -eq 1 ]]; then
    measure "$real, cores $cores" "$real" real 0 taskset -c "$cores"
  fi
done

# --- cold cache (--cold) -----------------------------------------------------
cold_note=""
if [[ $cold -eq 1 ]]; then
  if cold_allowed; then
    measure_cold=1
    for name in "${tree_names[@]}"; do measure "$name, cold" "$bench_dir/$name" generated 0; done
    for real in "${reals[@]}"; do measure "$(realpath "$real"), cold" "$(realpath "$real")" real 0; done
    measure_cold=0
  else
    cold_note="cold-cache runs skipped: emptying the page cache needs root (/proc/sys/vm/drop_caches)"
    echo "bench: $cold_note" >&2
  fi
fi

# --- paired series (--pairs) -------------------------------------------------
if [[ $pairs -gt 0 ]]; then
  IFS=, read -r -a pair_names <<<"$pair_trees"
  for name in "${pair_names[@]}"; do
    [[ ,$trees, == *,$name,* ]] || continue
    paired "$name, paired, synced" "$bench_dir/$name" 1
    paired "$name, paired, back to back" "$bench_dir/$name" 0
  done
fi

# --- tables and targets --------------------------------------------------------
charts=$bench_dir/charts
rm -rf "$charts"
"$report_py" finish --out "$out" --results "$results" --cold-note "$cold_note" --charts "$charts"
echo
echo "bench: results in $results"

# --- charts --------------------------------------------------------------------
# gp_quote TEXT: TEXT as a gnuplot string literal.
gp_quote() { printf "'%s'" "${1//\'/\'\'}"; }
# A chart per tree (bench/charts.gp draws report.py's data), where gnuplot is.
if ! command -v gnuplot >/dev/null; then
  echo "bench: charts skipped: gnuplot is missing (package gnuplot-nox)"
else
  for panels in "$charts"/*.panels; do
    [[ -e $panels ]] || continue
    mapfile -t titles <"$panels"
    name=${panels%.panels}
    gp="datafile=$(gp_quote "$name.dat"); outfile=$(gp_quote "$name.png");"
    gp+=" label=$(gp_quote "${titles[0]}"); n=$((${#titles[@]} - 1));"
    gp+=" heading=$(gp_quote "blobloader-cli from $built_from; load average $load_start before the run");"
    for ((i = 1; i < ${#titles[@]}; i++)); do gp+=" t$i=$(gp_quote "${titles[i]}");"; done
    if gnuplot -e "$gp" "$here/bench/charts.gp"; then
      echo "bench: chart $name.png"
    else
      echo "bench: gnuplot failed on $name.dat" >&2
      failures=$((failures + 1))
    fi
  done
fi

rm -rf "$out"
if [[ $clean -eq 1 ]]; then
  for name in "${tree_names[@]}"; do rm -rf "${bench_dir:?}/$name" "$bench_dir/$name.stamp"; done
fi
if [[ $failures -gt 0 ]]; then
  echo "bench: $failures measurement(s) failed" >&2
  exit 1
fi
