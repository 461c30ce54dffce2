#!/usr/bin/env bash
# Records backup benchmark: "records backup" to one backup drive on generated
# state directories (bench_common.sh's generated_state, 100,000 and, with
# -s, 1,000,000 files), set against what the same work costs with standard
# tools on the same manifest file: cp to a temporary file, sha256sum of it,
# cp to the drive folder and sync of that copy. Interleaved
# (bench/measure.py), three ways:
#  - written, cached: a meta row of the manifest changed before every run,
#    so that the engine writes a new copy to the drive every time;
#  - written, uncached: the same, with the cached pages of the state's and
#    the drive's files dropped before every run (after a sync);
#  - unchanged, cached and uncached: nothing changed between runs, so the
#    drive already holds the records and the engine writes nothing there.
# Reports the manifest's size, the medians, the pair ratios against the
# tools, peak RSS and the machine's load.
#
#   bash bench/records_backup_bench.sh [-w work-folder] [-r rounds] [-s "100000 1000000"]
#
# A work folder given with -w keeps the generated states for the next run
# (about 2 GB for a million files); the bench's own state folders, drive
# folders and copies are removed at the end either way, and a temporary work
# folder whole. Not part of CI. Needs the built engine (scripts/build.sh),
# python3, GNU time and the sqlite3 shell (installed when missing).
set -euo pipefail
cd "$(dirname "$0")/.."
work= rounds=5 sizes=100000
while getopts w:r:s: opt; do
  case $opt in
    w) work=$OPTARG ;; r) rounds=$OPTARG ;; s) sizes=$OPTARG ;; *) exit 2 ;;
  esac
done
source bench/bench_common.sh
if [ -z "$work" ]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
else
  trap 'rm -rf "$work"/records-*' EXIT
fi
generated_states "$work" "$sizes"
work=$(realpath "$work")

machine_line
for files in $sizes; do
  name=$(label "$files")
  bench=$work/records-$name
  rm -rf "$bench" && mkdir -p "$bench/state" "$bench/drive" "$bench/tools"
  # The generated manifest itself (a second name for the same file), in a
  # state folder whose settings name one drive and nothing else. The drive's
  # id is one no generated copy names: taking the drive checks the copies
  # recorded on it and drops those missing, which would empty the generated
  # state of its drive copies, one row at a time.
  ln "$work/$name/state/manifest.db" "$bench/state/manifest.db"
  printf '{"archive": "%s", "mirrors": [{"id": "records-drive", "path": "%s"}]}\n' \
    "$work/$name/archive" "$bench/drive" > "$bench/state/config.json"
  if "$engine" help trust-drive >/dev/null 2>&1; then
    "$engine" trust-drive --id records-drive --state "$bench/state" >/dev/null
  fi
  db=$bench/state/manifest.db
  "$engine" records backup --state "$bench/state" >/dev/null
  echo "$name files: manifest $(($(stat -c %s "$db") / 1048576)) MiB"

  engine_case=(--case snapshot -- "$engine" records backup --state "$bench/state")
  tools_case=(--case tools -- sh -c "cp '$db' '$bench/tools/copy.db' && sha256sum '$bench/tools/copy.db' >/dev/null \
&& cp '$bench/tools/copy.db' '$bench/drive/copy.db' && sync '$bench/drive/copy.db' \
&& rm '$bench/tools/copy.db' '$bench/drive/copy.db'")
  change="sqlite3 '$db' \"INSERT OR REPLACE INTO meta (key, value) VALUES ('bench_round', hex(randomblob(8)))\""
  drop="sync --file-system '$db'; python3 '$PWD/bench/drop_cache.py' '$bench' '$work/$name/state'"
  for way in "written, cached|$change" "written, uncached|$change; $drop" \
             "unchanged, cached|" "unchanged, uncached|$drop"; do
    echo "${way%%|*}:"
    before=()
    [ -n "${way#*|}" ] && before=(--before "${way#*|}")
    python3 "$measure" --rounds "$rounds" --warm 1 "${before[@]}" --ratio snapshot/tools \
      "${engine_case[@]}" "${tools_case[@]}"
  done
  sqlite3 "$db" "DELETE FROM meta WHERE key = 'bench_round'"
  rm -rf "$bench"
done
