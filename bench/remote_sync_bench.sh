#!/usr/bin/env bash
# Remote sync benchmark: "remote sync --all" of about 1 GiB in files of 1 to
# 50 MiB to the fake object store of tests/fakes/s3, against 4 parallel
# `curl --aws-sigv4` uploads of the same files to the same store.
#
# The contenders run interleaved (bench/measure.py). Before every timed run
# the store is emptied, the engine's state put back to what it was before
# its first sync (nothing uploaded), and the archive's cached pages dropped,
# the same for every contender, so each reads the files from the device.
# curl is given each file's digest, computed before the rounds, as the
# engine takes it from its records. Reports medians, the pair ratios against
# curl, peak RSS and the load.
#
#   bash bench/remote_sync_bench.sh [-w work-folder] [-m total-MiB] [-r rounds] [NAME=ENGINE...]
#
# Not part of CI. Needs the built engine (scripts/build.sh), curl and the
# system's python3-botocore (scripts/setup.sh installs them).
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
work=$(mktemp -d) total_mib=1024 rounds=5
while getopts w:m:r: opt; do
  case $opt in
    w) work=$OPTARG ;; m) total_mib=$OPTARG ;; r) rounds=$OPTARG ;; *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
source bench/bench_common.sh
engines_from_args "$@"
python=/usr/bin/python3
mkdir -p "$work"
work=$(realpath "$work")
rm -rf "$work"/{card,archive,state,state-*,store,home,curl.list}
mkdir -p "$work"/{card,state,store,home}

# Files of 1..50 MiB (fixed seed) until the total is reached.
"$python" - "$work/card" "$total_mib" <<'PY'
import os, random, sys
folder, total = sys.argv[1], int(sys.argv[2]) << 20
rng = random.Random(42)
made, i = 0, 0
while made < total:
    size = min(rng.randint(1, 50) << 20, total - made)
    with open(os.path.join(folder, 'CLIP_%04d.MOV' % i), 'wb') as f:
        left = size
        while left:
            n = min(left, 4 << 20)
            f.write(os.urandom(n))
            left -= n
    made += size
    i += 1
print('%d files, %d MiB' % (i, made >> 20))
PY

echo '{"archive": "'"$work"'/archive"}' > "$work/state/config.json"
HOME=$work/home "$engine" run "$work/card" --archive "$work/archive" --db "$work/state/manifest.db" >/dev/null

# The store.
echo '{"region": "us-east-1", "buckets": ["photos"], "keys": {"AKIDBENCH": {"secret": "bench/secret"}}}' \
  > "$work/store.json"
"$python" "$src/tests/fakes/s3/fake_s3.py" --root "$work/store" --config "$work/store.json" \
  --port-file "$work/port" 2>"$work/store.err" &
store_pid=$!
trap 'kill $store_pid 2>/dev/null || true' EXIT
for _ in $(seq 200); do [ -s "$work/port" ] && break; sleep 0.1; done
endpoint=http://127.0.0.1:$(cat "$work/port")

printf 'AKIDBENCH\nbench/secret\n' | HOME=$work/home "$engine" remote add --remote bench \
  --bucket photos --region us-east-1 --endpoint "$endpoint" --path-style --prefix engine \
  --state "$work/state" >/dev/null

# The same files for curl, each with the same digest and checksum headers.
(cd "$work/archive" && find . -type f -name '*.MOV' -printf '%P\n' | sort |
  while read -r rel; do
    sha=$(sha256sum "$rel" | cut -d' ' -f1)
    printf '%s %s %s\n' "$rel" "$sha" "$(printf '%s' "${sha^^}" | basenc --base16 -d | base64)"
  done) > "$work/curl.list"
cat > "$work/curl.sh" <<SH
upload_one() {
  curl -sS -f --aws-sigv4 "aws:amz:us-east-1:s3" --user "AKIDBENCH:bench/secret" \\
    -H "x-amz-content-sha256: \$2" -H "x-amz-checksum-sha256: \$3" \\
    -T "$work/archive/\$1" "$endpoint/photos/curl/\$1" -o /dev/null
}
export -f upload_one
xargs -a "$work/curl.list" -P 4 -L 1 bash -c 'upload_one "\$@"' _
SH

# Run before every timed run: an empty store, every engine's state as
# before its first sync, the archive read from the device.
cat > "$work/before.sh" <<SH
set -e
rm -rf "$work"/store/objects "$work"/store/requests.jsonl
$(for name in "${engine_names[@]}"; do
    echo "rm -rf '$work/state-$name' && cp -a '$work/state' '$work/state-$name'"
  done)
sync --file-system "$work"
python3 '$src/bench/drop_cache.py' '$work/archive'
SH

machine_line
args=(--case curl -- bash "$work/curl.sh")
ratios=(--rounds "$rounds" --warm 0 --before "bash '$work/before.sh'")
for i in "${!engine_names[@]}"; do
  name=${engine_names[$i]}
  args+=(--case "$name" -- env HOME="$work/home" "${engine_paths[$i]}" remote sync --remote bench --all
         --state "$work/state-$name")
  ratios+=(--ratio "$name/curl")
done
"$python" "$measure" "${ratios[@]}" "${args[@]}"
