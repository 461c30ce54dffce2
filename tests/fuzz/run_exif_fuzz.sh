#!/usr/bin/env bash
# Builds the EXIF reader's fuzz target (clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs it for a bounded time on a small seed
# corpus made here. Not part of CI.
#
#   tests/fuzz/run_exif_fuzz.sh [seconds]      (default 60)
#
# Everything goes to a fresh temporary folder (or $EXIF_FUZZ_DIR), printed at
# the start; a crash, hang or sanitizer report leaves its input there as
# crash-*, timeout-* or oom-* and makes the script exit non-zero.
set -euo pipefail

repo="$(cd "$(dirname "$0")/../.." && pwd)"
seconds="${1:-60}"
work="${EXIF_FUZZ_DIR:-$(mktemp -d "${TMPDIR:-/tmp}/exif-fuzz.XXXXXX")}"
mkdir -p "$work/seeds" "$work/corpus"
echo "exif fuzz: working in $work"

clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  -I"$repo" \
  "$repo/tests/fuzz/exif_fuzz.cpp" \
  "$repo/engine/core/exif.cpp" \
  "$repo/engine/core/local_time.cpp" \
  "$repo/engine/core/file_io.cpp" \
  -o "$work/exif_fuzz"

# Writes the bytes given as hex digits (blanks and line breaks ignored) to a file.
hexfile() {
  local out="$1" hex escaped=""
  hex="$(printf '%s' "$2" | tr -d ' \t\n')"
  local i
  for ((i = 0; i < ${#hex}; i += 2)); do escaped+="\\x${hex:i:2}"; done
  printf '%b' "$escaped" >"$out"
}

date_hex="323032343a30353a30312031343a30333a323200"  # "2024:05:01 14:03:22\0"
# IFD0 at 8 (Model, Exif IFD pointer -> 38); Exif IFD at 38 (ExposureTime,
# DateTimeOriginal ASCII x20 -> 68); the text at 68.
tiff_le="49492a00 08000000
  0200 1001 0200 04000000 58595a00 6987 0400 01000000 26000000 00000000
  0200 9a82 0500 01000000 00000000 0390 0200 14000000 44000000 00000000
  $date_hex"
tiff_be="4d4d002a 00000008
  0002 0110 0002 00000004 58595a00 8769 0004 00000001 00000026 00000000
  0002 829a 0005 00000001 00000000 9003 0002 00000014 00000044 00000000
  $date_hex"
app0="ffe0 0010 4a464946 00 0101 00 0001 0001 0000"
app1_le="ffe1 0060 457869660000 $tiff_le"
app1_be="ffe1 0060 457869660000 $tiff_be"
xmp="ffe1 0012 687474703a2f2f6e732e61646f6265 00"
sos="ffda 0008 01010000 3f00 1234 ffd9"

hexfile "$work/seeds/tiff_le" "$tiff_le"
hexfile "$work/seeds/tiff_be" "$tiff_be"
hexfile "$work/seeds/jpeg_le" "ffd8 $app0 $app1_le $sos"
hexfile "$work/seeds/jpeg_be_after_xmp" "ffd8 $xmp ffff $app1_be $sos"
hexfile "$work/seeds/jpeg_markers" "ffd8 ffd0 ff01 $app0 $sos"
hexfile "$work/seeds/raw_iiro" "4949524f 08000000"

"$work/exif_fuzz" \
  -max_total_time="$seconds" \
  -timeout=10 \
  -rss_limit_mb=2048 \
  -max_len=4096 \
  -artifact_prefix="$work/" \
  -print_final_stats=1 \
  "$work/corpus" "$work/seeds"
