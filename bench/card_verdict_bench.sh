#!/usr/bin/env bash
# Card verdict benchmark: a card of 20 photos (about 200 MB of new files each
# round) imported and judged by "run CARD", on an empty archive and on the
# generated states of 100,000 (and 1,000,000) files (bench_common.sh's
# generated_state), interleaved, three times: with the manifest in the page
# cache, with its cached pages dropped before every run, and as the first run
# of a day (cached, the record of the manifest's last whole check removed
# before every run, so that the check, once a day, is due). The card's pages
# are dropped before every run in every pass, so each run reads the card
# from the device. Each pass starts with one untimed run per state, which
# checks the whole manifest when due. Reports the medians, peak RSS and the
# medians of the ratios STATE / empty within each round, twice: to the
# verdict line ("SAFE TO FORMAT", what the user waits for) and to the end of
# the run (the steps after the verdict: the records, Recently Deleted, the
# staging, and in the first run of a day the whole check).
#
#   bash bench/card_verdict_bench.sh [-w work-folder] [-r rounds] [-s "100000 1000000"] [NAME=ENGINE]
#
# Each state's judging copy (WORK/verdict-LABEL) has its own settings: the
# archive only, one copy required, no drive, remote or cloud, so that the
# runs time the import and the verdict, not an upload; its manifest is a copy
# of the generated one, made once. Not part of CI. Needs python3.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/bench_common.sh
state_bench_options "$@"
shift $((OPTIND - 1))
engines_from_args "$@"
generated_states "$work" "$sizes"
work=$(realpath "$work")
drop=$PWD/bench/drop_cache.py

# verdict_state NAME [MANIFEST ARCHIVE]: WORK/verdict-NAME with the bench's
# settings and a copy of MANIFEST (none: an empty archive). Its archive is
# ARCHIVE, the folder the copied records name (without it, WORK/verdict-NAME/
# archive): elsewhere, every run would find the generated photos in Recently
# Deleted outside its archive and try them again, a cost no user has.
verdict_state() {
  local dir=$work/verdict-$1 archive=${3:-$work/verdict-$1/archive}
  archives+=("$archive")
  if [ -n "${2:-}" ] && [ "$(cat "$dir/copied" 2>/dev/null)" = "$2 $archive" ]; then return; fi
  rm -rf "$dir" && mkdir -p "$dir/state" "$archive"
  printf '{"archive": "%s", "required_copies": 1, "notify": false, "cloud_sync": false}' "$archive" \
    > "$dir/state/config.json"
  if [ -n "${2:-}" ]; then
    cp --reflink=auto "$2" "$dir/state/manifest.db"
    echo "$2 $archive" > "$dir/copied"
  fi
}
names=(empty) archives=()
verdict_state empty
for files in $sizes; do
  verdict_state "$(label "$files")" "$work/$(label "$files")/state/manifest.db" "$work/$(label "$files")/archive"
  names+=("$(label "$files")")
done

# Before every timed run: a card of 20 new photos (new bytes, so every run
# imports them), the archives emptied of earlier runs' photos, the card's
# pages dropped; with "uncached" the manifests' pages too.
cat > "$work/before.sh" <<SH
set -e
rm -rf '$work/volumes' && mkdir -p '$work/volumes/CARD/DCIM/100BENCH'
for i in \$(seq 1000 1019); do
  head -c \$((9 * 1048576 + RANDOM * 16)) /dev/urandom > '$work/volumes/CARD/DCIM/100BENCH/IMG_'\$i.JPG
done
$(for a in "${archives[@]}"; do echo "find '$a' -mindepth 1 -delete"; done)
sync --file-system '$work'
python3 '$drop' '$work/volumes'
if [ "\$1" = uncached ]; then
$(for n in "${names[@]}"; do echo "  python3 '$drop' '$work/verdict-$n/state'"; done)
fi
if [ "\$1" = first-of-day ]; then
$(for n in "${names[@]}"; do echo "  rm -f '$work/verdict-$n/state/manifest-check.json'"; done)
fi
SH

machine_line
for pass in cached uncached first-of-day; do
  echo "== manifest $pass"
  bash "$work/before.sh" "$pass"  # the card of the untimed runs
  args=() ratios=(--rounds "$rounds" --warm 1 --before "bash '$work/before.sh' $pass"
                  --until "SAFE TO FORMAT")
  for n in "${names[@]}"; do
    args+=(--case "$n" -- env QUIETFRAME_VOLUMES="$work/volumes" "$engine" run "$work/volumes/CARD"
           --state "$work/verdict-$n/state")
    [ "$n" = empty ] || ratios+=(--ratio "$n/empty")
  done
  python3 "$measure" "${ratios[@]}" "${args[@]}"
done
