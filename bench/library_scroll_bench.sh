#!/usr/bin/env bash
# Library scrolling benchmark: a library of 20,000 photos (a generated
# manifest over 500 days, every photo with a 512-pixel thumbnail: 64 distinct
# JPEGs hard-linked under each quick key), shown by the application's library
# page on the offscreen platform at 1280 by 800 and scrolled from the top to
# the bottom, the engine answering each page as the grid asks for it. Prints
# the paint time per frame (mean, median, 95th and 99th percentile, worst)
# against the 16 ms of a 60 Hz frame, and the peak memory against the
# thumbnail cache's budget plus 100 MiB.
#
#   bash bench/library_scroll_bench.sh [work-folder] [photos]
#
# Not part of CI. Needs the built engine and application (scripts/build.sh),
# the sqlite3 shell and ffmpeg (installed when missing).
set -euo pipefail
cd "$(dirname "$0")/.."
work=${1:-$(mktemp -d)}
photos=${2:-20000}
source bench/bench_common.sh
command -v ffmpeg >/dev/null || { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq ffmpeg >/dev/null; }
bench=${LIBRARY_SCROLL_BENCH:-$PWD/build/app/library/library-scroll-bench}

dir=$work/library
rm -rf "$dir" && mkdir -p "$dir/state/thumbs" "$dir/sources"
generated_library "$dir" "$photos"
sqlite3 "$dir/state/manifest.db" >/dev/null <<SQL
BEGIN;
INSERT INTO library_ratings (quick_key, rating, pick)
SELECT quick_key, 1 + rowid % 5, CASE WHEN rowid % 3 = 0 THEN 1 WHEN rowid % 7 = 0 THEN -1 END
FROM files WHERE rowid % 4 = 0;
COMMIT;
SQL

for ((s = 0; s < 64; s++)); do
  ffmpeg -loglevel error -f lavfi -i "testsrc2=s=512x341:d=1" -vf "hue=h=$((s * 5))" -frames:v 1 \
    "$dir/sources/$s.jpg"
done
# Every photo's thumbnail where the engine looks for it (perl: no process a link).
perl -e 'my ($n, $dir) = @ARGV;
  for my $i (1 .. $n) { my $k = sprintf("%064x", $i); my $d = "$dir/state/thumbs/" . substr($k, 0, 2);
    mkdir $d; link("$dir/sources/" . ($i % 64) . ".jpg", "$d/$k.jpg") or die "link: $!" }' "$photos" "$dir"

QT_QPA_PLATFORM=offscreen "$bench" "$engine" "$dir/state"
