#!/usr/bin/env bash
# Card delete benchmark: one generated card (by default 40 files of 1-20 MiB,
# about 420 MB, plus 400 small files of 8-72 KiB) imported by "run CARD"
# with "delete_from_card_after_import" off and on, against the standard
# tools reading the card once and twice. With delete on, every file the
# delete may take is read whole again from the card before the verdict, its
# cached pages dropped first, so the card is read twice: "twice / once" (one
# sha256sum of every card file, the card's pages dropped, and a second one,
# against the first alone) is the floor of "on / off".
#
# The contenders run interleaved (bench/measure.py). Before every timed run
# the card is put back as generated (a copy: the run with delete on empties
# it), each engine's archive and records are emptied, and the card's cached
# pages are dropped (bench/drop_cache.py: only the bench's own files, never
# the whole machine's), the same for every contender, so each one reads the
# card from the device. Reports medians, peak RSS and the ratios on / off
# per engine and twice / once.
#
#   bash bench/card_delete_bench.sh [-w work-folder] [-l large-files] [-s small-files] [-r rounds] [NAME=ENGINE...]
#
# Each engine's runs have their own settings: the archive only, one copy
# required, no drive, remote or cloud, so that they time the import, the
# verdict and the delete, not an upload. Not part of CI. Needs python3.
set -euo pipefail
cd "$(dirname "$0")/.."
large=40 small=400 rounds=5
source bench/bench_common.sh
card_bench_options "$@"
shift $((OPTIND - 1))
remove_on_exit generated-card volumes 'engine-*' before.sh reads.sh
engines_from_args "$@"
mkdir -p "$work"
work=$(realpath "$work")
master=$work/generated-card
card=$work/volumes/CARD
drop=$PWD/bench/drop_cache.py

generate_card "$master" 11
# A minute old, as photos on a card are.
find "$master" -type f -exec touch -d '-1 minute' {} +

# engine-NAME-MODE: the settings of one engine's runs with delete off or on.
for name in "${engine_names[@]}"; do
  for mode in off on; do
    delete=false
    [ "$mode" = on ] && delete=true
    dir=$work/engine-$name-$mode
    rm -rf "$dir" && mkdir -p "$dir/state" "$dir/archive"
    printf '{"archive": "%s", "required_copies": 1, "notify": false, "cloud_sync": false, "delete_from_card_after_import": %s}' \
      "$dir/archive" "$delete" > "$dir/state/config.json"
  done
done

# Before every timed run: the card as generated, every archive and record
# emptied, the card's pages dropped.
cat > "$work/before.sh" <<SH
set -e
rm -rf '$work/volumes' && mkdir -p '$work/volumes'
cp -a '$master' '$card'
for dir in '$work'/engine-*; do
  find "\$dir/archive" -mindepth 1 -delete
  find "\$dir/state" -mindepth 1 ! -name config.json -delete
done
sync --file-system '$work'
python3 '$drop' '$work/volumes'
SH
cat > "$work/reads.sh" <<SH
# reads.sh once|twice: sha256sum of every card file, and with "twice" the
# card's pages dropped and every file hashed again.
set -e
find '$card' -type f -print0 | xargs -0 -n 256 sha256sum >/dev/null
if [ "\$1" = twice ]; then
  python3 '$drop' '$card'
  find '$card' -type f -print0 | xargs -0 -n 256 sha256sum >/dev/null
fi
SH

machine_line
args=(--case once -- bash "$work/reads.sh" once --case twice -- bash "$work/reads.sh" twice)
ratios=(--rounds "$rounds" --warm 0 --before "bash '$work/before.sh'" --ratio twice/once)
for i in "${!engine_names[@]}"; do
  name=${engine_names[$i]}
  for mode in off on; do
    args+=(--case "$name-$mode" -- env QUIETFRAME_VOLUMES="$work/volumes" "${engine_paths[$i]}" run "$card"
           --state "$work/engine-$name-$mode/state")
  done
  ratios+=(--ratio "$name-on/$name-off" --ratio "$name-on/twice" --ratio "$name-off/once")
done
python3 "$measure" "${ratios[@]}" "${args[@]}"
