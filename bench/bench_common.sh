# Shared by the benchmark scripts (sourced, not run): the engine's path, the
# sqlite3 shell, the median of several timed runs, and a generated library.

engine=${QUIETFRAME_NATIVE:-$PWD/build/engine/quietframe-native}
command -v sqlite3 >/dev/null || { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq sqlite3 >/dev/null; }

# median_ms CMD...: the median wall time of $runs runs of CMD, in
# milliseconds, after one run that warms the page cache.
median_ms() {
  local times=()
  "$@" >/dev/null
  for ((r = 0; r < runs; r++)); do
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null
    end=$(date +%s%N)
    times+=($(((end - start) / 1000000)))
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n "$((runs / 2 + 1))p"
}

# generated_library DIR FILES: a state directory with settings and a manifest
# of FILES imported photos, 40 a day from 2020-01-01, each with its archive
# copy recorded (the files themselves are not written).
generated_library() {
  local dir=$1 files=$2
  mkdir -p "$dir/state" "$dir/archive"
  printf '{"archive": "%s"}' "$dir/archive" > "$dir/state/config.json"
  "$engine" stats --db "$dir/state/manifest.db" >/dev/null
  sqlite3 "$dir/state/manifest.db" >/dev/null <<SQL
PRAGMA journal_mode = OFF;
PRAGMA synchronous = OFF;
BEGIN;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $files)
INSERT INTO files (quick_key, sha256, size, src_name, dest_path, imported_at, verified_at)
SELECT printf('%064x', i), printf('%064x', i * 7919), 2000000 + i, printf('IMG_%06d.JPG', i),
       printf('$dir/archive/%s/%s/IMG_%06d.JPG', substr(date('2020-01-01', '+' || (i / 40) || ' days'), 1, 4),
              date('2020-01-01', '+' || (i / 40) || ' days'), i),
       date('2020-01-01', '+' || (i / 40) || ' days') || 'T10:00:00.000000',
       date('2020-01-01', '+' || (i / 40) || ' days') || 'T10:00:01.000000'
FROM n;
INSERT INTO copies (quick_key, dest_id, path, sha256, size, verified_at)
SELECT quick_key, 'archive', dest_path, sha256, size, verified_at FROM files;
COMMIT;
SQL
}
