#!/usr/bin/env bash
# Starts the built application under Xvfb with a fixture state directory and
# the stand-in engine (answering "status" with a small status document), and
# writes window.png and panel.png into the folder given (default:
# build/screenshots). Needs Debian's xvfb package.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build}
out=$(realpath -m "${1:-$build/screenshots}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/home/.quietframe" "$work/bin" "$work/engine" "$out"
cp "$build/app/quietframe" "$work/bin/quietframe"
cp "$build/app/fake-engine" "$work/bin/quietframe-native"
cat > "$work/engine/status.json" <<JSON
{"manifest": {"files": 1240, "bytes": 9876543210}, "archive": "$work/home/Pictures/Quietframe",
 "auto_import": "known", "trusted_cards": [], "mounted": [], "importing": false}
JSON
printf 'file %s\n' "$work/engine/status.json" > "$work/engine/status.script"

HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_RUNTIME_DIR="$work" TMPDIR="$work" \
  QF_FAKE_ENGINE_DIR="$work/engine" QUIETFRAME_SCREENSHOTS="$out" \
  xvfb-run -a -s "-screen 0 1280x800x24" "$work/bin/quietframe"
echo "screenshots in $out"
