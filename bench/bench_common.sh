# Shared by the benchmark scripts (sourced, not run): the engine's path, the
# sqlite3 shell, the interleaved measurement (bench/measure.py), and
# generated state directories written with SQL (no imports).

engine=${QUIETFRAME_NATIVE:-$PWD/build/engine/quietframe-native}
# This tree's engine, which brings generated states up to its schema.
tree_engine=$engine
measure=$PWD/bench/measure.py
command -v sqlite3 >/dev/null || { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq sqlite3 >/dev/null; }

# engines_from_args ARGS...: fills the arrays engine_names and engine_paths
# from "NAME=PATH" arguments (the engines a bench compares, e.g.
# before=/work/before/build/engine/quietframe-native); without any, the one
# engine of this tree, named "engine". Every path must be an executable.
engines_from_args() {
  engine_names=() engine_paths=()
  local spec
  for spec in "$@"; do
    [[ $spec == *=* ]] || { echo "not NAME=PATH: $spec" >&2; exit 2; }
    [ -x "${spec#*=}" ] || { echo "not an executable: ${spec#*=}" >&2; exit 2; }
    engine_names+=("${spec%%=*}") engine_paths+=("$(realpath "${spec#*=}")")
  done
  if [ ${#engine_names[@]} -eq 0 ]; then engine_names=(engine) engine_paths=("$engine"); fi
  engine=${engine_paths[0]}
}

# state_bench_options ARGS...: the options of the benches over generated
# states, -w work folder, -r rounds, -s sizes, and for those that read a
# previous release's states -p that release's engine; sets work, rounds,
# sizes and previous. The caller then drops them with: shift $((OPTIND - 1)).
# -d the spread of the photos' days (generated_state): "realistic" (the
# default) or "day-heavy".
state_bench_options() {
  work= rounds=7 sizes="100000 1000000" previous= spread=realistic
  local opt
  while getopts w:r:s:p:d: opt; do
    case $opt in
      w) work=$OPTARG ;; r) rounds=$OPTARG ;; s) sizes=$OPTARG ;; p) previous=$(realpath "$OPTARG") ;;
      d) spread=$OPTARG ;; *) exit 2 ;;
    esac
  done
  case $spread in realistic | day-heavy) ;; *) echo "not a spread: $spread" >&2; exit 2 ;; esac
  # A folder of its own only when none was given: one made and then
  # replaced by -w stayed behind, empty, in the temporary folder.
  [ -n "$work" ] || work=$(mktemp -d)
}

# card_bench_options ARGS...: the options of the benches over a generated
# card, -w work folder, -l large files, -s small files, -r rounds (the
# defaults are the caller's values of large, small and rounds); sets work,
# large, small and rounds. A bench that can put its card on an exFAT image
# sets exfat=0 before, and -x then sets exfat=1. The caller then drops them
# with: shift $((OPTIND - 1)).
card_bench_options() {
  work=
  local opt
  while getopts w:l:s:r:x opt; do
    case $opt in
      w) work=$OPTARG ;; l) large=$OPTARG ;; s) small=$OPTARG ;; r) rounds=$OPTARG ;;
      x) [ -n "${exfat:-}" ] || { echo "-x: this bench has no exFAT card" >&2; exit 2; }
         exfat=1 ;;
      *) exit 2 ;;
    esac
  done
}

# remove_on_exit NAME...: what the bench writes goes when it ends, also when
# it fails or is interrupted: first what undo_on_exit added (the last added
# first), then the work folder itself when the bench makes it (no -w), else
# only the NAMEs (globs allowed) it puts there. Neither removal crosses into
# a file system mounted below (one left mounted stays, with its folder).
remove_on_exit() {
  bench_outputs=("$@") made_work=
  if [ -z "$work" ]; then work=$(mktemp -d) made_work=1; fi
  trap remove_bench_outputs EXIT
  trap 'exit 130' INT TERM HUP
}
undo_steps=()
# undo_on_exit COMMAND: a shell command run when the bench ends, before its
# files go: an unmount, a loop device detached.
undo_on_exit() { undo_steps=("$1" "${undo_steps[@]}"); }
remove_bench_outputs() {
  local step name
  for step in "${undo_steps[@]}"; do eval "$step" || true; done
  if [ -n "$made_work" ]; then
    rm -rf --one-file-system "$work"
  else
    for name in "${bench_outputs[@]}"; do rm -rf --one-file-system "$work"/$name; done
  fi
}

# generate_card DIR SEED: a card in DIR (made anew) of `large` files of 1-20
# MiB in DCIM/100BENCH and `small` files of 8-72 KiB in DCIM/101BENCH, of
# random bytes, their sizes drawn with SEED; says what it made.
generate_card() {
  local dir=$1 seed=$2 i
  rm -rf "$dir" && mkdir -p "$dir/DCIM/100BENCH" "$dir/DCIM/101BENCH"
  echo "generating the card in $dir (sizes drawn with seed $seed) ..."
  RANDOM=$seed
  for ((i = 0; i < large; i++)); do
    head -c $(((1 + RANDOM % 20) * 1048576)) /dev/urandom > "$dir/DCIM/100BENCH/IMG_$((1000 + i)).JPG"
  done
  # One RANDOM gives 15 bits (at most 32,767): two make the 16 that the small
  # files' 64 KiB spread needs.
  for ((i = 0; i < small; i++)); do
    head -c $((8192 + ((RANDOM << 15) | RANDOM) % 65536)) /dev/urandom > "$dir/DCIM/101BENCH/IMG_$((5000 + i)).JPG"
  done
  echo "card: $((large + small)) files, $(du -sb "$dir" | cut -f1) bytes"
}

# machine_line: the load and the CPU count, for the head of a report.
machine_line() {
  echo "machine: $(nproc) CPUs, load $(cut -d' ' -f1-3 /proc/loadavg) (1, 5, 15 min), $(date -u '+%Y-%m-%d %H:%M UTC')"
}

# drop_triggers DB: removes every trigger of the database and the indexes on
# the engine's own SQL functions, so that bulk SQL below runs in the sqlite3
# shell without them; the engine's next open makes them again and builds the
# counts they keep (see upgraded_state).
drop_triggers() {
  sqlite3 "$1" "SELECT 'DROP TRIGGER \"' || name || '\";' FROM sqlite_master WHERE type = 'trigger'
                UNION ALL SELECT 'DROP INDEX \"' || name || '\";' FROM sqlite_master
                WHERE type = 'index' AND sql LIKE '%library_day(%'" |
    sqlite3 "$1"
}

# upgraded_state DIR: opens DIR's manifest once with the first engine
# compared (this tree's without any), so that what it keeps (indexes, counts)
# is built before any timed run.
upgraded_state() {
  "$engine" stats --db "$1/state/manifest.db" >/dev/null
}

# new_manifest DB [ENGINE]: an empty manifest with the schema of ENGINE (by
# default the engine's), its triggers dropped (see drop_triggers). DB is a
# state folder's "manifest.db": the engine makes one only there ("--db" names
# records that exist).
new_manifest() {
  "${2:-$engine}" stats --state "$(dirname "$1")" >/dev/null
  drop_triggers "$1"
}

# generated_library DIR FILES: a state directory with settings and a manifest
# of FILES imported photos, 40 a day from 2020-01-01, each with its archive
# copy recorded (the files themselves are not written).
generated_library() {
  local dir=$1 files=$2
  mkdir -p "$dir/state" "$dir/archive"
  printf '{"archive": "%s"}' "$dir/archive" > "$dir/state/config.json"
  new_manifest "$dir/state/manifest.db"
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
INSERT INTO copies (quick_key, dest_id, path, size, verified_at)
SELECT quick_key, 'archive', NULL, size, verified_at FROM files;
COMMIT;
SQL
  upgraded_state "$dir"
}

# generated_state DIR FILES: a state directory as a long-used installation
# has it, written with SQL in a minute or so even for a million files:
#  - settings with two backup drives (one taking only JPG), a remote with
#    stored keys, Google Photos sync on, a watched folder;
#  - FILES photos (every tenth a MOV), 40 a day from 2020-01-01, in
#    archive/YYYY/YYYY-MM-DD/ of their import day ($spread "realistic") or,
#    with $spread "day-heavy", of a day up to 96 days before it (each
#    import bringing the days of three months), with verified copies in the archive and, with
#    gaps, on both drives, the remote and Google Photos;
#  - sessions of 500 files, a tenth of the photos tagged ("family", half of
#    those "beach" instead), a fifth rated (a third of those picked), 1 in
#    200 hidden and 1 in 200 deleted, a fifth seen in the watched folder;
#  - about 5 MiB of engine log.
# A folder already holding the state of the same FILES (its "generated" file)
# is kept as it is, so that several benches and runs share it.
# generated_state DIR FILES PREVIOUS: the same state with the manifest of the
# release before this schema's versions (no user_version), made by that
# release's engine PREVIOUS: every copy row holds its own path and digest, as
# that engine wrote them, and PREVIOUS builds what it keeps.
generated_state() {
  local dir=$1 files=$2 previous=${3:-}
  local kind=state archive_path=NULL digest= maker=$engine
  if [ -n "$previous" ]; then kind=previous archive_path=dest_path digest=", sha256" maker=$previous; fi
  local shot=day
  if [ "${spread:-realistic}" = day-heavy ]; then shot="date(day, '-' || (i % 97) || ' days')"; fi
  if [ "$(cat "$dir/generated" 2>/dev/null)" = "$kind $files ${spread:-realistic}" ]; then return; fi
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
  awk 'BEGIN { for (i = 0; i < 60000; i++) {
         if (i % 50 == 0) printf "2024-06-01 10:%02d:%02d card EOS_DIGITAL: 12 new (3.1 GB), 0 skipped, 0 errors\n", i % 60, i % 60;
         else printf "2024-06-01 10:%02d:%02d copying /media/user/EOS_DIGITAL/DCIM/100CANON/IMG_%05d.JPG to the archive\n", i % 60, i % 60, i } }' \
    > "$dir/state/quietframe.log"
  local db=$dir/state/manifest.db
  new_manifest "$db" "$maker"
  sqlite3 "$db" >/dev/null <<SQL
PRAGMA journal_mode = OFF;
PRAGMA synchronous = OFF;
PRAGMA cache_size = -1000000;
BEGIN;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $files),
d(i, day, ext) AS (SELECT i, date('2020-01-01', '+' || (i / 40) || ' days'),
                          CASE WHEN i % 10 = 0 THEN 'MOV' ELSE 'JPG' END FROM n),
s(i, day, shot, ext) AS (SELECT i, day, $shot, ext FROM d)
INSERT INTO files (quick_key, sha256, size, src_name, dest_path, imported_at, verified_at, session_id)
SELECT printf('%064x', i), printf('%064x', i * 7919), 2000000 + i, printf('IMG_%06d.%s', i, ext),
       printf('$dir/archive/%s/%s/IMG_%06d.%s', substr(shot, 1, 4), shot, i, ext),
       day || 'T10:00:00.000000', day || 'T10:00:01.000000', 1 + i / 500
FROM s;
INSERT INTO copies (quick_key, dest_id, path, size, verified_at$digest)
SELECT quick_key, 'archive', $archive_path, size, verified_at$digest FROM files;
INSERT INTO copies (quick_key, dest_id, path, size, verified_at$digest)
SELECT quick_key, 'drive1', dest_path, size, verified_at$digest FROM files WHERE rowid % 20 <> 0;
INSERT INTO copies (quick_key, dest_id, path, size, verified_at$digest)
SELECT quick_key, 'drive2', dest_path, size, verified_at$digest FROM files WHERE rowid % 10 <> 0 AND rowid % 7 <> 0;
INSERT INTO copies (quick_key, dest_id, path, size, verified_at$digest)
SELECT quick_key, 'offsite', 'qf/' || src_name, size, verified_at$digest FROM files WHERE rowid % 3 <> 0;
INSERT INTO copies (quick_key, dest_id, path, size, verified_at$digest)
SELECT quick_key, 'gphotos', 'media-' || rowid, size, verified_at$digest FROM files WHERE rowid % 4 <> 0;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $files / 500 + 1)
INSERT INTO sessions (id, started_at, finished_at, kind, source, imported, skipped, errors, bytes, verified)
SELECT i, '2024-06-01T10:00:00.000000', '2024-06-01T10:30:00.000000', 'card', 'EOS_DIGITAL', 500, 0, 0, 1000000000, 500 FROM n;
INSERT INTO library_tags (quick_key, tag, added_at)
SELECT quick_key, CASE WHEN rowid % 20 = 0 THEN 'beach' ELSE 'family' END, '2024-06-02T00:00:00.000000'
FROM files WHERE rowid % 10 = 0;
INSERT INTO library_ratings (quick_key, rating, pick)
SELECT quick_key, 1 + (rowid / 5) % 5, CASE WHEN rowid % 3 = 0 THEN 1 END FROM files WHERE rowid % 5 = 0;
INSERT INTO library_marks (quick_key, hidden_at, deleted_at)
SELECT quick_key, CASE WHEN rowid % 200 = 0 THEN '2024-06-02T00:00:00.000000' END,
       CASE WHEN rowid % 200 = 100 THEN '2024-06-02T00:00:00.000000' END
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
  if [ -n "$previous" ]; then "$previous" stats --db "$db" >/dev/null; fi
  echo "$kind $files ${spread:-realistic}" > "$dir/generated"
}

# label FILES: a size as the benches name it (100000 is "100k", 1000000 "1M").
label() { awk -v n="$1" 'BEGIN { if (n >= 1000000 && n % 1000000 == 0) print n / 1000000 "M"; else if (n >= 1000 && n % 1000 == 0) print n / 1000 "k"; else print n }'; }

# generated_states WORK SIZES: generated_state of each size in WORK/LABEL,
# and an empty state folder WORK/empty for the engine's start-up.
generated_states() {
  local work=$1 files
  mkdir -p "$work"
  for files in $2; do
    echo "generating $files files in $work/$(label "$files") ..."
    generated_state "$work/$(label "$files")" "$files"
    upgraded_state "$work/$(label "$files")"
  done
  rm -rf "$work/empty" && mkdir -p "$work/empty"
}

# engine_states WORK SIZES: when the engines compared keep different schema
# versions (an engine refuses a later version's file), each engine after the
# first gets its own copy of every generated state, WORK/LABEL-NAME, brought
# up to its schema by its own open; state_of then names the copy an engine
# reads. Engines of one version share WORK/LABEL. Run after generated_states
# (made by the first engine: `engine`).
engine_states() {
  local work=$1 files i name path version first_version
  first_version=$(sqlite3 "$work/$(label "${2%% *}")/state/manifest.db" "PRAGMA user_version")
  own_state=()
  for i in "${!engine_names[@]}"; do
    name=${engine_names[$i]} path=${engine_paths[$i]}
    own_state[$i]=
    [ "$i" -eq 0 ] && continue
    version=$(tmp=$(mktemp -d) && "$path" stats --state "$tmp" >/dev/null && sqlite3 "$tmp/manifest.db" "PRAGMA user_version"; rm -rf "$tmp")
    [ "$version" = "$first_version" ] && continue
    own_state[$i]=-$name
    for files in $2; do
      local from=$work/$(label "$files") to=$work/$(label "$files")-$name
      if [ "$(cat "$to/generated" 2>/dev/null)" = "$(cat "$from/generated") $version" ]; then continue; fi
      echo "copying $from for $name (schema version $version) ..."
      rm -rf "$to" && cp -a "$from" "$to"
      "$path" stats --db "$to/state/manifest.db" >/dev/null
      echo "$(cat "$from/generated") $version" > "$to/generated"
    done
  done
}

# state_of INDEX FILES: the state folder engine INDEX reads for FILES files.
state_of() { echo "$work/$(label "$2")${own_state[$1]}"; }
