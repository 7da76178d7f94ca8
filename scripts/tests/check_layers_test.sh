#!/usr/bin/env bash
# scripts/check-layers.sh on a copy of the engine's sources with one include
# planted per case: the copy as it is passes; each wrong include fails and is
# named by file and include; the includes the layer table allows pass.
# Usage: check_layers_test.sh   (run from anywhere; exits 0 when every case holds)
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
check="$here/scripts/check-layers.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# file to plant the line in | the line | expected status | text the output must hold
cases=(
  "engine/base/posix_io.h|#include \"engine/sqlite/sqlite_db.h\"|1|engine/base/posix_io.h:"
  "engine/sqlite/sqlite_db.cpp|#include \"engine/names/messages.h\"|1|includes \"engine/names/messages.h\""
  "engine/tree/file_feed.cpp|#include \"engine/import/run_report.h\"|1|includes \"engine/import/run_report.h\""
  "engine/import/blobload.cpp|#include <engine/archive/listing.h>|1|includes \"engine/archive/listing.h\""
  "engine/archive/listing.cpp|#include \"engine/import/blobload.h\"|1|engine/archive/listing.cpp:"
  "engine/import/blobload.cpp|#include \"scheduler/io_scheduler.h\"|1|includes \"scheduler/io_scheduler.h\""
  "engine/names/messages.cpp|#include \"testing/temp_tree.h\"|1|includes \"testing/temp_tree.h\""
  "engine/sqlite/tests/new_test.cpp|#include \"engine/tree/file_feed.h\"|1|engine/sqlite/tests/new_test.cpp:1:"
  "engine/sqlite/sqlite_db.cpp|#include \"../import/blobload.h\"|1|includes \"../import/blobload.h\""
  "engine/tree/dir_walker.cpp|  #  include \"engine/import/blobload.h\"|1|engine/tree/dir_walker.cpp:"
  "engine/extra/extra.h|#include \"engine/base/posix_io.h\"|1|engine/extra/"
  "engine/mount/mount.cpp|#include \"engine/import/blobload.h\"|1|includes \"engine/import/blobload.h\""
  "engine/mount/mount.cpp|#include \"engine/archive/listing.h\"|0|"
  "engine/import/blobload.cpp|#include \"engine/tree/file_feed.h\"|0|"
  "engine/tree/tests/new_test.cpp|#include \"testing/temp_tree.h\"|0|"
  "engine/tree/dir_walker.cpp|#include \"dir_walker.h\"|0|"
  "engine/base/posix_io.cpp|#include <sqlite3.h>|0|"
  "engine/base/posix_io.cpp|// #include \"engine/import/blobload.h\"|0|"
)

failures=0
fresh_copy() {
  rm -rf "$work/root"
  mkdir -p "$work/root"
  (cd "$here" && find engine -type f \( -name '*.h' -o -name '*.cpp' \) \
     -exec cp --parents -t "$work/root" {} +)
}

fresh_copy
if [[ ! -f "$work/root/engine/import/blobload.cpp" ]]; then
  echo "FAIL: the engine's sources were not copied"; exit 1
fi
if ! out=$("$check" "$work/root" 2>&1); then
  echo "FAIL: the copy as it is: $out"
  failures=$((failures + 1))
fi

for c in "${cases[@]}"; do
  IFS='|' read -r file line status text <<<"$c"
  fresh_copy
  mkdir -p "$work/root/$(dirname "$file")"
  # Planted at the end of an existing file, or as a new file of one line.
  printf '%s\n' "$line" >>"$work/root/$file"
  out=$("$check" "$work/root" 2>&1)
  got=$?
  if [[ $got -ne $status ]]; then
    echo "FAIL: $file <- $line: status $got, expected $status"; echo "$out"
    failures=$((failures + 1))
  elif [[ -n $text && $out != *"$text"* ]]; then
    echo "FAIL: $file <- $line: the output does not hold '$text'"; echo "$out"
    failures=$((failures + 1))
  else
    echo "ok: $file <- $line (status $got)"
  fi
done

[[ $failures -eq 0 ]] || { echo "$failures case(s) failed"; exit 1; }
