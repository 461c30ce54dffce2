#!/usr/bin/env bash
# Import benchmark: a generated card (by default 400 files of 1-20 MiB, about
# 4.4 GB, plus 2,000 small files) imported into an archive with one backup
# drive, against two baselines of the same work with standard tools, timed in
# the same round:
#  - plain: cp to both destinations, sync, then openssl dgst -sha256 of every
#    copy (read from the page cache);
#  - strict: what a verified import must do: cp to both destinations, hash
#    the source, sync, drop the caches, re-read and hash both copies.
# Each round starts from empty destinations with cold caches. Reports each
# round, the medians of the ratios, the importer's peak memory, and what a
# second import of the same card (everything known) reads per file.
#
#   bash bench/import_bench.sh [work-folder] [large-files] [small-files] [rounds]
#
# Not part of CI. Dropping the caches needs root (without it the figures
# flatter the baselines). Needs the built engine (scripts/build.sh), GNU time
# and strace.
set -euo pipefail
cd "$(dirname "$0")/.."
work=${1:-$(mktemp -d)}
large=${2:-400}
small=${3:-2000}
rounds=${4:-4}
engine=${QUIETFRAME_NATIVE:-$PWD/build/engine/quietframe-native}
for tool in /usr/bin/time strace; do
  command -v "$tool" >/dev/null || { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq time strace >/dev/null; }
done

card=$work/card
clean() { rm -rf "$work"/{base-archive,base-backup,archive,backup,manifest.db}; }
rm -rf "$card" "$work"/*.txt
clean
mkdir -p "$card/DCIM/100BENCH" "$card/DCIM/101BENCH"
echo "generating the card in $card ..."
RANDOM=7
for ((i = 0; i < large; i++)); do
  mib=$((1 + RANDOM % 20))
  head -c $((mib * 1048576)) /dev/urandom > "$card/DCIM/100BENCH/IMG_$((1000 + i)).JPG"
done
for ((i = 0; i < small; i++)); do
  head -c $((8192 + RANDOM % 65536)) /dev/urandom > "$card/DCIM/101BENCH/IMG_$((5000 + i)).JPG"
done
files=$((large + small))
bytes=$(du -sb "$card" | cut -f1)
echo "card: $files files, $bytes bytes"

drop_caches() { sync; echo 3 > /proc/sys/vm/drop_caches 2>/dev/null || true; }
seconds_since() { awk -v a="$(date +%s.%N)" -v b="$1" 'BEGIN {print a - b}'; }
hash_all() { find "$@" -type f -print0 | xargs -0 -n 256 openssl dgst -sha256 >/dev/null; }
copy_both() {
  mkdir -p "$work/base-archive" "$work/base-backup"
  cp -r "$card/." "$work/base-archive/"
  cp -r "$card/." "$work/base-backup/"
}
median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

: > "$work/rounds.txt"
for ((round = 1; round <= rounds; round++)); do
  clean
  drop_caches
  start=$(date +%s.%N)
  copy_both
  sync
  hash_all "$work/base-archive" "$work/base-backup"
  plain=$(seconds_since "$start")

  clean
  drop_caches
  start=$(date +%s.%N)
  copy_both
  hash_all "$card"
  sync
  echo 3 > /proc/sys/vm/drop_caches 2>/dev/null || true
  hash_all "$work/base-archive" "$work/base-backup"
  strict=$(seconds_since "$start")

  clean
  mkdir -p "$work/backup"
  drop_caches
  /usr/bin/time -f "%e %M" -o "$work/time.txt" \
    "$engine" run "$card" --archive "$work/archive" --db "$work/manifest.db" --mirror "backup:$work/backup" \
    > "$work/run.txt"
  read -r ours rss < "$work/time.txt"
  load=$(cut -d' ' -f1 /proc/loadavg)
  echo "$plain $strict $ours $rss $load" >> "$work/rounds.txt"
  printf 'round %d: plain %.2f s, strict %.2f s, importer %.2f s (%.2f x plain, %.2f x strict), peak RSS %d KiB, load %s\n' \
    "$round" "$plain" "$strict" "$ours" "$(awk -v a="$ours" -v b="$plain" 'BEGIN {print a / b}')" \
    "$(awk -v a="$ours" -v b="$strict" 'BEGIN {print a / b}')" "$rss" "$load"
done

drop_caches
strace -f -qq -e trace=read,pread64 -e signal=none -o "$work/strace.txt" \
  "$engine" run "$card" --archive "$work/archive" --db "$work/manifest.db" --mirror "backup:$work/backup" \
  > "$work/second.txt"
readbytes=$(awk -F'= ' '/= [0-9]+$/ {s += $NF} END {print s + 0}' "$work/strace.txt")

echo "first import (last round): $(cat "$work/run.txt")"
echo "second import: $(cat "$work/second.txt")"
printf 'median over %d rounds: importer %.2f x plain, %.2f x strict; plain %.2f s, strict %.2f s, importer %.2f s; peak RSS %d KiB (max)\n' \
  "$rounds" \
  "$(awk '{print $3 / $1}' "$work/rounds.txt" | median)" "$(awk '{print $3 / $2}' "$work/rounds.txt" | median)" \
  "$(awk '{print $1}' "$work/rounds.txt" | median)" "$(awk '{print $2}' "$work/rounds.txt" | median)" \
  "$(awk '{print $3}' "$work/rounds.txt" | median)" "$(awk 'm < $4 {m = $4} END {print m}' "$work/rounds.txt")"
printf 'second import read %d bytes: %d bytes per file (limit %d)\n' "$readbytes" $((readbytes / files)) $((4194304 + 65536))
