#!/usr/bin/env bash
# Library scrolling benchmark: libraries of 20,000 and 100,000 photos (a
# generated manifest, 40 photos a day, every photo with a 512-pixel
# thumbnail: 64 distinct JPEGs hard-linked under each quick key), shown by
# the application's library page on the offscreen platform at 1280 by 800 and
# scrolled from the top to the bottom at 60 steps a second, the engine
# answering each page as the grid asks for it. Prints, per run, every frame's
# time (those after a scroll step and the grid's thumbnail repaints apart)
# against the 16 ms of a 60 Hz frame, the repaints per 1/60 s interval, the
# main thread's time per page taken in, and the peak memory.
#
#   bash bench/library_scroll_bench.sh [-w WORK] [-r ROUNDS] [-s SIZES] [NAME=BENCH ...]
#
# SIZES defaults to "20000 100000", ROUNDS to 1. Several NAME=BENCH (built
# library-scroll-bench programs, e.g. before=/tmp/before/library-scroll-bench)
# are run interleaved, in an order rotated from round to round; without any,
# this tree's, named "bench". The scroll is the same in every run (no random
# input); what varies is when thumbnails arrive.
#
# Not part of CI. Needs the built engine and application (scripts/build.sh),
# the sqlite3 shell and ffmpeg (installed when missing).
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/bench_common.sh
work=$(mktemp -d) rounds=1 sizes="20000 100000"
while getopts w:r:s: opt; do
  case $opt in
    w) work=$OPTARG ;; r) rounds=$OPTARG ;; s) sizes=$OPTARG ;; *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
command -v ffmpeg >/dev/null || { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq ffmpeg >/dev/null; }
names=() benches=()
for spec in "$@"; do
  [[ $spec == *=* ]] || { echo "not NAME=PATH: $spec" >&2; exit 2; }
  [ -x "${spec#*=}" ] || { echo "not an executable: ${spec#*=}" >&2; exit 2; }
  names+=("${spec%%=*}") benches+=("$(realpath "${spec#*=}")")
done
if [ ${#names[@]} -eq 0 ]; then names=(bench) benches=("${LIBRARY_SCROLL_BENCH:-$PWD/build/app/library/library-scroll-bench}"); fi

sources=$work/thumb-sources
if [ ! -f "$sources/63.jpg" ]; then
  mkdir -p "$sources"
  for ((s = 0; s < 64; s++)); do
    ffmpeg -loglevel error -y -f lavfi -i "testsrc2=s=512x341:d=1" -vf "hue=h=$((s * 5))" -frames:v 1 "$sources/$s.jpg"
  done
fi

# library DIR PHOTOS: the library of PHOTOS photos, kept when already there.
library() {
  local dir=$1 photos=$2
  if [ "$(cat "$dir/generated" 2>/dev/null)" = "library $photos" ]; then return; fi
  rm -rf "$dir" && mkdir -p "$dir/state/thumbs"
  generated_library "$dir" "$photos"
  sqlite3 "$dir/state/manifest.db" >/dev/null <<SQL
BEGIN;
INSERT INTO library_ratings (quick_key, rating, pick)
SELECT quick_key, 1 + rowid % 5, CASE WHEN rowid % 3 = 0 THEN 1 WHEN rowid % 7 = 0 THEN -1 END
FROM files WHERE rowid % 4 = 0;
COMMIT;
SQL
  # Every photo's thumbnail where the engine looks for it (perl: no process a link).
  perl -e 'my ($n, $dir, $src) = @ARGV;
    for my $i (1 .. $n) { my $k = sprintf("%064x", $i); my $d = "$dir/state/thumbs/" . substr($k, 0, 2);
      mkdir $d; link("$src/" . ($i % 64) . ".jpg", "$d/$k.jpg") or die "link: $!" }' "$photos" "$dir" "$sources"
  echo "library $photos" > "$dir/generated"
}

for photos in $sizes; do
  dir=$work/scroll-$(label "$photos")
  echo "== $photos photos ($dir)"
  library "$dir" "$photos"
  for ((r = 0; r < rounds; r++)); do
    for ((i = 0; i < ${#names[@]}; i++)); do
      k=$(((i + r) % ${#names[@]}))
      echo "-- round $((r + 1)), ${names[$k]}; $(machine_line)"
      QT_QPA_PLATFORM=offscreen "${benches[$k]}" "$engine" "$dir/state"
    done
  done
done
