#!/usr/bin/env bash
# Installs what is needed, builds the engine (only the engine, not the tests
# or the desktop application), and imports a generated example card into an
# example archive with one backup drive.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
if [ ! -f build/build.ninja ]; then
  cmake -S . -B build -G Ninja >/dev/null
fi
cmake --build build --target quietframe-native -- -j"$(nproc)"
engine=build/engine/quietframe-native

example=$(mktemp -d)
trap 'rm -rf "$example"' EXIT
card="$example/card"
mkdir -p "$card/DCIM/100EXAMP" "$example/backup"
for i in 1 2 3; do
  vips gaussnoise "$card/DCIM/100EXAMP/IMG_000$i.JPG" 320 240 --seed "$i"
done
cp "$card/DCIM/100EXAMP/IMG_0001.JPG" "$card/DCIM/100EXAMP/IMG_0004.JPG"  # the same photo twice

echo "== import of $card"
"$engine" run "$card" --archive "$example/archive" --db "$example/manifest.db" \
  --mirror "backup:$example/backup"
echo "== again: nothing new"
"$engine" run "$card" --archive "$example/archive" --db "$example/manifest.db" \
  --mirror "backup:$example/backup"
echo "== the archive"
(cd "$example/archive" && find . -type f | sort)
echo "== the manifest"
"$engine" stats --db "$example/manifest.db"
