#!/usr/bin/env bash
# Audit benchmark: an archive of 10,000 photos (random bytes, 100 KiB each by
# default) recorded by "rebuild --archive", then "audit" and "audit --full"
# through the state directory. The full audit's read rate is set against
# `cat` of the same files to /dev/null, each after the files' cached pages
# were dropped, in the same run.
#
#   bash bench/audit_bench.sh [-w work-folder] [-n files] [-k KiB per file] [-r rounds] [NAME=ENGINE...]
#
# Every engine given and cat run interleaved, each after the archive's pages
# were dropped; reported with medians, pair ratios against cat, peak RSS and
# the machine's load.
# Not part of CI. Needs the built engine (scripts/build.sh) and python3 (to
# drop the cached pages of the archive's files only, without root).
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d) files=10000 kib=100 rounds=5
while getopts w:n:k:r: opt; do
  case $opt in
    w) work=$OPTARG ;; n) files=$OPTARG ;; k) kib=$OPTARG ;; r) rounds=$OPTARG ;; *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
source bench/bench_common.sh
engines_from_args "$@"
mkdir -p "$work"
work=$(realpath "$work")
archive=$work/archive
state=$work/state

# Drops the page cache of every file below the archive (run by measure.py
# before every timed run).
cat > "$work/drop_cache.py" <<'PY'
import os, sys
for folder, _, names in os.walk(sys.argv[1]):
    for name in names:
        fd = os.open(os.path.join(folder, name), os.O_RDONLY)
        os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
        os.close(fd)
PY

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
printf '{"archive": "%s"}\n' "$archive" > "$state/config.json"
mb=$(awk -v n="$files" -v k="$kib" 'BEGIN { printf "%.1f", n * k / 1024 }')

"$engine" rebuild --archive "$archive" --db "$state/manifest.db" --state "$state" >/dev/null
"$engine" audit --state "$state" | sed -n 2,3p
echo "archive: $files files, $mb MiB"
machine_line
ratios=(--rounds "$rounds" --warm 0 --before "sync; python3 '$work/drop_cache.py' '$archive'")
args=(--case cat -- sh -c "find '$archive' -type f -name '*.JPG' -print0 | xargs -0 cat > /dev/null")
for i in "${!engine_names[@]}"; do
  name=${engine_names[$i]}
  args+=(--case "$name-full" -- "${engine_paths[$i]}" audit --full --state "$state")
  ratios+=(--ratio "$name-full/cat")
done
python3 "$measure" "${ratios[@]}" "${args[@]}"
echo "(a full audit at the read rate of cat has a ratio of 1.00; its rate is the"
echo " inverse of the ratio times cat's)"
