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
#   --commit REV profile that commit (git archive into BENCH_DIR/src/REV,
#                built in BENCH_DIR/src/REV/build-profile)
#   --bench-dir  trees and profiles (default $BENCH_DIR or /tmp/blobloader-bench)
# Raw profiles stay in BENCH_DIR/profile/ (perf.data, callgrind.out).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$here/bench/lib.sh"
tool=both
tree=small
build_dir=""
rev=""
bench_dir=${BENCH_DIR:-/tmp/blobloader-bench}
top=25
freq=999
while [[ $# -gt 0 ]]; do
  case "$1" in
    --tool) tool=${2:?}; shift 2 ;;
    --tree) tree=${2:?}; shift 2 ;;
    --build-dir) build_dir=${2:?}; shift 2 ;;
    --commit) rev=${2:?}; shift 2 ;;
    --bench-dir) bench_dir=${2:?}; shift 2 ;;
    --top) top=${2:?}; shift 2 ;;
    -h|--help) usage_exit "${BASH_SOURCE[0]}" ;;
    *) echo "profile: unknown argument $1" >&2; exit 2 ;;
  esac
done

mkdir -p "$bench_dir/profile"
bench_dir=$(realpath "$bench_dir")
source_dir=$here
if [[ -n $rev ]]; then
  checkout_commit "$rev" || { echo "profile: no commit $rev" >&2; exit 2; }
  build_dir=${build_dir:-$source_dir/build-profile}
  echo "profile: blobloader-cli from commit $short"
else
  build_dir=${build_dir:-$here/build/bench-profile}
  echo "profile: blobloader-cli from the working tree $(git -C "$here" describe --always --dirty 2>/dev/null)"
fi
if [[ ! -f $build_dir/CMakeCache.txt ]]; then
  cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DBLOBLOADER_BUILD_GUI=OFF -DBLOBLOADER_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$build_dir" --target blobloader-cli make_tree -j "${BENCH_JOBS:-4}" >/dev/null
cli=$build_dir/cli/blobloader-cli
make_tree=$build_dir/bench/make_tree
prof=$bench_dir/profile
db=$prof/profile.sqlite3

# The reports below are cut short with head; a reader that stops early must
# not count as a failure.
set +o pipefail

if [[ $tool == perf || $tool == both ]]; then
  command -v perf >/dev/null || { echo "profile: perf is missing (Debian linux-perf)" >&2; exit 1; }
  ensure_tree "$tree" "$tree"
  rm -f "$db"
  "$cli" --quiet "$bench_dir/$tree" "$db" >/dev/null  # warm the page cache
  rm -f "$db"
  echo "=== perf (cpu-clock samples, DWARF call graphs) on $bench_dir/$tree"
  /usr/bin/time -f 'wall %e s, user %U s, sys %S s, peak RSS %M KiB' \
    perf record -q -e cpu-clock -F "$freq" --call-graph dwarf -o "$prof/perf.data" -- \
    "$cli" --quiet "$bench_dir/$tree" "$db" >/dev/null
  report() { perf report -i "$prof/perf.data" --stdio "$@" </dev/null 2>/dev/null | grep -v '^#' | grep -v '^$'; }
  # Threads are told apart by their id (the lowest is the process's main
  # thread); CPU seconds = samples / sampling frequency.
  echo "--- per thread: share, samples, CPU seconds, thread, its top functions (self time)"
  report -n --no-children -g none --sort pid | head -n "$top" | while read -r share samples thread; do
    funcs=$(report --no-children -g none --tid "${thread%%:*}" --sort sym | head -3 \
              | awk '{ printf "%.40s; ", $3 }')
    printf '%8s %7s %6.2f s  %-22s %s\n' "$share" "$samples" \
      "$(awk -v n="$samples" -v f="$freq" 'BEGIN { print n / f }')" "$thread" "$funcs"
  done
  # Inclusive shares without the scheduler's and Boost's call plumbing and
  # frames that have no symbol.
  echo "--- inclusive (children), all threads"
  report --children -g none --sort sym --percent-limit 1 \
    | grep -v -E '0x0000|boost::(asio|_bi|_mfi|detail::thread_data)|asio_handler|TIOScheduler|clone3|start_thread' \
    | cut -c1-150 | head -n "$top"
  echo "--- self, all threads"
  report --no-children -g none --sort sym | cut -c1-150 | head -n "$top"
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
