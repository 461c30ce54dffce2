#!/usr/bin/env bash
# Import benchmark: a generated card (by default 400 files of 1-20 MiB, about
# 2 GiB, plus 2,000 small files) imported into an archive with one backup
# drive, against the plain baseline of the same work with standard tools:
# cp to both destinations, sync, then openssl dgst -sha256 of every copy.
# Also measures the importer's peak memory, and what a second import of the
# same card (everything known) reads per file.
#
#   bash bench/import_bench.sh [work-folder] [large-files] [small-files]
#
# Not part of CI. Needs the built engine (scripts/build.sh), GNU time and strace.
set -euo pipefail
cd "$(dirname "$0")/.."
work=${1:-$(mktemp -d)}
large=${2:-400}
small=${3:-2000}
engine=$PWD/build/engine/quietframe-native
for tool in /usr/bin/time strace; do
  command -v "$tool" >/dev/null || { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq time strace >/dev/null; }
done

card=$work/card
rm -rf "$work"/{card,base-archive,base-backup,archive,backup,manifest.db,*.txt}
mkdir -p "$card/DCIM/100BENCH" "$card/DCIM/101BENCH" "$work/backup"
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

drop_caches
start=$(date +%s.%N)
mkdir -p "$work/base-archive" "$work/base-backup"
cp -r "$card/." "$work/base-archive/"
cp -r "$card/." "$work/base-backup/"
sync
find "$work/base-archive" "$work/base-backup" -type f -print0 | xargs -0 -n 256 openssl dgst -sha256 >/dev/null
base=$(awk -v a="$(date +%s.%N)" -v b="$start" 'BEGIN {print a - b}')

drop_caches
/usr/bin/time -f "%e %M" -o "$work/time.txt" \
  "$engine" run "$card" --archive "$work/archive" --db "$work/manifest.db" --mirror "backup:$work/backup" \
  > "$work/run.txt"
read -r ours rss < "$work/time.txt"

drop_caches
strace -f -qq -e trace=read,pread64 -e signal=none -o "$work/strace.txt" \
  "$engine" run "$card" --archive "$work/archive" --db "$work/manifest.db" --mirror "backup:$work/backup" \
  > "$work/second.txt"
readbytes=$(awk -F'= ' '/= [0-9]+$/ {s += $NF} END {print s + 0}' "$work/strace.txt")

echo "first import:  $(cat "$work/run.txt")"
echo "second import: $(cat "$work/second.txt")"
printf 'baseline (cp x2, sync, openssl sha256 of every copy): %.2f s\n' "$base"
printf 'importer: %.2f s, %.2f x the baseline, peak RSS %d KiB\n' "$ours" "$(awk -v a="$ours" -v b="$base" 'BEGIN {print a / b}')" "$rss"
printf 'second import read %d bytes: %d bytes per file (limit %d)\n' "$readbytes" $((readbytes / files)) $((4194304 + 65536))
