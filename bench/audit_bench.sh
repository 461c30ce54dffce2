#!/usr/bin/env bash
# Audit benchmark: an archive of 10,000 photos (random bytes, 100 KiB each by
# default) recorded by "rebuild --archive" and, unless -d 0, copied by "sync"
# to a backup drive on a device of its own (an ext4 image on a loop device,
# read without the image's own page cache), then "audit" and "audit --full"
# through the state directory. The full audit's read rate is set against
# `cat` of the same files to /dev/null, read the same way: one cat per
# device, the devices side by side, as the audit reads them. "rebuild
# --archive" (every archive file read and hashed, the manifest written anew)
# is set against `cat` of the archive alone.
#
#   bash bench/audit_bench.sh [-w work-folder] [-n files] [-k KiB per file] [-d drives 0|1] [-r rounds] [NAME=ENGINE...]
#
# Every engine given and cat run interleaved (bench/measure.py), each after
# the cached pages of the archive's and the drive's files were dropped (the
# same for every contender); reported with medians, pair ratios against cat,
# peak RSS and the machine's load.
# Not part of CI. Needs the built engine (scripts/build.sh), python3, and
# root for the drive's loop device.
set -euo pipefail
cd "$(dirname "$0")/.."
work= files=10000 kib=100 drives=1 rounds=5
while getopts w:n:k:d:r: opt; do
  case $opt in
    w) work=$OPTARG ;; n) files=$OPTARG ;; k) kib=$OPTARG ;; d) drives=$OPTARG ;; r) rounds=$OPTARG ;; *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
source bench/bench_common.sh
remove_on_exit archive state drive1 drive1.img rebuilt
engines_from_args "$@"
mkdir -p "$work"
work=$(realpath "$work")
archive=$work/archive
state=$work/state

echo "making $files files of $kib KiB in $archive ..."
rm -rf "$archive" "$state" && mkdir -p "$archive" "$state"
python3 - "$archive" "$files" "$kib" <<'PY'
import os, sys
root, files, kib = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
for i in range(files):
    day = os.path.join(root, "2024", "2024-%02d-%02d" % (1 + i // 2800, 1 + (i // 100) % 28))
    os.makedirs(day, exist_ok=True)
    with open(os.path.join(day, "IMG_%05d.JPG" % i), "wb") as f:
        f.write(os.urandom(kib * 1024))
PY
drive=$work/drive1
if [ "$drives" -gt 0 ]; then
  # The drive: an ext4 image on a loop device that reads past the image's
  # own page cache (direct I/O), so that dropping the drive's files' pages
  # sends their reads to the device.
  umount "$drive" 2>/dev/null || true
  rm -f "$work/drive1.img" && mkdir -p "$drive"
  truncate -s $((files * (kib + 8) / 1024 + 256))M "$work/drive1.img"
  mkfs.ext4 -q -F "$work/drive1.img"
  loop=$(losetup -f --show --direct-io=on "$work/drive1.img")
  undo_on_exit "losetup -d '$loop' 2>/dev/null"
  undo_on_exit "umount '$drive' 2>/dev/null"
  mount "$loop" "$drive"
  printf '{"archive": "%s", "mirrors": [{"id": "drive1", "path": "%s"}]}\n' "$archive" "$drive" > "$state/config.json"
else
  printf '{"archive": "%s"}\n' "$archive" > "$state/config.json"
fi
mb=$(awk -v n="$files" -v k="$kib" 'BEGIN { printf "%.1f", n * k / 1024 }')

"$engine" rebuild --archive "$archive" --db "$state/manifest.db" --state "$state" >/dev/null
if [ "$drives" -gt 0 ]; then
  "$engine" sync --archive "$archive" --db "$state/manifest.db" --mirror "drive1:$drive"
fi
"$engine" audit --state "$state" | sed -n 2,3p
echo "archive: $files files, $mb MiB; copies on $drives drive(s)"
machine_line
folders=("$archive")
[ "$drives" -gt 0 ] && folders+=("$drive")
# cat: one reader per device, side by side; fails if either fails.
before= reader= waits=true
for i in "${!folders[@]}"; do
  before+="sync --file-system '${folders[$i]}'; "
  reader+="find '${folders[$i]}' -type f -name '*.JPG' -print0 | xargs -0 cat > /dev/null & p$i=\$!; "
  waits+=" && wait \$p$i"
done
# Each rebuild writes a manifest of its own, removed before every run.
rebuilt=$work/rebuilt
before+="rm -rf '$rebuilt' && mkdir -p '$rebuilt'; "
ratios=(--rounds "$rounds" --warm 0 --before "${before}python3 '$PWD/bench/drop_cache.py' ${folders[*]}")
args=(--case cat -- sh -c "$reader$waits"
      --case cat-archive -- sh -c "find '$archive' -type f -name '*.JPG' -print0 | xargs -0 cat > /dev/null")
for i in "${!engine_names[@]}"; do
  name=${engine_names[$i]}
  args+=(--case "$name-full" -- "${engine_paths[$i]}" audit --full --state "$state"
         --case "$name-rebuild" -- "${engine_paths[$i]}" rebuild --archive "$archive"
                                   --db "$rebuilt/$name.db" --state "$rebuilt")
  ratios+=(--ratio "$name-full/cat" --ratio "$name-rebuild/cat-archive")
done
python3 "$measure" "${ratios[@]}" "${args[@]}"
echo "(a full audit or a rebuild at the read rate of cat has a ratio of 1.00; its"
echo " rate is the inverse of the ratio times cat's)"
