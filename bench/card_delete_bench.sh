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
# Two kinds of card:
#  - by default a plain folder in the work folder: the reads come from the
#    work folder's file system once the files' pages are dropped;
#  - with -x an exFAT image in a tmpfs of its own, on a loop device, mounted
#    by exfat-fuse (a "fuseblk" mount, as exFAT cards are mounted here): the
#    reads go through the FUSE driver, which reads the loop device through
#    the device's own page cache, so dropping the card's pages means dropping
#    that device's too. The image sits in memory: what this mode adds to the
#    folder's figures is the driver's cost and the device cache's, not a
#    slow card's. Needs root, exfat-fuse, exfatprogs and losetup.
#
# The contenders run interleaved (bench/measure.py). Before every timed run
# the card is put back as generated (a copy: the run with delete on empties
# it; on exFAT onto a freshly made file system, mounted again afterwards),
# each engine's archive and records are emptied, and the card's cached
# pages are dropped (bench/drop_cache.py: only the bench's own files, never
# the whole machine's; on exFAT also the loop device's, blockdev
# --flushbufs), the same for every contender, so each one reads the card
# from the device. Reports medians, peak RSS and the ratios on / off per
# engine and twice / once.
#
#   bash bench/card_delete_bench.sh [-x] [-w work-folder] [-l large-files] [-s small-files] [-r rounds] [NAME=ENGINE...]
#
# Each engine's runs have their own settings: the archive only, one copy
# required, no drive, remote or cloud, so that they time the import, the
# verdict and the delete, not an upload. Not part of CI. Needs python3.
set -euo pipefail
cd "$(dirname "$0")/.."
large=40 small=400 rounds=5 exfat=0
source bench/bench_common.sh
card_bench_options "$@"
shift $((OPTIND - 1))
if [ "$exfat" = 1 ]; then
  [ "$(id -u)" -eq 0 ] || { echo "card_delete_bench: -x needs root (a tmpfs, a loop device, a mount)" >&2; exit 2; }
  for tool in mkfs.exfat mount.exfat-fuse losetup blockdev; do
    command -v "$tool" >/dev/null ||
      { echo "card_delete_bench: -x needs $tool (Debian packages exfatprogs, exfat-fuse, util-linux)" >&2; exit 2; }
  done
fi
remove_on_exit generated-card volumes exfat 'engine-*' before.sh reads.sh
engines_from_args "$@"
mkdir -p "$work"
work=$(realpath "$work")
master=$work/generated-card
card=$work/volumes/CARD
drop=$PWD/bench/drop_cache.py

generate_card "$master" 11
# A minute old, as photos on a card are.
find "$master" -type f -exec touch -d '-1 minute' {} +

# drop_card: the shell command that drops the card's cached pages.
drop_card="python3 '$drop' '$card'"
# restore_card: the shell command that puts the card back as generated.
restore_card="rm -rf '$work/volumes' && mkdir -p '$work/volumes' && cp -a '$master' '$card'"
if [ "$exfat" = 1 ]; then
  # The image: the card's bytes, a tenth more for the clusters' slack, and
  # room for the file system's own tables.
  mib=$(($(du -sb "$master" | cut -f1) * 11 / 10 / 1048576 + 64))
  rm -rf "$work/volumes" && mkdir -p "$work/exfat" "$card"
  mount -t tmpfs -o size=$((mib + 16))M bench-card "$work/exfat"
  # Lazily: the loop device may still hold the image a moment after it is
  # detached.
  undo_on_exit "umount --lazy '$work/exfat'"
  truncate -s "${mib}M" "$work/exfat/card.img"
  loop=$(losetup -f --show "$work/exfat/card.img")
  undo_on_exit "losetup -d '$loop'"
  undo_on_exit "! mountpoint -q '$card' || umount '$card'"
  echo "card: exFAT on $loop (${mib} MiB image in a tmpfs), mounted by exfat-fuse at $card"
  mount_card="mount.exfat-fuse '$loop' '$card' >/dev/null"
  restore_card="! mountpoint -q '$card' || umount '$card'
mkfs.exfat -L CARD '$loop' >/dev/null
$mount_card
cp -r --preserve=timestamps '$master/.' '$card/'
umount '$card'
$mount_card"
  drop_card+=" && blockdev --flushbufs '$loop'"
  bash -c "set -e; $restore_card"
  kind=$(findmnt -n -o FSTYPE "$card")
  [ "$kind" = fuseblk ] || { echo "card_delete_bench: the card is a $kind mount, not fuseblk" >&2; exit 1; }
fi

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
$restore_card
for dir in '$work'/engine-*; do
  find "\$dir/archive" -mindepth 1 -delete
  find "\$dir/state" -mindepth 1 ! -name config.json -delete
done
sync --file-system '$work'
$drop_card
SH
cat > "$work/reads.sh" <<SH
# reads.sh once|twice: sha256sum of every card file, and with "twice" the
# card's pages dropped and every file hashed again.
set -e
find '$card' -type f -print0 | xargs -0 -n 256 sha256sum >/dev/null
if [ "\$1" = twice ]; then
  $drop_card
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
