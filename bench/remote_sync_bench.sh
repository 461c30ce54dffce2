#!/usr/bin/env bash
# Remote sync benchmark: "remote sync --all" of about 1 GiB in files of 1 to
# 50 MiB to the fake object store of tests/fakes/s3, against 4 parallel
# `curl --aws-sigv4` uploads of the same files to the same store in the same
# run. Prints the wall time and peak resident memory of both and their ratios.
#
#   bash bench/remote_sync_bench.sh [work-folder] [total-MiB]
#
# Not part of CI. Needs the built engine (scripts/build.sh), curl and the
# system's python3-botocore (scripts/setup.sh installs them).
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
work=${1:-$(mktemp -d)}
total_mib=${2:-1024}
engine=${QUIETFRAME_NATIVE:-$PWD/build/engine/quietframe-native}
python=/usr/bin/python3
mkdir -p "$work"
rm -rf "$work"/{card,archive,state,store,home,curl.list}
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
  --state "$work/state"

# measure CMD...: wall seconds and the peak RSS (KiB) of the largest process it ran.
measure() {
  "$python" - "$@" <<'PY'
import resource, subprocess, sys, time
start = time.monotonic()
code = subprocess.call(sys.argv[1:], stdout=subprocess.DEVNULL)
wall = time.monotonic() - start
rss = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
print('%.2f %d %d' % (wall, rss, code))
PY
}

read -r engine_wall engine_rss engine_code < <(HOME=$work/home measure "$engine" remote sync \
  --remote bench --all --state "$work/state")

# The same files with curl, 4 uploads at once, each with the same digest and
# checksum headers. Digests are computed before the timed part, as the engine
# takes them from its records.
(cd "$work/archive" && find . -type f -name '*.MOV' -printf '%P\n' | sort |
  while read -r rel; do
    sha=$(sha256sum "$rel" | cut -d' ' -f1)
    printf '%s %s %s\n' "$rel" "$sha" "$(printf '%s' "${sha^^}" | basenc --base16 -d | base64)"
  done) > "$work/curl.list"
upload_one() {
  curl -sS -f --aws-sigv4 "aws:amz:us-east-1:s3" --user "AKIDBENCH:bench/secret" \
    -H "x-amz-content-sha256: $2" -H "x-amz-checksum-sha256: $3" \
    -T "$work/archive/$1" "$endpoint/photos/curl/$1" -o /dev/null
}
export -f upload_one
export work endpoint
read -r curl_wall curl_rss curl_code < <(measure xargs -a "$work/curl.list" -P 4 -L 1 \
  bash -c 'upload_one "$@"' _)

echo "engine remote sync: ${engine_wall} s, peak RSS ${engine_rss} KiB (exit ${engine_code})"
echo "curl x4:            ${curl_wall} s, peak RSS ${curl_rss} KiB (exit ${curl_code})"
"$python" -c "print('ratios engine/curl: wall %.2f, peak RSS %.2f' % ($engine_wall / $curl_wall, $engine_rss / $curl_rss))"
