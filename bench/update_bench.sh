# The update and index measurements of bench/run.sh (--update, --update-scale);
# sourced by run.sh, not run. The functions read run.sh's globals (cli,
# make_tree, bench_dir, out, runs, smoke, results, failures, sql_quote,
# peak_rss_kib, stats, ratio, holds, report_py), hence no "referenced but not assigned"
# findings here.
# shellcheck shell=bash disable=SC2154

# update_setup WORK TREE K: WORK/base/tree is a link to TREE, WORK/changed/tree
# a copy of hard links to the same files in which K files are replaced by new
# files (new inode, other contents), K are removed and K added. The unchanged
# files are the very same inodes in both, so that a database of base/tree is
# up to date for them in changed/tree too; the names are relative ("tree\...").
# Then WORK/tracked.sqlite3: `import --track` of base/tree and one update (it
# settles the files that the import found too recently modified to trust).
update_setup() {
  local work=$1 tree=$2 k=$3
  rm -rf "$work"
  mkdir -p "$work/base" "$work/changed"
  ln -s "$tree" "$work/base/tree"
  # Linking changes every file's status-change time: done before the import.
  cp -al "$tree" "$work/changed/tree"
  local files=() n step i f g
  mapfile -t files < <(cd "$work/changed" && find tree -type f | LC_ALL=C sort)
  n=${#files[@]}
  step=$((n / (2 * k)))
  [[ $step -ge 1 ]] || die "update: the tree has fewer than $((2 * k)) files"
  for ((i = 0; i < k; i++)); do
    f=${files[$((2 * i * step))]}
    g=${files[$(((2 * i + 1) * step))]}
    # rm first: writing through the link would change the base tree's file.
    rm "$work/changed/$f" "$work/changed/$g"
    head -c $((i * 37 % 4000 + 1)) /dev/urandom >"$work/changed/$f"
    printf 'added %d\n' "$i" >"$work/changed/$(dirname "$f")/added-$i"
  done
  (cd "$work/base" && "$cli" import --track --quiet tree ../tracked.sqlite3) ||
    die "update: the tracked import failed"
  (cd "$work/base" && "$cli" update --quiet tree ../tracked.sqlite3) ||
    die "update: the settling update failed"
}

# rows_differ A B: the rows (name, size text, type, length, SHA3) in one
# database but not the other, counted.
rows_differ() {
  sqlite3 "$1" "ATTACH $(sql_quote "$2") AS peer;
    WITH a AS (SELECT ResourceName, ResourceSize, typeof(ResourceData), length(ResourceData),
                      sha3(ResourceData) FROM main.Resources),
         b AS (SELECT ResourceName, ResourceSize, typeof(ResourceData), length(ResourceData),
                      sha3(ResourceData) FROM peer.Resources)
    SELECT (SELECT count(*) FROM (SELECT * FROM a EXCEPT SELECT * FROM b))
         + (SELECT count(*) FROM (SELECT * FROM b EXCEPT SELECT * FROM a));"
}

# measure_update NAME TREE K: the update of NAME's tree with K files changed,
# K added and K removed, and with nothing changed, against a fresh import
# (hyperfine, alternating, the work database copied back before every run);
# peak RSS; 1,000 lookups by name with and without the index; the cost of
# --index as a fraction of the import.
measure_update() {
  local name=$1 tree=$2 k=$3
  local work=$bench_dir/update-$name tag=update_${name//[^A-Za-z0-9]/_}
  echo
  echo "=== update: $name, $k changed, $k added, $k removed"
  update_setup "$work" "$tree" "$k"

  # Untimed check: the update's rows equal a fresh import's, and its summary.
  local count log fresh=$work/fresh.sqlite3 db=$work/work.sqlite3
  cp "$work/tracked.sqlite3" "$db"
  log=$(cd "$work/changed" && "$cli" update tree ../work.sqlite3) ||
    { echo "bench: update failed on $name" >&2; failures=$((failures + 1)); return; }
  (cd "$work/changed" && "$cli" --quiet tree ../fresh.sqlite3) ||
    { echo "bench: import failed on $name" >&2; failures=$((failures + 1)); return; }
  count=$(sqlite3 "$fresh" "SELECT count(*) FROM Resources")
  echo "  $(grep ' unchanged' <<<"$log")"
  if [[ $(rows_differ "$db" "$fresh") != 0 ]] ||
     ! grep -q "^$k added, $k replaced, $k removed, $((count - 2 * k)) unchanged" <<<"$log"; then
    echo "bench: the update's rows or summary differ from a fresh import of $name" >&2
    failures=$((failures + 1))
    return
  fi
  echo "  rows: identical to a fresh import ($count rows)"

  local prep cmd_import cmd_none cmd_changed
  prep="$(printf 'rm -f %q && cp %q %q && sync' "$fresh" "$work/tracked.sqlite3" "$db")"
  cmd_import="$(printf 'cd %q && %q --quiet tree ../fresh.sqlite3' "$work/base" "$cli")"
  cmd_none="$(printf 'cd %q && %q update --quiet tree ../work.sqlite3' "$work/base" "$cli")"
  cmd_changed="$(printf 'cd %q && %q update --quiet tree ../work.sqlite3' "$work/changed" "$cli")"
  hf_rounds "$tag" "$prep" import "$cmd_import" update-none "$cmd_none" \
    update-changed "$cmd_changed" ||
    { echo "bench: hyperfine failed on the update of $name" >&2; failures=$((failures + 1)); return; }
  # What the durable commit of the changes cannot do without on this disk:
  # 16 MiB written and made durable (fdatasync), about what 300 changes
  # spread over the small tree's rows write to the journal (their pages of
  # 32 KiB as they were), and again to the database.
  local probe=$work/flush-probe cmd_flush
  head -c $((16 << 20)) /dev/zero >"$probe"
  cmd_flush="$(printf 'dd if=/dev/zero of=%q bs=1M count=16 conv=notrunc,fdatasync status=none' "$probe")"
  hyperfine --style none --shell bash --runs "$((runs > 5 ? runs : 5))" \
    --export-csv "$out/csv/$tag-flush.0.csv" -n flush "$cmd_flush" >/dev/null ||
    { echo "bench: hyperfine failed on the flush probe" >&2; failures=$((failures + 1)); return; }
  local im_mean im_sd im_min no_mean no_sd no_min ch_mean ch_sd ch_min
  read -r im_mean im_sd im_min < <(stats "$tag" import)
  read -r no_mean no_sd no_min < <(stats "$tag" update-none)
  read -r ch_mean ch_sd ch_min < <(stats "$tag" update-changed)
  local fl_mean fl_sd fl_min r_flush
  read -r fl_mean fl_sd fl_min < <(stats "$tag-flush" flush)
  r_flush=$(ratio "$(awk -v f="$fl_mean" 'BEGIN { printf "%.6f", 2 * f }')" "$im_mean")
  local rss_none rss_changed
  eval "$prep"
  rss_none=$(peak_rss_kib bash -c "$cmd_none" || true)
  eval "$prep"
  rss_changed=$(peak_rss_kib bash -c "$cmd_changed" || true)

  # Lookups: 1,000 names spread over the table, one SELECT each.
  local lookups=$work/lookups.sql indexed=$work/indexed.sqlite3 every
  every=$((count / 1000 > 0 ? count / 1000 : 1))
  sqlite3 "$work/tracked.sqlite3" "SELECT 'SELECT length(ResourceData) FROM Resources WHERE
    ResourceName = ' || quote(ResourceName) || ';' FROM Resources WHERE rowid % $every = 0
    LIMIT 1000" >"$lookups"
  cp "$work/tracked.sqlite3" "$indexed"
  (cd "$work/base" && "$cli" update --index --quiet tree ../indexed.sqlite3)
  local plan
  plan=$(sqlite3 "$indexed" "EXPLAIN QUERY PLAN SELECT ResourceData FROM Resources
    WHERE ResourceName = 'x'" | tr '\n' ' ')
  echo "  query plan with the index: $plan"
  hyperfine --style none --runs "$runs" --export-csv "$out/csv/$tag-lookup.0.csv" \
    -n lookups-indexed "sqlite3 $(printf '%q' "$indexed") < $(printf '%q' "$lookups")" >/dev/null
  hyperfine --style none --runs 1 --export-csv "$out/csv/$tag-scan.0.csv" \
    -n lookups-scan "sqlite3 $(printf '%q' "$work/tracked.sqlite3") < $(printf '%q' "$lookups")" >/dev/null
  local lk_mean lk_sd lk_min sc_mean sc_sd sc_min
  read -r lk_mean lk_sd lk_min < <(stats "$tag-lookup" lookups-indexed)
  read -r sc_mean sc_sd sc_min < <(stats "$tag-scan" lookups-scan)

  # The index's cost: import --index against the import, alternating.
  local cmd_indexed
  cmd_indexed="$(printf 'cd %q && %q import --index --quiet tree ../fresh.sqlite3' "$work/base" "$cli")"
  hf_rounds "$tag-index" "$(printf 'rm -f %q && sync' "$fresh")" import "$cmd_import" \
    import-index "$cmd_indexed" ||
    { echo "bench: hyperfine failed on the index of $name" >&2; failures=$((failures + 1)); return; }
  local ix_mean ix_sd ix_min pl_mean
  read -r ix_mean ix_sd ix_min < <(stats "$tag-index" import-index)
  read -r pl_mean _ < <(stats "$tag-index" import)

  local r_none r_changed r_index
  r_none=$(ratio "$no_mean" "$im_mean")
  r_changed=$(ratio "$ch_mean" "$im_mean")
  r_index=$(ratio "$ix_mean" "$pl_mean")
  printf '  %-16s %9s %8s %9s\n' command "mean [s]" "sd [s]" "min [s]"
  printf '  %-16s %9s %8s %9s\n' import "$im_mean" "$im_sd" "$im_min"
  printf '  %-16s %9s %8s %9s\n' update-none "$no_mean" "$no_sd" "$no_min"
  printf '  %-16s %9s %8s %9s\n' update-changed "$ch_mean" "$ch_sd" "$ch_min"
  printf '  %-16s %9s %8s %9s\n' import-index "$ix_mean" "$ix_sd" "$ix_min"
  printf '  %-16s %9s %8s %9s\n' lookups-indexed "$lk_mean" "$lk_sd" "$lk_min"
  printf '  %-16s %9s %8s %9s\n' lookups-scan "$sc_mean" "$sc_sd" "$sc_min"
  printf '  %-16s %9s %8s %9s\n' flush "$fl_mean" "$fl_sd" "$fl_min"
  printf '  update-changed/import = %s   update-none/import = %s   import-index/import = %s\n' \
    "$r_changed" "$r_none" "$r_index"
  printf '  peak RSS: update-none %s MiB, update-changed %s MiB\n' \
    "$((${rss_none:-0} / 1024))" "$((${rss_changed:-0} / 1024))"
  {
    echo
    echo "Update of $name ($count files; $k changed, $k added, $k removed; $runs runs, alternating):"
    echo
    echo "| command | mean [s] | sd [s] | ratio | peak RSS [MiB] |"
    echo "|---|---|---|---|---|"
    echo "| import | $im_mean | $im_sd | 1 | |"
    echo "| update, $k + $k + $k changes | $ch_mean | $ch_sd | $r_changed | $((${rss_changed:-0} / 1024)) |"
    echo "| update, nothing changed | $no_mean | $no_sd | $r_none | $((${rss_none:-0} / 1024)) |"
    echo "| import --index (against a plain import: $pl_mean) | $ix_mean | $ix_sd | $r_index | |"
    echo "| 1,000 lookups by name, index | $lk_mean | $lk_sd | | |"
    echo "| 1,000 lookups by name, no index (1 run) | $sc_mean | | | |"
    echo "| 16 MiB written + fdatasync (dd) | $fl_mean | $fl_sd | | |"
    echo
    echo "- update-changed/import $r_changed <= 0.25: $(holds "$r_changed" 0.25)"
    echo "- update-none/import $r_none <= 0.1: $(holds "$r_none" 0.1)"
    echo "- two of those (journal, then database), the least the commit of the changes waits for: $r_flush x the import"
  } >>"$results"
  rm -f "$db" "$fresh" "$indexed" "$probe"
  "$report_py" round-row --out "$out" --label "$name" --work "update, $k + $k + $k changes" \
    --ours "$ch_mean" --probe "import $im_mean; 2 x flush $(awk -v f="$fl_mean" 'BEGIN { printf "%.3f", 2 * f }')" \
    --ratio "$r_changed" --target 0.25
  "$report_py" round-row --out "$out" --label "$name" --work "update, nothing changed" \
    --ours "$no_mean" --probe "import $im_mean" --ratio "$r_none" --target 0.1
  "$report_py" chart-panel --out "$out" --label "$name" --title "update" \
    --bar import "$im_mean" 0 --bar "$((3 * k)) changes" "$ch_mean" 0 \
    --bar "none changed" "$no_mean" 0 \
    --bar "2 x flush (probe)" "$(awk -v f="$fl_mean" 'BEGIN { printf "%.3f", 2 * f }')" 2
}

# measure_update_scale N: peak RSS of an update of a tree of N small files,
# with 100 files changed, added and removed, and with nothing changed.
measure_update_scale() {
  local n=$1 name=scale-$1
  ensure_tree "$name" --files "$n" --min-size 1 --max-size 256 --files-per-dir 1000 --fanout 10
  local work=$bench_dir/update-$name
  echo
  echo "=== update: $n files, peak RSS"
  update_setup "$work" "$bench_dir/$name" 100
  local db=$work/work.sqlite3 rss_import rss_none rss_changed
  rss_import=$(peak_rss_kib bash -c "cd $(printf '%q' "$work/base") && $(printf '%q' "$cli") --quiet tree ../fresh.sqlite3" || true)
  cp "$work/tracked.sqlite3" "$db"
  rss_none=$(peak_rss_kib bash -c "cd $(printf '%q' "$work/base") && $(printf '%q' "$cli") update --quiet tree ../work.sqlite3" || true)
  cp "$work/tracked.sqlite3" "$db"
  rss_changed=$(peak_rss_kib bash -c "cd $(printf '%q' "$work/changed") && $(printf '%q' "$cli") update --quiet tree ../work.sqlite3" || true)
  local mib_import=$((${rss_import:-0} / 1024)) mib_none=$((${rss_none:-0} / 1024))
  local mib_changed=$((${rss_changed:-0} / 1024))
  printf '  peak RSS: import %s MiB, update-none %s MiB, update-changed %s MiB\n' \
    "$mib_import" "$mib_none" "$mib_changed"
  {
    echo
    echo "Peak RSS on $n files: import $mib_import MiB, update with nothing changed $mib_none MiB,"
    echo "update with 100 + 100 + 100 changes $mib_changed MiB."
    echo
    echo "- update peak RSS $mib_changed, $mib_none MiB <= 64: $(holds "$mib_changed" 64), $(holds "$mib_none" 64)"
  } >>"$results"
  rm -rf "$work"
}
