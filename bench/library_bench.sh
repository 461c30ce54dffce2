#!/usr/bin/env bash
# Library benchmark: "library" (the first page of 500) and a filtered page
# (a tag, picks and a minimum rating) on generated manifests of 50,000 and
# 100,000 files, a tenth of them tagged, a fifth rated, some hidden and
# deleted. Prints the median wall time of several runs for each, the
# 100k / 50k ratio, and for reference the sqlite3 shell answering the same
# candidate query with its ORDER BY on the day folder in the same run.
#
#   bash bench/library_bench.sh [work-folder] [runs]
#
# Not part of CI. Needs the built engine (scripts/build.sh) and the sqlite3
# command-line shell (installed when missing).
set -euo pipefail
cd "$(dirname "$0")/.."
work=${1:-$(mktemp -d)}
runs=${2:-9}
source bench/bench_common.sh

# make_state DIR FILES: a state directory with settings and a manifest.
make_state() {
  local dir=$1 files=$2
  rm -rf "$dir"
  generated_library "$dir" "$files"
  sqlite3 "$dir/state/manifest.db" >/dev/null <<SQL
BEGIN;
INSERT INTO library_tags (quick_key, tag, added_at)
SELECT quick_key, CASE WHEN rowid % 20 = 0 THEN 'beach' ELSE 'family' END, '2024-06-02T00:00:00.000000'
FROM files WHERE rowid % 10 = 0;
INSERT INTO library_ratings (quick_key, rating, pick)
SELECT quick_key, 1 + (rowid / 5) % 5, CASE WHEN rowid % 3 = 0 THEN 1 END FROM files WHERE rowid % 5 = 0;
INSERT INTO library_marks (quick_key, hidden_at, deleted_at)
SELECT quick_key, CASE WHEN rowid % 200 = 0 THEN '2024-06-02T00:00:00.000000' END,
       CASE WHEN rowid % 200 = 100 THEN '2024-06-02T00:00:00.000000' END
FROM files WHERE rowid % 100 = 0;
COMMIT;
SQL
}

# The candidate rows of the first page, sorted by the day folder, in the
# sqlite3 shell.
shell_query() {
  sqlite3 "$1/state/manifest.db" "SELECT f.quick_key, f.src_name, f.size, f.imported_at, f.dest_path, m.deleted_at
    FROM files f LEFT JOIN library_marks m USING (quick_key)
    LEFT JOIN library_ratings r ON r.quick_key = f.quick_key
    WHERE f.dest_path IS NOT NULL AND (m.quick_key IS NULL OR m.hidden_at IS NULL AND m.deleted_at IS NULL)
    ORDER BY substr(f.dest_path, length(f.dest_path) - 26, 10) DESC, f.src_name, f.quick_key LIMIT 500"
}

echo "generating manifests in $work ..."
make_state "$work/50k" 50000
make_state "$work/100k" 100000
for size in 50k 100k; do
  dir=$work/$size
  first=$(median_ms "$engine" library --state "$dir/state")
  filtered=$(median_ms "$engine" library --state "$dir/state" --tag beach --pick picks --min-stars 2)
  shell=$(median_ms shell_query "$dir")
  echo "library, $size files: first page ${first} ms, filtered page ${filtered} ms, sqlite3 shell ${shell} ms (median of $runs)"
  eval "first_$size=$first filtered_$size=$filtered"
done
awk -v a="$first_50k" -v b="$first_100k" -v c="$filtered_50k" -v d="$filtered_100k" \
  'BEGIN { printf "ratio 100k / 50k: first page %.2f, filtered page %.2f\n", (a > 0 ? b / a : 0), (c > 0 ? d / c : 0) }'
