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
# after an untimed round trip (extract, diff -r against the tree, verify)
# that fails the run when the tree does not come back equal.
#
# Usage: bench/run.sh [options]
#   --trees LIST      generated trees, comma-separated: smoke, small, large,
#                     huge (default: small,large); "none" for --real trees only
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
# Results: printed, and as Markdown in BENCH_DIR/results.md.
# Exit status: 0 done, 1 a command failed or stored other contents,
# 2 bad command line, 77 hyperfine is missing (install: scripts/install-deps.sh --ci).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$here/bench/lib.sh"
source "$here/bench/update_bench.sh"
trees="small,large"
reals=()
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
[[ $runs =~ ^[1-9][0-9]*$ ]] || die "--runs needs a positive number" 2
[[ $pairs =~ ^[0-9]+$ ]] || die "--pairs needs a number" 2
if [[ -n $cli || -n $make_tree ]]; then
  [[ -x $cli && -x $make_tree ]] || die "--cli and --make-tree must both name executables" 2
fi

command -v hyperfine >/dev/null || die "hyperfine is missing (scripts/install-deps.sh --ci installs it)" 77
for tool in sqlite3 tar taskset find xargs dd; do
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
  awk -F': ' '/Maximum resident set size/ { print $2 }' "$report"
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

# db_summary DB: "ROWS rows, BYTES bytes, page size P"
db_summary() {
  sqlite3 "$1" "SELECT count(*) || ' rows, ' || coalesce(sum(length(ResourceData)), 0)
                || ' bytes, page size ' || (SELECT page_size FROM pragma_page_size)
                || ', ' || sum(typeof(ResourceData) <> 'blob') || ' non-blob'
                FROM Resources;"
}

# stats TAG NAME: "mean sd min" over every run of NAME in the CSV files of TAG.
stats() {
  cat "$out/csv/$1".*.csv | awk -F, -v name="$2" '
    $1 == name { t[n++] = $2 }
    END {
      if (n == 0) { print "nan nan nan"; exit }
      s = 0; mn = t[0]
      for (i = 0; i < n; i++) { s += t[i]; if (t[i] < mn) mn = t[i] }
      m = s / n; v = 0
      for (i = 0; i < n; i++) v += (t[i] - m) ^ 2
      printf "%.3f %.3f %.3f\n", m, (n > 1 ? sqrt(v / (n - 1)) : 0), mn
    }'
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "nan" }'; }
holds() { awk -v r="$1" -v t="$2" 'BEGIN { print (r != "nan" && r <= t) ? "holds" : "MISSED" }'; }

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
probe_commands() {
  local tree=$1 bytes=$2 dd_out=$3
  shift 3
  local procs files batch p="" inner
  procs=$("$@" nproc)
  files=$(find "$tree" -type f | wc -l)
  batch=$(((files + 2 * procs - 1) / (2 * procs)))
  ((batch < 1)) && batch=1
  ((batch > 2048)) && batch=2048
  [[ $# -gt 0 ]] && p="$(printf '%q ' "$@")"
  inner=$(printf 'find %q -type f -print0 | xargs -0 -r -n %d -P %d cat >/dev/null' \
    "$tree" "$batch" "$procs")
  cmd_read="$p$(printf 'bash -c %q' "$inner")"
  cmd_dd="$p$(printf 'dd if=/dev/zero of=%q bs=1M count=%d status=none' \
    "$dd_out" $(((bytes + 1048575) / 1048576)))"
}

# median_run TAG NAME: the median time of NAME's runs in the CSV files of TAG.
median_run() {
  local times
  mapfile -t times < <(cat "$out/csv/$1".*.csv | awk -F, -v name="$2" '$1 == name { print $2 }')
  median_min_max "${times[@]}" | cut -d' ' -f1
}

# max_of A B
max_of() { awk -v a="$1" -v b="$2" 'BEGIN { print (a > b) ? a : b }'; }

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
  local i first=0 csv t_bl t_sq args ratios=() bl_times=() sq_times=()
  [[ $sync -eq 0 ]] && first=-1
  for ((i = first; i < pairs; i++)); do
    csv=$out/csv/$tag.$((i + 1)).csv
    args=(-p "$prep_bl" -n blobloader "$cmd_bl" -p "$prep_sq" -n sqlite3 "$cmd_sq")
    ((i % 2 != 0)) && args=(-p "$prep_sq" -n sqlite3 "$cmd_sq" -p "$prep_bl" -n blobloader "$cmd_bl")
    hyperfine --style none --shell bash --runs 1 --export-csv "$csv" "${args[@]}" >/dev/null \
      || { echo "bench: hyperfine failed on $label" >&2; failures=$((failures + 1)); return; }
    ((i < 0)) && continue
    t_bl=$(awk -F, '$1 == "blobloader" { print $2 }' "$csv")
    t_sq=$(awk -F, '$1 == "sqlite3" { print $2 }' "$csv")
    bl_times+=("$t_bl")
    sq_times+=("$t_sq")
    ratios+=("$(ratio3 "$t_bl" "$t_sq")")
    printf '  pair %d/%d: blobloader %.3f s, sqlite3 %.3f s, ratio %s\n' \
      $((i + 1)) "$pairs" "$t_bl" "$t_sq" "${ratios[-1]}"
  done
  rm -f "$bl_db" "$sq_db"
  local r_med r_min r_max bl_med sq_med
  read -r r_med r_min r_max < <(median_min_max "${ratios[@]}")
  read -r bl_med _ _ < <(median_min_max "${bl_times[@]}")
  read -r sq_med _ _ < <(median_min_max "${sq_times[@]}")
  printf '  median: blobloader %s s, sqlite3 %s s; ratio median %s, spread %s-%s\n' \
    "$bl_med" "$sq_med" "$r_med" "$r_min" "$r_max"
  pair_rows+=("| $label | $pairs | $bl_med | $sq_med | $r_med | $r_min–$r_max |")
  pair_summary+=("$label|$r_med|$r_max")
}

# limit_checks LABEL R_SQ R_TAR R_DD R_LIM M_SQ M_DD M_LIM F_DD: the targets
# against the machine's limits (and the tighter ones against the shell) that
# apply to LABEL, one per line; judged on the means (R_*), with the same
# ratio of the medians (M_*) beside, and for dd the median of blobloader
# against dd's fastest run (F_DD).
limit_checks() {
  local label=$1 r_sq=$2 r_tar=$3 r_dd=$4 r_lim=$5 m_sq=$6 m_dd=$7 m_lim=$8 f_dd=$9
  case "$label" in
    small) printf '%s\n' "bl/max(read,dd) $r_lim <= 1.3 (medians $m_lim): $(holds "$r_lim" 1.3)" \
                         "bl/sqlite3 $r_sq <= 0.16 (medians $m_sq): $(holds "$r_sq" 0.16)" ;;
    large) printf '%s\n' "bl/dd $r_dd <= 1.15 (medians $m_dd): $(holds "$r_dd" 1.15)" \
                         "bl (median)/fastest dd $f_dd <= 1.15: $(holds "$f_dd" 1.15)" ;;
    huge) printf '%s\n' "bl/dd $r_dd <= 1.3 (medians $m_dd): $(holds "$r_dd" 1.3)" \
                        "bl (median)/fastest dd $f_dd <= 1.3: $(holds "$f_dd" 1.3)" ;;
    "small, cores"*) printf '%s\n' "bl/sqlite3 $r_sq <= 0.3 (medians $m_sq): $(holds "$r_sq" 0.3)" ;;
    *", cold") printf '%s\n' "bl/sqlite3 $r_sq <= 0.15: $(holds "$r_sq" 0.15)" \
                             "bl/tar $r_tar <= 0.2: $(holds "$r_tar" 0.2)" ;;
  esac
}

ratio3() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.3f", a / b; else print "nan" }'; }

# median_min_max X...: "median min max" of the numbers.
median_min_max() {
  printf '%s\n' "$@" | sort -g | awk '
    { v[n++] = $1 }
    END {
      if (n == 0) { print "nan nan nan"; exit }
      m = (n % 2) ? v[(n - 1) / 2] : (v[n / 2 - 1] + v[n / 2]) / 2
      printf "%.3f %.3f %.3f\n", m, v[0], v[n - 1]
    }'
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

  local bl_mean bl_sd bl_min sq_mean sq_sd sq_min ta_mean ta_sd ta_min
  read -r bl_mean bl_sd bl_min < <(stats "$tag" blobloader)
  read -r sq_mean sq_sd sq_min < <(stats "$tag" sqlite3)
  read -r ta_mean ta_sd ta_min < <(stats "$tag" tar)
  local rd_mean rd_sd rd_min dd_mean dd_sd dd_min
  read -r rd_mean rd_sd rd_min < <(stats "$tag" read)
  read -r dd_mean dd_sd dd_min < <(stats "$tag" dd)
  rm -f "$bl_db" "$sq_db" "$tar_out" "$dd_out"
  local rss_bl rss_sq
  rss_bl=$(peak_rss_kib bash -c "$cmd_bl" || true)
  rm -f "$bl_db"
  rss_sq=$(peak_rss_kib bash -c "$cmd_sq" || true)
  rm -f "$sq_db"
  local r_sq r_tar
  r_sq=$(ratio "$bl_mean" "$sq_mean")
  r_tar=$(ratio "$bl_mean" "$ta_mean")
  printf '  %-11s %9s %8s %9s\n' command "mean [s]" "sd [s]" "min [s]"
  printf '  %-11s %9s %8s %9s\n' blobloader "$bl_mean" "$bl_sd" "$bl_min"
  printf '  %-11s %9s %8s %9s\n' sqlite3 "$sq_mean" "$sq_sd" "$sq_min"
  printf '  %-11s %9s %8s %9s\n' tar "$ta_mean" "$ta_sd" "$ta_min"
  printf '  %-11s %9s %8s %9s\n' read "$rd_mean" "$rd_sd" "$rd_min"
  printf '  %-11s %9s %8s %9s\n' dd "$dd_mean" "$dd_sd" "$dd_min"
  printf '  blobloader/sqlite3 = %s   blobloader/tar = %s\n' "$r_sq" "$r_tar"
  local r_rd r_dd r_lim
  r_rd=$(ratio "$bl_mean" "$rd_mean")
  r_dd=$(ratio "$bl_mean" "$dd_mean")
  r_lim=$(ratio "$bl_mean" "$(max_of "$rd_mean" "$dd_mean")")
  printf '  blobloader/read = %s   blobloader/dd = %s   blobloader/max(read, dd) = %s\n' \
    "$r_rd" "$r_dd" "$r_lim"
  # The same ratios of the medians: one disturbed run moves a mean of five.
  local bl_med sq_med rd_med dd_med m_sq m_dd m_lim
  bl_med=$(median_run "$tag" blobloader)
  sq_med=$(median_run "$tag" sqlite3)
  rd_med=$(median_run "$tag" read)
  dd_med=$(median_run "$tag" dd)
  m_sq=$(ratio "$bl_med" "$sq_med")
  m_dd=$(ratio "$bl_med" "$dd_med")
  m_lim=$(ratio "$bl_med" "$(max_of "$rd_med" "$dd_med")")
  printf '  medians: blobloader/sqlite3 = %s   blobloader/dd = %s   blobloader/max(read, dd) = %s\n' \
    "$m_sq" "$m_dd" "$m_lim"
  # On some machines dd takes one of two courses from run to run (a gigabyte
  # in 0.26-0.30 s or in 0.44-0.80 s after the previous file was removed and
  # the disk synced), which a mean or median of dd hides: its fastest run of
  # the rounds is the limit to judge the median of blobloader against.
  local f_dd
  f_dd=$(ratio "$bl_med" "$dd_min")
  printf '  against the fastest dd run: blobloader (median)/dd = %s\n' "$f_dd"
  probe_rows+=("| $label | $rd_mean ± $rd_sd | $dd_mean ± $dd_sd | $r_rd | $r_dd | $r_lim | $m_sq, $m_dd, $m_lim | $f_dd |")
  printf '  peak RSS: blobloader %s MiB, sqlite3 shell %s MiB\n' \
    "$((${rss_bl:-0} / 1024))" "$((${rss_sq:-0} / 1024))"
  printf '| %s | %s | %s ± %s | %s ± %s | %s ± %s | %s | %s | %s | %s |\n' \
    "$label" "$runs" "$bl_mean" "$bl_sd" "$sq_mean" "$sq_sd" "$ta_mean" "$ta_sd" \
    "$r_sq" "$r_tar" "$((${rss_bl:-0} / 1024))" "$((${rss_sq:-0} / 1024))" >>"$results"
  summary+=("$label|$r_sq|$r_tar|$((${rss_bl:-0} / 1024))|$r_dd|$r_lim|$m_sq|$m_dd|$m_lim|$f_dd")
}

# --- the read side: list, extract, verify -----------------------------------
read_rows=()     # Markdown rows of the read-side table
read_summary=()  # "label|what|value|target" for the targets

# hf_rounds TAG PREPARE NAME CMD [NAME CMD]...: hyperfine rounds as measure
# runs them (one run of each command per round, the order rotating, a warm-up
# in the first round, PREPARE before every run), CSV files under csv/TAG.*.
hf_rounds() {
  local tag=$1 prep=$2
  shift 2
  local names=() cmds=() round i j n order warm
  while [[ $# -gt 0 ]]; do names+=("$1"); cmds+=("$2"); shift 2; done
  n=${#names[@]}
  for ((round = 0; round < runs; round++)); do
    order=()
    for ((i = 0; i < n; i++)); do
      j=$(((i + round) % n))
      order+=(-n "${names[j]}" "${cmds[j]}")
    done
    warm=()
    [[ $round -eq 0 && $smoke -eq 0 ]] && warm=(--warmup 1)
    hyperfine --style none --shell bash --runs 1 "${warm[@]}" --prepare "$prep" \
      --export-csv "$out/csv/$tag.$round.csv" "${order[@]}" >/dev/null || return 1
  done
}

# read_line TAG LABEL NAME...: prints "NAME mean ± sd" for each NAME of TAG.
read_line() {
  local tag=$1 label=$2 name mean sd
  shift 2
  printf '  %-16s' "$label"
  for name in "$@"; do
    read -r mean sd _ < <(stats "$tag" "$name")
    printf ' %s %s ± %s' "$name" "$mean" "$sd"
  done
  echo
}

mean_of() { stats "$1" "$2" | cut -d' ' -f1; }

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
  # Untimed round trip: extract gives back the tree, verify finds it equal.
  if ! "$cli" extract --quiet "$db" "$x_bl" || ! diff -r -q "$tree" "$x_bl/${tree#/}" >/dev/null; then
    echo "bench: extract did not give back $tree" >&2; failures=$((failures + 1)); return
  fi
  if ! "$cli" verify --quiet "$tree" "$db"; then
    echo "bench: verify found $tree and its database unequal" >&2; failures=$((failures + 1)); return
  fi
  echo "  round trip: extract gives the tree back (diff -r), verify: identical"

  local q_bl q_tar q_sq writefile
  q_bl=$(printf '%q' "$x_bl")
  q_tar=$(printf '%q' "$x_tar")
  q_sq=$(printf '%q' "$x_sq")
  writefile="SELECT writefile('OUT/' || replace(ResourceName,'\\','/'), ResourceData) FROM Resources"
  hf_rounds "$tag.extract" "rm -rf $q_bl $q_tar $q_sq && mkdir $q_tar $q_sq && sync" \
    extract "$(printf '%q ' "$cli" extract --quiet "$db" "$x_bl")" \
    "tar xf" "$(printf 'tar xf %q -C %q' "$tar_file" "$x_tar")" \
    writefile "$(printf 'cd %q && sqlite3 %q %q >/dev/null' "$x_sq" "$db" "$writefile")" \
    || { echo "bench: hyperfine failed on extract, $label" >&2; failures=$((failures + 1)); return; }
  hf_rounds "$tag.verify" "rm -f $(printf '%q %q' "$db2" "$db3") && sync" \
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

  local rss_x rss_v rss_l
  rm -rf "$x_bl"
  rss_x=$(peak_rss_kib "$cli" extract --quiet "$db" "$x_bl" || true)
  rss_v=$(peak_rss_kib "$cli" verify --quiet "$tree" "$db" || true)
  rss_l=$(peak_rss_kib "$cli" list "$db" || true)
  rm -rf "$x_bl" "$x_tar" "$x_sq" "$db" "$db2" "$db3" "$tar_file"

  read_line "$tag.extract" extract extract "tar xf" writefile
  read_line "$tag.verify" verify verify import "import --metadata" "tar df"
  read_line "$tag.list" list list "list -l" "sqlite3 select" "tar tf"
  local ex ta wf ve im li
  ex=$(mean_of "$tag.extract" extract)
  ta=$(mean_of "$tag.extract" "tar xf")
  wf=$(mean_of "$tag.extract" writefile)
  ve=$(mean_of "$tag.verify" verify)
  im=$(mean_of "$tag.verify" import)
  li=$(mean_of "$tag.list" list)
  printf '  extract/tar xf = %s   extract/writefile = %s   verify/import = %s   list %s s\n' \
    "$(ratio "$ex" "$ta")" "$(ratio "$ex" "$wf")" "$(ratio "$ve" "$im")" "$li"
  printf '  import --metadata/import = %s\n' "$(ratio "$(mean_of "$tag.verify" "import --metadata")" "$im")"
  printf '  peak RSS: extract %s MiB, verify %s MiB, list %s MiB\n' \
    "$((${rss_x:-0} / 1024))" "$((${rss_v:-0} / 1024))" "$((${rss_l:-0} / 1024))"
  local row="| $label | $runs"
  local t name mean sd
  for t in extract:extract "extract:tar xf" extract:writefile verify:verify verify:import \
           "verify:tar df" list:list "list:list -l" "list:sqlite3 select" "list:tar tf"; do
    name=${t#*:}
    read -r mean sd _ < <(stats "$tag.${t%%:*}" "$name")
    row+=" | $mean ± $sd"
  done
  row+=" | $((${rss_x:-0} / 1024)) | $((${rss_v:-0} / 1024)) | $((${rss_l:-0} / 1024)) |"
  read_rows+=("$row")
  # The time targets hold for the small and large trees; peak RSS for all.
  case "$label" in
    small|large)
      read_summary+=("$label|extract/tar xf|$(ratio "$ex" "$ta")|0.5"
                     "$label|extract/writefile|$(ratio "$ex" "$wf")|0.5"
                     "$label|verify/import|$(ratio "$ve" "$im")|1.0") ;;
  esac
  [[ $label == small ]] && read_summary+=("$label|list seconds|$li|0.3")
  read_summary+=("$label|extract peak RSS MiB|$((${rss_x:-0} / 1024))|128"
                 "$label|verify peak RSS MiB|$((${rss_v:-0} / 1024))|128"
                 "$label|list peak RSS MiB|$((${rss_l:-0} / 1024))|128")
}

# read_report: the read-side table and targets, printed and added to results.
read_report() {
  [[ ${#read_rows[@]} -gt 0 ]] || return 0
  {
    echo
    echo "Read side (times in seconds, mean ± sd; peak RSS in MiB):"
    echo
    echo "| tree | runs | extract | tar xf | writefile | verify | import | tar df | list | list -l | sqlite3 select | tar tf | RSS extract | RSS verify | RSS list |"
    echo "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|"
    printf '%s\n' "${read_rows[@]}"
    echo
    echo "Read-side targets:"
    echo
  } >>"$results"
  echo
  echo "=== read-side targets (same-run ratios; informative, never a failure)"
  local line label what value target
  for line in "${read_summary[@]}"; do
    IFS='|' read -r label what value target <<<"$line"
    echo "  $label: $what $value <= $target: $(holds "$value" "$target")"
    echo "- $label: $what $value <= $target: $(holds "$value" "$target")" >>"$results"
  done
}

# --- machine -----------------------------------------------------------------
mem_total=$(awk '/MemTotal/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo)
cpu_model=$(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo)
fs_type=$(findmnt -n -o FSTYPE -T "$bench_dir" 2>/dev/null || stat -f -c %T "$bench_dir")
{
  echo "## Run of $(date -u '+%Y-%m-%d %H:%M UTC'), blobloader-cli from $built_from"
  echo
  echo "- machine: nproc $(nproc), $mem_total memory, $cpu_model; $fs_type file system at $bench_dir"
  echo "- load average before the run: $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "- $(sqlite3 --version | cut -d' ' -f1-2 | sed 's/^/sqlite3 /'), $(tar --version | head -1), $(hyperfine --version)"
  echo "- $runs runs per command, alternating, warm cache; times in seconds (mean ± sd); peak RSS in MiB"
  echo
  echo "| tree | runs | blobloader | sqlite3 shell | tar | bl/sqlite3 | bl/tar | RSS bl | RSS sqlite3 |"
  echo "|---|---|---|---|---|---|---|---|---|"
} >"$results"
echo "bench: nproc $(nproc), $mem_total, $cpu_model, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "bench: blobloader-cli $cli"

# --- trees -------------------------------------------------------------------
summary=()
probe_rows=()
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
pair_rows=()
pair_summary=()
if [[ $pairs -gt 0 ]]; then
  IFS=, read -r -a pair_names <<<"$pair_trees"
  for name in "${pair_names[@]}"; do
    [[ ,$trees, == *,$name,* ]] || continue
    paired "$name, paired, synced" "$bench_dir/$name" 1
    paired "$name, paired, back to back" "$bench_dir/$name" 0
  done
fi

# --- probe and paired tables ---------------------------------------------------
{
  echo
  echo "Against the machine's limits (same rounds): read = the tree read by nproc"
  echo "cat processes at once, dd = the database's size written from /dev/zero."
  echo
  echo "| tree | read | dd | bl/read | bl/dd | bl/max(read, dd) | medians: bl/sqlite3, bl/dd, bl/max | bl (median)/fastest dd |"
  echo "|---|---|---|---|---|---|---|---|"
  printf '%s\n' "${probe_rows[@]}"
  if [[ ${#pair_rows[@]} -gt 0 ]]; then
    echo
    echo "Paired runs (blobloader and the shell alone, order alternating; medians in seconds):"
    echo
    echo "| series | pairs | blobloader | sqlite3 shell | bl/sqlite3 median | spread |"
    echo "|---|---|---|---|---|---|"
    printf '%s\n' "${pair_rows[@]}"
  fi
  [[ -z $cold_note ]] || printf '\n%s\n' "$cold_note"
} >>"$results"

# --- targets -----------------------------------------------------------------
echo
echo "=== targets (same-run ratios; informative, never a failure)"
{
  echo
  echo "Targets:"
  echo
} >>"$results"
for line in "${summary[@]}"; do
  IFS='|' read -r label r_sq r_tar rss r_dd r_lim m_sq m_dd m_lim f_dd <<<"$line"
  checks=()
  case "$label" in
    small) checks+=("bl/sqlite3 $r_sq <= 0.33: $(holds "$r_sq" 0.33)"
                    "bl/tar $r_tar <= 0.5: $(holds "$r_tar" 0.5)") ;;
    large) checks+=("bl/sqlite3 $r_sq <= 0.8: $(holds "$r_sq" 0.8)") ;;
    "small, cores"*) checks+=("bl/sqlite3 $r_sq <= 0.6: $(holds "$r_sq" 0.6)") ;;
  esac
  mapfile -t more < <(limit_checks "$label" "$r_sq" "$r_tar" "$r_dd" "$r_lim" "$m_sq" "$m_dd" "$m_lim" "$f_dd")
  checks+=("${more[@]}")
  checks+=("peak RSS $rss MiB <= 128: $(holds "$rss" 128)")
  for c in "${checks[@]}"; do
    echo "  $label: $c"
    echo "- $label: $c" >>"$results"
  done
done
for line in "${pair_summary[@]}"; do
  IFS='|' read -r label r_med r_max <<<"$line"
  c="median bl/sqlite3 $r_med <= 1 (spread up to $r_max): $(holds "$r_med" 1)"
  echo "  $label: $c"
  echo "- $label: $c" >>"$results"
done
read_report
echo
echo "bench: results in $results"

rm -rf "$out"
if [[ $clean -eq 1 ]]; then
  for name in "${tree_names[@]}"; do rm -rf "${bench_dir:?}/$name" "$bench_dir/$name.stamp"; done
fi
if [[ $failures -gt 0 ]]; then
  echo "bench: $failures measurement(s) failed" >&2
  exit 1
fi
