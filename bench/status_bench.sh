#!/usr/bin/env bash
# Status benchmark: "status" on generated state directories of 100,000 and
# 1,000,000 files (bench_common.sh's generated_state: copies on two backup
# drives, a remote and Google Photos with a share still pending, sessions,
# tags, ratings, marks, files seen in a watched folder, a 5 MiB engine log)
# and on an empty one (the engine's start-up), each engine given, all
# interleaved. Reports the medians, peak RSS, the medians of the ratios
# 1M / 100k and 100k / empty of each engine, of every engine against the
# first at each size, and the machine's load.
# With -p PREVIOUS (the engine of the release before this schema's versions),
# each engine also reads the same states with that release's manifest
# (WORK/LABEL-previous, bench_common.sh's generated_state), as a user's
# first refresh after an update does, and the bench says whether any engine
# wrote into those files (it must not: their upgrade is the next run's).
#
#   bash bench/status_bench.sh [-w work-folder] [-r rounds] [-s "100000 1000000"] [-p PREVIOUS] [NAME=ENGINE...]
#
# e.g. bash bench/status_bench.sh -w /var/tmp/qf-bench before=../before/build/engine/quietframe-native \
#        after=build/engine/quietframe-native
# The work folder keeps the generated states for the next run (about 2 GB
# for a million files). Not part of CI. Needs python3 and the sqlite3 shell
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
if [ -n "$previous" ]; then
  for files in $sizes; do
    echo "generating $files files with the previous release's manifest in $work/$(label "$files")-previous ..."
    generated_state "$work/$(label "$files")-previous" "$files" "$previous"
    sha256sum "$work/$(label "$files")-previous/state/manifest.db" > "$work/$(label "$files")-previous.sum"
  done
fi

machine_line
args=() ratios=(--rounds "$rounds")
set -- $sizes
first=${engine_names[0]}
for i in "${!engine_names[@]}"; do
  name=${engine_names[$i]} path=${engine_paths[$i]}
  args+=(--case "$name-empty" -- "$path" status --state "$work/empty/state")
  for files in $sizes; do
    args+=(--case "$name-$(label "$files")" -- "$path" status --state "$(state_of "$i" "$files")/state")
    if [ -n "$previous" ]; then
      args+=(--case "$name-$(label "$files")-previous" -- "$path" status
             --state "$work/$(label "$files")-previous/state")
      ratios+=(--ratio "$name-$(label "$files")-previous/$name-$(label "$files")")
    fi
  done
  smallest=$(label "$1")
  ratios+=(--ratio "$name-$smallest/$name-empty")
  for files in "${@:2}"; do
    ratios+=(--ratio "$name-$(label "$files")/$name-$smallest" --ratio "$name-$(label "$files")/$name-empty")
  done
  if [ "$name" != "$first" ]; then
    for files in $sizes; do ratios+=(--ratio "$name-$(label "$files")/$first-$(label "$files")"); done
  fi
done
python3 "$measure" "${ratios[@]}" "${args[@]}"
if [ -n "$previous" ]; then
  for files in $sizes; do
    if sha256sum --quiet -c "$work/$(label "$files")-previous.sum"; then
      echo "the previous release's manifest of $(label "$files") is unchanged"
    else
      echo "the previous release's manifest of $(label "$files") was written to"
    fi
  done
fi
