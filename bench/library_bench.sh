#!/usr/bin/env bash
# Library benchmark: "library" pages on generated state directories of
# 100,000 and 1,000,000 files (bench_common.sh's generated_state: a tenth of
# the photos tagged, a fifth rated, some hidden and deleted): the first, a
# middle and the last page of 500, a page filtered by tag, picks and stars,
# and the first pages of the hidden and Recently Deleted views; beside them
# "status" on an empty state (the engine's start-up) and the sqlite3 shell
# answering the first page's candidate query with its ORDER BY. Everything
# interleaved; reports medians, peak RSS, the medians of the pair ratios
# 1M / 100k of each page, of each page against the start-up and against the
# first page of its size, every engine against the first, and the machine's
# load.
#
#   bash bench/library_bench.sh [-w work-folder] [-r rounds] [-s "100000 1000000"] [NAME=ENGINE...]
#
# The work folder keeps the generated states for the next run (shared with
# status_bench.sh). Not part of CI. Needs python3 and the sqlite3 shell
# (installed when missing).
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/bench_common.sh
state_bench_options "$@"
shift $((OPTIND - 1))
engines_from_args "$@"
generated_states "$work" "$sizes"
work=$(realpath "$work")
engine_states "$work" "$sizes"

# The pages, as "NAME ARGS...": the middle and last offsets follow the size.
pages() {
  local files=$1 visible=$(($1 - $1 / 100))
  echo "first"
  echo "middle --offset $((visible / 2))"
  echo "last --offset $((visible - 500))"
  echo "filtered --tag beach --pick picks --min-stars 2"
  echo "hidden --view hidden"
  echo "deleted --view deleted"
}

machine_line
args=() ratios=(--rounds "$rounds")
set -- $sizes
first=${engine_names[0]} smallest=$(label "$1")
for i in "${!engine_names[@]}"; do
  name=${engine_names[$i]} path=${engine_paths[$i]}
  args+=(--case "$name-startup" -- "$path" status --state "$work/empty/state")
  for files in $sizes; do
    size=$(label "$files")
    while read -r page rest; do
      args+=(--case "$name-$page-$size" -- "$path" library --state "$(state_of "$i" "$files")/state" $rest)
      ratios+=(--ratio "$name-$page-$size/$name-startup")
      if [ "$size" != "$smallest" ]; then ratios+=(--ratio "$name-$page-$size/$name-$page-$smallest"); fi
      if [ "$name" != "$first" ]; then ratios+=(--ratio "$name-$page-$size/$first-$page-$size"); fi
      if [ "$page" != first ]; then ratios+=(--ratio "$name-$page-$size/$name-first-$size"); fi
    done < <(pages "$files")
  done
done
for files in $sizes; do
  size=$(label "$files")
  args+=(--case "sqlite3-first-$size" -- sqlite3 "$work/$size/state/manifest.db"
    "SELECT f.quick_key, f.src_name, f.size, f.imported_at, f.dest_path, m.deleted_at
     FROM files f LEFT JOIN library_marks m USING (quick_key)
     LEFT JOIN library_ratings r ON r.quick_key = f.quick_key
     WHERE f.dest_path IS NOT NULL AND (m.quick_key IS NULL OR m.hidden_at IS NULL AND m.deleted_at IS NULL)
     ORDER BY substr(f.dest_path, length(f.dest_path) - 26, 10) DESC, f.src_name, f.quick_key LIMIT 500")
  ratios+=(--ratio "$first-first-$size/sqlite3-first-$size")
done
python3 "$measure" "${ratios[@]}" "${args[@]}"
