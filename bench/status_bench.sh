#!/usr/bin/env bash
# Status benchmark: "status" on generated manifests of 50,000 and 100,000
# files, each file with verified copies on two backup drives and one remote
# (a share of them still pending), Google Photos sync on, a few sessions,
# library marks and seen camera files, and a 5 MiB engine log. Prints the
# median wall time of several runs for each size and their ratio.
#
#   bash bench/status_bench.sh [work-folder] [runs]
#
# Not part of CI. Needs the built engine (scripts/build.sh) and the sqlite3
# command-line shell (installed when missing).
set -euo pipefail
cd "$(dirname "$0")/.."
work=${1:-$(mktemp -d)}
runs=${2:-7}
source bench/bench_common.sh

# make_state DIR FILES: a state directory with settings, keys, log and manifest.
make_state() {
  local dir=$1 files=$2
  rm -rf "$dir" && mkdir -p "$dir/state" "$dir/archive" "$dir/drive1"
  cat > "$dir/state/config.json" <<JSON
{"archive": "$dir/archive",
 "mirrors": [{"id": "drive1", "path": "$dir/drive1"},
             {"id": "drive2", "path": "$dir/drive2", "extensions": ["jpg"]}],
 "remotes": [{"id": "offsite", "bucket": "photos", "region": "eu-west-1", "prefix": "qf/"}],
 "required_copies": 2, "cloud_sync": true,
 "folders": [{"id": "phone", "path": "$dir/phone"}]}
JSON
  printf '{"offsite": {"access_key_id": "AKIDBENCH", "secret_access_key": "bench"}}' \
    > "$dir/state/s3-credentials.json"
  chmod 600 "$dir/state/s3-credentials.json"
  # About 5 MiB of log, import summaries among other lines.
  awk 'BEGIN { for (i = 0; i < 60000; i++) {
         if (i % 50 == 0) printf "2024-06-01 10:%02d:%02d card EOS_DIGITAL: 12 new (3.1 GB), 0 skipped, 0 errors\n", i % 60, i % 60;
         else printf "2024-06-01 10:%02d:%02d copying /media/user/EOS_DIGITAL/DCIM/100CANON/IMG_%05d.JPG to the archive\n", i % 60, i % 60, i } }' \
    > "$dir/state/quietframe.log"
  "$engine" stats --db "$dir/state/manifest.db" >/dev/null
  sqlite3 "$dir/state/manifest.db" >/dev/null <<SQL
PRAGMA journal_mode = OFF;
PRAGMA synchronous = OFF;
BEGIN;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $files)
INSERT INTO files (quick_key, sha256, size, src_name, dest_path, imported_at, verified_at, session_id)
SELECT printf('%064x', i), printf('%064x', i * 7919), 2000000 + i,
       printf('IMG_%06d.%s', i, CASE WHEN i % 10 = 0 THEN 'MOV' ELSE 'JPG' END),
       printf('$dir/archive/%s/IMG_%06d.%s', date('2020-01-01', '+' || (i / 40) || ' days'), i,
              CASE WHEN i % 10 = 0 THEN 'MOV' ELSE 'JPG' END),
       date('2020-01-01', '+' || (i / 40) || ' days') || 'T10:00:00.000000',
       date('2020-01-01', '+' || (i / 40) || ' days') || 'T10:00:01.000000', 1 + i / 500
FROM n;
INSERT INTO copies (quick_key, dest_id, path, sha256, size, verified_at)
SELECT quick_key, 'archive', dest_path, sha256, size, verified_at FROM files;
INSERT INTO copies (quick_key, dest_id, path, sha256, size, verified_at)
SELECT quick_key, 'drive1', dest_path, sha256, size, verified_at FROM files WHERE rowid % 20 <> 0;
INSERT INTO copies (quick_key, dest_id, path, sha256, size, verified_at)
SELECT quick_key, 'drive2', dest_path, sha256, size, verified_at FROM files WHERE rowid % 10 <> 0 AND rowid % 7 <> 0;
INSERT INTO copies (quick_key, dest_id, path, sha256, size, verified_at)
SELECT quick_key, 'offsite', 'qf/' || src_name, sha256, size, verified_at FROM files WHERE rowid % 3 <> 0;
INSERT INTO copies (quick_key, dest_id, path, sha256, size, verified_at)
SELECT quick_key, 'gphotos', 'media-' || rowid, sha256, size, verified_at FROM files WHERE rowid % 4 <> 0;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $files / 500 + 1)
INSERT INTO sessions (id, started_at, finished_at, kind, source, imported, skipped, errors, bytes, verified)
SELECT i, '2024-06-01T10:00:00.000000', '2024-06-01T10:30:00.000000', 'card', 'EOS_DIGITAL', 500, 0, 0, 1000000000, 500 FROM n;
INSERT INTO library_marks (quick_key, hidden_at, deleted_at)
SELECT quick_key, CASE WHEN rowid % 2 = 0 THEN '2024-06-02T00:00:00.000000' END,
       CASE WHEN rowid % 2 = 1 THEN '2024-06-02T00:00:00.000000' END
FROM files WHERE rowid % 100 = 0;
CREATE TABLE IF NOT EXISTS camera_files (camera TEXT NOT NULL, folder TEXT NOT NULL, name TEXT NOT NULL,
  size_kb INTEGER NOT NULL, seen_at TEXT NOT NULL, PRIMARY KEY (camera, folder, name, size_kb));
INSERT INTO camera_files SELECT 'folder:phone', 'DCIM', src_name, size / 1024, imported_at FROM files WHERE rowid % 5 = 0;
INSERT OR REPLACE INTO meta (key, value) VALUES
  ('remote_enabled_at_offsite', '2021-01-01T00:00:00.000000'),
  ('cloud_enabled_at', '2022-01-01T00:00:00.000000'),
  ('mirror_seen_drive2', '2024-05-01T00:00:00.000000');
COMMIT;
SQL
}

echo "generating manifests in $work ..."
make_state "$work/50k" 50000
make_state "$work/100k" 100000
t50=$(median_ms "$engine" status --state "$work/50k/state")
t100=$(median_ms "$engine" status --state "$work/100k/state")
echo "status, 50,000 files:  ${t50} ms (median of $runs)"
echo "status, 100,000 files: ${t100} ms (median of $runs)"
awk -v a="$t50" -v b="$t100" 'BEGIN { printf "ratio 100k / 50k: %.2f\n", (a > 0 ? b / a : 0) }'
