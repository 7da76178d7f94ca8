#!/usr/bin/env bash
# Where blobloader-cli's time goes, on one benchmark tree.
#   perf      sampling of the cpu-clock (a software event, so it works in VMs
#             without hardware counters): shares per thread and per function,
#             kernel included; the whole tree at full speed.
#   callgrind instruction counts per function (inclusive and self), all threads
#             together; user space only, run on a reduced tree (valgrind is
#             ~50x slower).
#
# Usage: bench/profile.sh [--tool perf|callgrind|both] [--tree small|large|NAME]
#                         [--build-dir DIR] [--bench-dir DIR] [--top N]
#   --tree       a preset of make_tree (default small); callgrind uses a fifth
#                of its files (same sizes), named "<tree>-cg"
#   --build-dir  RelWithDebInfo build of blobloader-cli and make_tree
#                (default build/bench-profile)
#   --bench-dir  trees and profiles (default $BENCH_DIR or /tmp/blobloader-bench)
# Raw profiles stay in BENCH_DIR/profile/ (perf.data, callgrind.out).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
tool=both
tree=small
build_dir=$here/build/bench-profile
bench_dir=${BENCH_DIR:-/tmp/blobloader-bench}
top=25
while [[ $# -gt 0 ]]; do
  case "$1" in
    --tool) tool=${2:?}; shift 2 ;;
    --tree) tree=${2:?}; shift 2 ;;
    --build-dir) build_dir=${2:?}; shift 2 ;;
    --bench-dir) bench_dir=${2:?}; shift 2 ;;
    --top) top=${2:?}; shift 2 ;;
    -h|--help) sed -n '2,/^set -euo/p' "${BASH_SOURCE[0]}" | sed '$d; s/^# \{0,1\}//' >&2; exit 2 ;;
    *) echo "profile: unknown argument $1" >&2; exit 2 ;;
  esac
done

if [[ ! -f $build_dir/CMakeCache.txt ]]; then
  cmake -S "$here" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DBLOBLOADER_BUILD_GUI=OFF -DBLOBLOADER_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$build_dir" --target blobloader-cli make_tree -j "${BENCH_JOBS:-4}" >/dev/null
cli=$build_dir/cli/blobloader-cli
make_tree=$build_dir/bench/make_tree
mkdir -p "$bench_dir/profile"
bench_dir=$(realpath "$bench_dir")
prof=$bench_dir/profile
db=$prof/profile.sqlite3

# ensure_tree NAME [make_tree options]: (re)generates BENCH_DIR/NAME unless
# the stamp says it is already the wanted tree.
ensure_tree() {
  local name=$1
  shift
  local dir=$bench_dir/$name stamp=$bench_dir/$name.stamp want
  want=$("$make_tree" --describe "$@")
  if [[ ! -f $stamp || $(cat "$stamp") != "$want" || ! -d $dir ]]; then
    rm -rf "$dir" "$stamp"
    "$make_tree" "$@" "$dir" >&2
    echo "$want" >"$stamp"
  fi
}

if [[ $tool == perf || $tool == both ]]; then
  command -v perf >/dev/null || { echo "profile: perf is missing (Debian linux-perf)" >&2; exit 1; }
  ensure_tree "$tree" "$tree"
  rm -f "$db"
  "$cli" --quiet "$bench_dir/$tree" "$db" >/dev/null  # warm the page cache
  rm -f "$db"
  echo "=== perf (cpu-clock samples) on $bench_dir/$tree"
  /usr/bin/time -f 'wall %e s, user %U s, sys %S s, peak RSS %M KiB' \
    perf record -q -e cpu-clock -F 1999 -o "$prof/perf.data" -- \
    "$cli" --quiet "$bench_dir/$tree" "$db" >/dev/null
  echo "--- per thread"
  perf report -i "$prof/perf.data" --stdio --sort comm 2>/dev/null | grep -v '^#' | grep -v '^$' | head -n "$top"
  echo "--- per function (all threads)"
  perf report -i "$prof/perf.data" --stdio --sort sym 2>/dev/null | grep -v '^#' | grep -v '^$' | head -n "$top"
  echo "--- per thread and function"
  perf report -i "$prof/perf.data" --stdio --sort comm,sym 2>/dev/null | grep -v '^#' | grep -v '^$' | head -n "$top"
  rm -f "$db"
fi

if [[ $tool == callgrind || $tool == both ]]; then
  command -v valgrind >/dev/null || { echo "profile: valgrind is missing" >&2; exit 1; }
  # The preset's shape with a fifth of the files.
  shape=$("$make_tree" --describe "$tree")
  files=$(sed -n 's/.* files=\([0-9]*\) .*/\1/p' <<<"$shape")
  max=$(sed -n 's/.* size=[0-9]*-\([0-9]*\) .*/\1/p' <<<"$shape")
  per_dir=$(sed -n 's/.* per-dir=\([0-9]*\) .*/\1/p' <<<"$shape")
  ensure_tree "$tree-cg" --files $((files / 5)) --max-size "$max" --files-per-dir "$per_dir"
  rm -f "$db" "$prof"/callgrind.out*
  echo "=== callgrind (instructions) on $bench_dir/$tree-cg"
  valgrind --tool=callgrind --callgrind-out-file="$prof/callgrind.out" \
    "$cli" --quiet "$bench_dir/$tree-cg" "$db" >/dev/null 2>"$prof/valgrind.log" \
    || { cat "$prof/valgrind.log" >&2; exit 1; }
  echo "--- inclusive"
  callgrind_annotate --inclusive=yes "$prof/callgrind.out" 2>/dev/null \
    | sed -n '/^Ir/,$p' | head -n $((top + 2))
  echo "--- self"
  callgrind_annotate "$prof/callgrind.out" 2>/dev/null | sed -n '/^Ir/,$p' | head -n $((top + 2))
  rm -f "$db"
fi
