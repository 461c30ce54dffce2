#!/usr/bin/env bash
# Installs what is needed, builds, and runs the engine on a small example:
# the quick key of a generated file.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
example=$(mktemp -d)
trap 'rm -rf "$example"' EXIT
head -c 5000000 /dev/urandom > "$example/IMG_0001.JPG"
echo "quick key of a 5,000,000-byte file:"
build/engine/quietframe-native quickkey "$example/IMG_0001.JPG"
