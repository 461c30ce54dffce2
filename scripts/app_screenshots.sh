#!/usr/bin/env bash
# Starts the built application under Xvfb with a fixture state directory and
# the stand-in engine (answering "status" with a small status document), and
# writes window.png and panel.png into the folder given (default:
# build/screenshots), then the same with the Devices section first into its
# "devices" folder. Needs Debian's xvfb package.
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
 "auto_import": "known", "importing": false,
 "trusted_cards": [{"uuid": "3A1F-0C22", "name": "EOS_DIGITAL"}], "trusted_cameras": ["Canon EOS R6"],
 "mounted": [{"path": "/media/me/EOS_DIGITAL", "name": "EOS_DIGITAL", "uuid": "3A1F-0C22", "trusted": true,
              "safety": {"safe": true, "copies": 2}}],
 "folders": [{"id": "downloads", "path": "~/Downloads", "connected": true, "seen": 214, "album": "Downloads"},
             {"id": "nas", "path": "/mnt/nas/photos", "connected": false}],
 "cloud": {"enabled": true, "authorized": true, "albums": ["Downloads", "Trips {date}"]}}
JSON
printf 'file %s\n' "$work/engine/status.json" > "$work/engine/status.script"

shoot() {
  HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_RUNTIME_DIR="$work" TMPDIR="$work" \
    QF_FAKE_ENGINE_DIR="$work/engine" QUIETFRAME_SCREENSHOTS="$1" \
    xvfb-run -a -s "-screen 0 1280x800x24" "$work/bin/quietframe"
}
shoot "$out"
mkdir -p "$out/devices" "$work/home/.config/Quietframe"
printf '[General]\nstartSection=devices\n' >> "$work/home/.config/Quietframe/Quietframe.conf"
shoot "$out/devices"
echo "screenshots in $out"
