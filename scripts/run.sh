#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what is missing, builds blobloader-cli (release) and imports a
# directory tree into a database file.
#   scripts/run.sh [SOURCE [DATABASE]]
# Defaults: SOURCE /usr/share/doc, DATABASE ./blobloader-demo.sqlite3
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source_dir=${1:-/usr/share/doc}
database=${2:-$PWD/blobloader-demo.sqlite3}

"$here/scripts/install-deps.sh"
cmake --preset release -S "$here" >/dev/null
cmake --build "$here/build/release" --target blobloader-cli blobloader

status=0
"$here/build/release/cli/blobloader-cli" "$source_dir" "$database" || status=$?
if [[ -f "$database" ]] && command -v sqlite3 >/dev/null; then
  echo "--- $database:"
  sqlite3 "$database" "SELECT count(*) || ' rows, ' || coalesce(sum(length(ResourceData)), 0) || ' bytes' FROM Resources;"
fi
exit "$status"
