#!/usr/bin/env bash
# Import benchmark: a generated card (by default 400 files of 1-20 MiB, about
# 4.4 GB, plus 2,000 small files of 8-72 KiB) imported into an archive with
# one backup drive, against two baselines doing the same work with standard
# tools:
#  - plain: cp to both destinations, flush the copies, then openssl dgst
#    -sha256 of every copy (read from the page cache);
#  - strict: what a verified import must do: cp to both destinations, hash
#    the source, flush the copies, drop their cached pages, re-read and hash
#    both copies from the device.
# The contenders run interleaved (bench/measure.py): before every timed run
# the destinations are emptied and the card's cached pages dropped, the same
# for every contender, so each one reads the card from the device. The
# baselines flush their copies with one `sync --file-system` of the work
# folder's file system (one call: cheaper than the importer's flush of each
# copy); only the bench's own files' cached pages are dropped (posix_fadvise
# DONTNEED), never the whole machine's. Reports medians, pair ratios against both
# baselines, peak RSS and the load, then what a second import of the same
# card (everything known) reads per file.
#
#   bash bench/import_bench.sh [-w work-folder] [-l large-files] [-s small-files] [-r rounds] [NAME=ENGINE...]
#
# Not part of CI. Needs the built engine (scripts/build.sh), python3 and
# strace.
set -euo pipefail
cd "$(dirname "$0")/.."
large=400 small=2000 rounds=5
source bench/bench_common.sh
card_bench_options "$@"
shift $((OPTIND - 1))
remove_on_exit card base-archive base-backup 'engine-*' home before.sh baseline.sh first.txt second.txt strace.txt
engines_from_args "$@"
command -v strace >/dev/null || { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq strace >/dev/null; }
mkdir -p "$work"
work=$(realpath "$work")
card=$work/card
drop=$PWD/bench/drop_cache.py

generate_card "$card" 7

# Run before every timed run: empty destinations, the card read from the device.
cat > "$work/before.sh" <<SH
set -e
rm -rf "$work"/base-archive "$work"/base-backup "$work"/engine-* "$work"/home
mkdir -p "$work"/base-archive "$work"/base-backup "$work"/home
$(for name in "${engine_names[@]}"; do echo "mkdir -p '$work/engine-$name/backup'"; done)
sync --file-system "$work"
python3 '$drop' '$card'
SH
cat > "$work/baseline.sh" <<SH
# baseline.sh plain|strict
set -e
hash_all() { find "\$@" -type f -print0 | xargs -0 -n 256 openssl dgst -sha256 >/dev/null; }
cp -r '$card/.' '$work/base-archive/'
cp -r '$card/.' '$work/base-backup/'
if [ "\$1" = strict ]; then hash_all '$card'; fi
sync --file-system '$work/base-archive'
if [ "\$1" = strict ]; then python3 '$drop' '$work/base-archive' '$work/base-backup'; fi
hash_all '$work/base-archive' '$work/base-backup'
SH

machine_line
args=(--case plain -- bash "$work/baseline.sh" plain --case strict -- bash "$work/baseline.sh" strict)
ratios=(--rounds "$rounds" --warm 0 --before "bash '$work/before.sh'")
for i in "${!engine_names[@]}"; do
  name=${engine_names[$i]} dir=$work/engine-${engine_names[$i]}
  args+=(--case "$name" -- env HOME="$work/home" "${engine_paths[$i]}" run "$card" --archive "$dir/archive"
         --db "$dir/manifest.db" --mirror "backup:$dir/backup")
  ratios+=(--ratio "$name/strict" --ratio "$name/plain")
done
python3 "$measure" "${ratios[@]}" "${args[@]}"

# A second import of the same card, after a first by the first engine.
dir=$work/engine-${engine_names[0]}
bash "$work/before.sh"
env HOME="$work/home" "$engine" run "$card" --archive "$dir/archive" --db "$dir/manifest.db" \
  --mirror "backup:$dir/backup" > "$work/first.txt"
python3 "$drop" "$card"
strace -f -qq -e trace=read,pread64 -e signal=none -o "$work/strace.txt" \
  env HOME="$work/home" "$engine" run "$card" --archive "$dir/archive" --db "$dir/manifest.db" \
  --mirror "backup:$dir/backup" > "$work/second.txt"
readbytes=$(awk -F'= ' '/= [0-9]+$/ {s += $NF} END {print s + 0}' "$work/strace.txt")
echo "first import: $(tail -1 "$work/first.txt")"
echo "second import: $(tail -1 "$work/second.txt")"
printf 'second import read %d bytes: %d bytes per file (limit %d)\n' "$readbytes" $((readbytes / (large + small))) $((4194304 + 65536))
