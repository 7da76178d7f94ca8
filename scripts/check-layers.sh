#!/usr/bin/env bash
# The engine's layers keep their direction: a unit under engine/<layer>/ (its
# tests included) includes only its own layer and the layers it may use:
#   base     -
#   sqlite   base
#   names    base
#   tree     names base
#   import   tree sqlite names base
#   archive  tree sqlite names base
#   mount    archive tree sqlite names base
# Tests (the files under engine/<layer>/tests/) may also include testing/.
# No unit of the engine includes the front ends (scheduler/, cli/, ui/, ...).
# A folder under engine/ that the table does not name is an error, so that a
# new layer gets a line here before it gets code.
#
# Each finding is printed as "file:line: includes X (layer L may use: ...)";
# the exit status is 1 when there is any finding, 0 when there is none.
# Reads the source text only (no build needed).
#
# Usage: check-layers.sh [root]   (root: the project's folder, default the
#                                  checkout this script is in)
set -euo pipefail
root=${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}
root=$(cd "$root" && pwd)

declare -A may_use=(
  [base]=""
  [sqlite]="base"
  [names]="base"
  [tree]="names base"
  [import]="tree sqlite names base"
  [archive]="tree sqlite names base"
  [mount]="archive tree sqlite names base"
)
# The project's top folders whose headers an include can name; the engine may
# use only engine/ (and its tests testing/).
project_tops="engine testing scheduler frontend cli ui bench"

findings=0
report() {
  echo "$1" >&2
  findings=$((findings + 1))
}

# Sets target to the layer an include names: "engine/<layer>", "testing" or
# another top folder of the project; empty for a header from outside it.
# $1: the included name, $2: the including file (relative to root).
target=""
target_of() {
  local name=$1 from=$2 path=$1 top t
  target=""
  # A quoted name relative to the including file's folder is found there
  # first by the compiler, so it names the file there.
  if [[ $name != /* && -e "$root/${from%/*}/$name" ]]; then
    path=$(realpath -m --relative-to="$root" "$root/${from%/*}/$name")
  fi
  [[ $path == */* ]] || return 0
  top=${path%%/*}
  if [[ $top == engine ]]; then
    local rest=${path#engine/}
    if [[ $rest == */* ]]; then target="engine/${rest%%/*}"; else target="engine/"; fi
    return 0
  fi
  for t in $project_tops; do
    if [[ $top == "$t" ]]; then target=$t; return 0; fi
  done
}

if [[ ! -d "$root/engine" ]]; then
  echo "check-layers: no engine/ under $root" >&2
  exit 2
fi

for dir in "$root"/engine/*/; do
  [[ -d $dir ]] || continue
  layer=$(basename "$dir")
  if [[ ! -v may_use[$layer] ]]; then
    report "engine/$layer/: a folder the layer table of scripts/check-layers.sh does not name"
  fi
done

include_re='^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]([^>"]*)[>"]'
cd "$root"
# One grep over the engine: "file:line:text" for each include.
while IFS= read -r hit; do
  rel=${hit%%:*}
  rest=${hit#*:}
  lineno=${rest%%:*}
  text=${rest#*:}
  [[ $text =~ $include_re ]] || continue
  name=${BASH_REMATCH[1]}
  [[ $rel == engine/*/* ]] || continue   # the engine's own CMake list and such
  layer=${rel#engine/}
  layer=${layer%%/*}
  [[ -v may_use[$layer] ]] || continue   # reported above
  is_test=0
  [[ $rel == engine/$layer/tests/* ]] && is_test=1
  target_of "$name" "$rel"
  [[ -z $target ]] && continue
  case $target in
    engine/"$layer") continue ;;
    testing) [[ $is_test -eq 1 ]] && continue ;;
    engine/*)
      used=${target#engine/}
      [[ -n $used && " ${may_use[$layer]} " == *" $used "* ]] && continue ;;
  esac
  allowed=${may_use[$layer]}
  [[ $is_test -eq 1 ]] && allowed="$allowed testing"
  allowed=${allowed# }
  report "$rel:$lineno: includes \"$name\" (layer $layer may use: ${allowed:-no other layer})"
done < <(grep -rn -E "$include_re" --include='*.h' --include='*.cpp' engine | sort -t: -k1,1 -k2,2n || true)

if [[ $findings -gt 0 ]]; then
  echo "check-layers: $findings include(s) against the layer table" >&2
  exit 1
fi
echo "check-layers: every engine include keeps the layer table"
