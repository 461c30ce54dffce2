#!/usr/bin/env bash
# Rebuild benchmark: an archive of photos as a card brings them (by default
# 40 files of 1-20 MiB and 400 of 8-72 KiB, about 440 MB: generate_card)
# recorded afresh by "rebuild --archive", every file read and hashed and the
# manifest written anew, against `cat` of the same files to /dev/null. Both
# read the archive from its device: before every timed run the archive's
# cached pages are dropped (bench/drop_cache.py, only the bench's own files)
# and each engine's records are removed.
#
#   bash bench/rebuild_bench.sh [-w work-folder] [-l large-files] [-s small-files] [-r rounds] [NAME=ENGINE...]
#
# Every engine given and cat run interleaved (bench/measure.py); reported
# with medians, pair ratios against cat, peak RSS and the machine's load.
# Not part of CI. Needs the built engine (scripts/build.sh) and python3.
set -euo pipefail
cd "$(dirname "$0")/.."
large=40 small=400 rounds=5
source bench/bench_common.sh
card_bench_options "$@"
shift $((OPTIND - 1))
remove_on_exit archive rebuilt
engines_from_args "$@"
mkdir -p "$work"
work=$(realpath "$work")
archive=$work/archive
rebuilt=$work/rebuilt

generate_card "$archive" 13
machine_line
before="sync --file-system '$archive'; rm -rf '$rebuilt' && mkdir -p '$rebuilt'; python3 '$PWD/bench/drop_cache.py' '$archive'"
ratios=(--rounds "$rounds" --warm 0 --before "$before")
args=(--case cat -- sh -c "find '$archive' -type f -name '*.JPG' -print0 | xargs -0 cat > /dev/null")
for i in "${!engine_names[@]}"; do
  name=${engine_names[$i]}
  args+=(--case "$name" -- "${engine_paths[$i]}" rebuild --archive "$archive" --db "$rebuilt/$name.db" --state "$rebuilt")
  ratios+=(--ratio "$name/cat")
done
python3 "$measure" "${ratios[@]}" "${args[@]}"
echo "(a rebuild at the read rate of cat has a ratio of 1.00)"
