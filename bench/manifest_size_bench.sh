#!/usr/bin/env bash
# Manifest size benchmark: the bytes per photo of the generated states of
# 100,000 and 1,000,000 files (bench_common.sh's generated_state, brought up
# to this tree's schema), as the file is and compacted (a VACUUM INTO copy,
# removed afterwards), with the share of each table and index (SQLite's
# dbstat, on the compacted copy).
#
#   bash bench/manifest_size_bench.sh [-w work-folder] [-s "100000 1000000"] [-n objects]
#
# The work folder keeps the generated states for the next run (shared with
# status_bench.sh). Not part of CI. Needs the sqlite3 shell (installed when
# missing).
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/bench_common.sh
objects=12
args=()
while [ $# -gt 0 ]; do
  case $1 in
    -n) objects=$2; shift 2 ;;
    *) args+=("$1"); shift ;;
  esac
done
state_bench_options "${args[@]}"
generated_states "$work" "$sizes"
work=$(realpath "$work")

machine_line
for files in $sizes; do
  size=$(label "$files") db=$work/$(label "$files")/state/manifest.db
  compact=$(mktemp -u "$work/compact-XXXXXX.db")
  sqlite3 "$db" "VACUUM INTO '$compact'"
  echo "$size: $(stat -c %s "$db" | awk -v n="$files" '{ printf "%d", $1 / n }') B per photo as it is," \
       "$(stat -c %s "$compact" | awk -v n="$files" '{ printf "%d", $1 / n }') B compacted"
  sqlite3 -separator ' ' "$compact" \
    "SELECT printf('  %-36s %7.1f', name, sum(pgsize) * 1.0 / $files) FROM dbstat
     GROUP BY name ORDER BY sum(pgsize) DESC LIMIT $objects"
  rm -f "$compact"
done
