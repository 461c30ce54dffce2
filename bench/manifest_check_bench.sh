#!/usr/bin/env bash
# Manifest check benchmark: SQLite's quick check ("PRAGMA quick_check"), which
# reads the whole manifest (the audit and the records backup run it), on
# generated manifests, each file with its archive copy and copies on two
# backup drives, one remote and Google Photos (a share of them still
# pending). Set against `cat` of the same file, interleaved (bench/measure.py),
# with the file's pages cached and after they were dropped from the cache;
# and for reference the whole "sync" command of the same state directory
# (open, protection count; no destination is set up, so nothing is copied).
# Reports the manifest's size, the medians, the pair ratios against cat,
# peak RSS and the machine's load.
#
#   bash bench/manifest_check_bench.sh [-w work-folder] [-r rounds] [-s "50000 100000"]
#
# A work folder given with -w keeps the generated states for the next run;
# without one, a temporary folder is made and removed at the end.
# Not part of CI. Needs the built engine (scripts/build.sh), the sqlite3
# command-line shell (installed when missing), GNU time and python3 (to drop
# the cached pages of the state's files only, without root).
set -euo pipefail
cd "$(dirname "$0")/.."
work= rounds=7 sizes="50000 100000"
while getopts w:r:s: opt; do
  case $opt in
    w) work=$OPTARG ;; r) rounds=$OPTARG ;; s) sizes=$OPTARG ;; *) exit 2 ;;
  esac
done
if [ -z "$work" ]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi
source bench/bench_common.sh
mkdir -p "$work"
work=$(realpath "$work")

# make_state DIR FILES: generated_library with copies at four more places,
# kept when DIR already holds it.
make_state() {
  local dir=$1 files=$2
  if [ "$(cat "$dir/generated" 2>/dev/null)" = "check $files" ]; then return; fi
  rm -rf "$dir"
  generated_library "$dir" "$files"
  drop_triggers "$dir/state/manifest.db"
  sqlite3 "$dir/state/manifest.db" >/dev/null <<SQL
PRAGMA journal_mode = OFF;
BEGIN;
INSERT INTO copies (quick_key, dest_id, path, size, verified_at)
SELECT quick_key, 'drive1', dest_path, size, verified_at FROM files WHERE rowid % 20 <> 0;
INSERT INTO copies (quick_key, dest_id, path, size, verified_at)
SELECT quick_key, 'drive2', dest_path, size, verified_at FROM files WHERE rowid % 10 <> 0;
INSERT INTO copies (quick_key, dest_id, path, size, verified_at)
SELECT quick_key, 'offsite', 's3://photos/qf/' || src_name, size, verified_at FROM files WHERE rowid % 3 <> 0;
INSERT INTO copies (quick_key, dest_id, path, size, verified_at)
SELECT quick_key, 'gphotos', 'gphotos:media-' || rowid, size, verified_at FROM files WHERE rowid % 4 <> 0;
COMMIT;
SQL
  upgraded_state "$dir"
  echo "check $files" > "$dir/generated"
}

machine_line
for size in $sizes; do
  dir=$work/check-$(label "$size")
  make_state "$dir" "$size"
  db=$dir/state/manifest.db
  echo "$(label "$size") files: manifest $(($(stat -c %s "$db") / 1048576)) MiB"
  # The check must answer "ok"; "sync" ends with 1 here ("nothing to sync"),
  # and only its time counts.
  cases=(--case quick-check -- sh -c "sqlite3 '$db' 'PRAGMA quick_check' | grep -qx ok"
         --case cat -- cat "$db"
         --case sync -- sh -c "'$engine' sync --state '$dir/state' >/dev/null 2>&1 || true")
  ratios=(--ratio quick-check/cat --ratio sync/cat)
  echo "cached:"
  python3 "$measure" --rounds "$rounds" "${ratios[@]}" "${cases[@]}"
  echo "uncached (the state's pages dropped before every run):"
  python3 "$measure" --rounds "$rounds" --warm 0 \
    --before "python3 '$PWD/bench/drop_cache.py' '$dir/state'" "${ratios[@]}" "${cases[@]}"
done
