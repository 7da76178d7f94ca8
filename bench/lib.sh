# Helpers shared by bench/run.sh and bench/profile.sh; sourced, not run.
# The functions read the caller's globals named below (here, bench_dir,
# make_tree), hence no "referenced but not assigned" findings here.
# shellcheck shell=bash disable=SC2154

# usage_exit SCRIPT: prints SCRIPT's header comment (line 2 up to the
# "set -euo" line, without the "# ") on stderr and exits with status 2.
usage_exit() {
  sed -n '2,/^set -euo/p' "$1" | sed '$d; s/^# \{0,1\}//' >&2
  exit 2
}

# checkout_commit REV: unpacks commit REV of the repository at $here into
# $bench_dir/src/<short hash> unless that is there already; sets short and
# source_dir. Returns 1 (git says why) when REV names no commit; exits the
# script with 1 when unpacking fails (set -e does not hold in "f || ...").
checkout_commit() {
  short=$(git -C "$here" rev-parse --short "$1^{commit}") || return 1
  source_dir=$bench_dir/src/$short
  if [[ ! -f $source_dir/CMakeLists.txt ]]; then
    rm -rf "$source_dir" && mkdir -p "$source_dir" &&
      git -C "$here" archive "$short" | tar -x -C "$source_dir" || exit 1
  fi
}

# ensure_tree NAME OPTIONS...: generates $bench_dir/NAME with
# "$make_tree OPTIONS... DIR" unless the stamp $bench_dir/NAME.stamp says the
# tree there is already the one "$make_tree --describe OPTIONS..." describes.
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
