#!/usr/bin/env bash
# Manifest check benchmark: SQLite's quick check ("PRAGMA quick_check"), which
# every run that gives verdicts or deletes runs before it starts, on generated
# manifests of 50,000 and 100,000 files, each file with its archive copy and
# copies on two backup drives, one remote and Google Photos (a share of them
# still pending). Prints the file's size and the median wall time of several
# checks in the sqlite3 shell, with the file's pages cached and after they
# were dropped from the cache, and for reference the whole "sync" command of
# the same state directory (open, check, protection count; no destination is
# set up, so nothing is copied).
#
#   bash bench/manifest_check_bench.sh [work-folder] [runs]
#
# Not part of CI. Needs the built engine (scripts/build.sh), the sqlite3
# command-line shell (installed when missing) and python3 (to drop the cached
# pages of the manifest file only, without root).
set -euo pipefail
cd "$(dirname "$0")/.."
work=${1:-$(mktemp -d)}
runs=${2:-7}
source bench/bench_common.sh

# make_state DIR FILES: generated_library with copies at four more places.
make_state() {
  local dir=$1 files=$2
  rm -rf "$dir"
  generated_library "$dir" "$files"
  drop_triggers "$dir/state/manifest.db"
  sqlite3 "$dir/state/manifest.db" >/dev/null <<SQL
PRAGMA journal_mode = OFF;
BEGIN;
INSERT INTO copies (quick_key, dest_id, path, sha256, size, verified_at)
SELECT quick_key, 'drive1', dest_path, sha256, size, verified_at FROM files WHERE rowid % 20 <> 0;
INSERT INTO copies (quick_key, dest_id, path, sha256, size, verified_at)
SELECT quick_key, 'drive2', dest_path, sha256, size, verified_at FROM files WHERE rowid % 10 <> 0;
INSERT INTO copies (quick_key, dest_id, path, sha256, size, verified_at)
SELECT quick_key, 'offsite', 's3://photos/qf/' || src_name, sha256, size, verified_at FROM files WHERE rowid % 3 <> 0;
INSERT INTO copies (quick_key, dest_id, path, sha256, size, verified_at)
SELECT quick_key, 'gphotos', 'gphotos:media-' || rowid, sha256, size, verified_at FROM files WHERE rowid % 4 <> 0;
COMMIT;
SQL
  upgraded_state "$dir"
}

# Drops the cached pages of one file.
drop_cache() {
  python3 - "$1" <<'PY'
import os, sys
fd = os.open(sys.argv[1], os.O_RDONLY)
os.fdatasync(fd)
os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
os.close(fd)
PY
}

quick_check() { sqlite3 "$1" 'PRAGMA quick_check' | grep -qx ok; }
cold_check() { drop_cache "$1" && quick_check "$1"; }
# "sync" ends with 1 here ("nothing to sync"); only its time counts.
whole_sync() { "$engine" sync --state "$1" || true; }

for size in 50000 100000; do
  dir=$work/$size
  make_state "$dir" "$size"
  db=$dir/state/manifest.db
  bytes=$(stat -c %s "$db")
  warm=$(median_ms quick_check "$db")
  cold=$(median_ms cold_check "$db")
  drop=$(median_ms drop_cache "$db")
  whole=$(median_ms whole_sync "$dir/state")
  echo "$size files: manifest $((bytes / 1048576)) MiB; quick check ${warm} ms cached," \
       "$((cold - drop)) ms uncached; whole sync command ${whole} ms (medians of $runs)"
done
