#!/usr/bin/env bash
# Audit benchmark: an archive of 10,000 photos (random bytes, 100 KiB each by
# default) recorded by "rebuild --archive", then "audit" and "audit --full"
# through the state directory. The full audit's read rate is set against
# `cat` of the same files to /dev/null, each after the files' cached pages
# were dropped, in the same run.
#
#   bash bench/audit_bench.sh [work-folder] [files] [KiB per file]
#
# Not part of CI. Needs the built engine (scripts/build.sh) and python3 (to
# drop the cached pages of the archive's files only, without root).
set -euo pipefail
cd "$(dirname "$0")/.."
work=${1:-$(mktemp -d)}
files=${2:-10000}
kib=${3:-100}
engine=${QUIETFRAME_NATIVE:-$PWD/build/engine/quietframe-native}
archive=$work/archive
state=$work/state

# Drops the page cache of every file below the archive.
drop_cache() {
  sync
  python3 - "$archive" <<'PY'
import os, sys
for folder, _, names in os.walk(sys.argv[1]):
    for name in names:
        fd = os.open(os.path.join(folder, name), os.O_RDONLY)
        os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
        os.close(fd)
PY
}

# seconds CMD...: wall time of one run, in seconds with three decimals.
seconds() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null || true
  end=$(date +%s%N)
  awk -v ns=$((end - start)) 'BEGIN { printf "%.3f", ns / 1e9 }'
}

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

drop_cache
t_rebuild=$(seconds "$engine" rebuild --archive "$archive" --db "$state/manifest.db" --state "$state")
t_quick=$(seconds "$engine" audit --state "$state")
drop_cache
t_full=$(seconds "$engine" audit --full --state "$state")
drop_cache
t_cat=$(seconds sh -c "find '$archive' -type f -name '*.JPG' -print0 | xargs -0 cat > /dev/null")

"$engine" audit --state "$state" | sed -n 2,3p
echo "archive: $files files, $mb MiB"
echo "rebuild --archive:       ${t_rebuild} s"
echo "audit:                   ${t_quick} s"
echo "audit --full:            ${t_full} s"
echo "cat to /dev/null:        ${t_cat} s"
awk -v mb="$mb" -v full="$t_full" -v cat="$t_cat" 'BEGIN {
  printf "full audit read rate:    %.1f MiB/s\n", mb / full
  printf "cat read rate:           %.1f MiB/s\n", mb / cat
  printf "full audit / cat rate:   %.2f\n", (mb / full) / (mb / cat) }'
