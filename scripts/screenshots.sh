#!/usr/bin/env bash
# Renders the window's general pages, the library page with a selection and
# its tag sheets, the tray panel and the introduction in every theme to PNG
# files, in a window of the size it first opens at, from the real engine's
# status of a fixture home folder: photos imported from a card, a connected
# and a missing backup drive, an offsite remote without keys, a mounted card,
# and a few days of history. Then the window as a user meets it in three
# states, with the same card mounted: a fresh installation ("fresh-*"), no
# engine to run ("no-engine-*"), a damaged settings file
# ("damaged-settings-*"), a mount agent that cannot be set up
# ("no-agent-*"), an action running ("busy-*"), the card's import ended by a
# kill ("import-killed-*"), the card's import deleting its files after
# proving their copies ("card-deleting-*") and ended there by a kill
# ("card-killed-deleting-*"), Sync Now ended by a kill ("sync-killed-*"), the
# start after the application closed during Sync Now ("sync-closed-*") and a
# sync whose records copy warned ("sync-warning-*"), a policy of 2 copies with the library alone
# ("policy-short-*") and there an import's line that called the card safe
# after the card was inserted again ("verdict-withdrawn-*"), the card taken
# out in the middle of its import ("card-away-*"), an import's line
# that calls its card safe while a second card is connected
# ("card-named-*"), and a last import whose errors are in the log
# ("log-errors-*"); the window's pages also at its smallest size ("*-min").
# Last, the library page after a hide the engine did and one it refused
# ("library-failures-*"). Text a picture shows cut is listed as "cut:".
#
#   scripts/screenshots.sh [BUILD_DIR] [OUT_DIR]
#
# BUILD_DIR defaults to build, OUT_DIR to build/screenshots (not committed).
# Fonts come from the DejaVu packages that scripts/setup.sh installs.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
out=${2:-$build/screenshots}
engine=$(realpath "$build/engine/quietframe-native")
shots=$(realpath "$build/app/page-screenshots")
[ -x "$engine" ] && [ -x "$shots" ] || { echo "build first: cmake --build $build" >&2; exit 1; }

home=$(mktemp -d)
fresh=$(mktemp -d)
damaged=$(mktemp -d)
short=$(mktemp -d)
single=$(mktemp -d)
closed=$(mktemp -d)
away=$(mktemp -d)
trap 'rm -rf "$home" "$fresh" "$damaged" "$short" "$single" "$closed" "$away"' EXIT
export HOME=$home
state=$home/.quietframe
# The engine takes every folder under $QUIETFRAME_VOLUMES for a mounted volume,
# so the card below shows as mounted, to the engine and to the pages.
export QUIETFRAME_VOLUMES=$home/media
card=$QUIETFRAME_VOLUMES/EOS_DIGITAL
mkdir -p "$state" "$card/DCIM/100CANON" "$home/drives/backup-a" "$home/Pictures" "$home/Downloads"

# A few small distinct photos, dated on different days.
colours=(orange teal crimson gold navy olive)
for i in "${!colours[@]}"; do
  f=$card/DCIM/100CANON/IMG_$((1000 + i)).JPG
  ffmpeg -loglevel error -f lavfi -i "color=c=${colours[$i]}:s=640x427" -frames:v 1 "$f"
  touch -d "2026-03-0$((i % 3 + 1)) 10:0$i:00" "$f"
done

cat >"$state/config.json" <<JSON
{
  "archive": "$home/Pictures/Quietframe",
  "mirrors": [
    {"id": "backup-a", "path": "$home/drives/backup-a"},
    {"id": "travel-ssd", "path": "$home/drives/travel-ssd", "required": false}
  ],
  "remotes": [{"id": "offsite", "bucket": "photos", "region": "eu-central-1"}],
  "folders": [{"id": "downloads", "path": "$home/Downloads", "album": "Downloads"}],
  "cloud_albums": ["Downloads", "Trips {date}"],
  "required_copies": 2
}
JSON

"$engine" run "$card" --archive "$home/Pictures/Quietframe" --db "$state/manifest.db" \
  --mirror "backup-a:$home/drives/backup-a" >/dev/null 2>&1 || true
"$engine" records backup >/dev/null 2>&1 || true
# The library: thumbnails, tags, ratings, a pick and a reject, a link to an album.
"$engine" thumbs --backfill >/dev/null 2>&1 || true
keys=$("$engine" library 2>/dev/null | grep -o '"key":"[0-9a-f]*"' | cut -d'"' -f4 || true)
if [ -n "$keys" ]; then
  head -3 <<<"$keys" | "$engine" tag add --tag beach --tag "summer holiday" --keys - >/dev/null 2>&1 || true
  sed -n 2p <<<"$keys" | "$engine" rate --stars 4 --keys - >/dev/null 2>&1 || true
  sed -n 3p <<<"$keys" | "$engine" pick --keys - >/dev/null 2>&1 || true
  sed -n 4p <<<"$keys" | "$engine" reject --keys - >/dev/null 2>&1 || true
  "$engine" tag link --tag beach --album "Beach days" >/dev/null 2>&1 || true
fi
"$engine" status >"$home/status.json" 2>/dev/null || true

QT_QPA_PLATFORM=offscreen "$shots" "$engine" "$home" "$out" "$card"

mkdir -p "$damaged/.quietframe"
printf '{"archive": "%s/Pictures/Quietframe", "mirrors": [' "$damaged" >"$damaged/.quietframe/config.json"
QT_QPA_PLATFORM=offscreen "$shots" --state fresh "$engine" "$fresh" "$out"
QT_QPA_PLATFORM=offscreen "$shots" --state no-engine "$fresh/no-such-folder/quietframe-native" "$fresh" "$out"
QT_QPA_PLATFORM=offscreen "$shots" --state damaged-settings "$engine" "$damaged" "$out"
QT_QPA_PLATFORM=offscreen "$shots" --state no-agent "$engine" "$fresh" "$out"
QT_QPA_PLATFORM=offscreen "$shots" --state busy "$engine" "$home" "$out"
QT_QPA_PLATFORM=offscreen "$shots" --state import-killed "$engine" "$home" "$out"
QT_QPA_PLATFORM=offscreen "$shots" --state card-deleting "$engine" "$home" "$out"
QT_QPA_PLATFORM=offscreen "$shots" --state card-killed-deleting "$engine" "$home" "$out"
QT_QPA_PLATFORM=offscreen "$shots" --state sync-killed "$engine" "$home" "$out"
QT_QPA_PLATFORM=offscreen "$shots" --state sync-warning "$engine" "$home" "$out"
# The card imported, then a backup drive that is plugged in (a folder under
# $QUIETFRAME_VOLUMES) added and taken as the drive; Sync Now is held once it
# has copied a photo, and the application closes.
drive=$QUIETFRAME_VOLUMES/Backup\ Disk/Photos
mkdir -p "$closed/.quietframe" "$drive"
printf '{"archive": "%s/Pictures/Quietframe"}' "$closed" >"$closed/.quietframe/config.json"
HOME=$closed "$engine" run "$card" >/dev/null 2>&1 || true
printf '{"archive": "%s/Pictures/Quietframe", "mirrors": [{"id": "backup-a", "path": "%s"}]}' "$closed" "$drive" \
  >"$closed/.quietframe/config.json"
HOME=$closed "$engine" trust-drive --id backup-a >/dev/null 2>&1 || true
QUIETFRAME_TEST_HOLD=sync-copied QT_QPA_PLATFORM=offscreen "$shots" --state sync-closed "$engine" "$closed" "$out"
rm -rf "$QUIETFRAME_VOLUMES/Backup Disk"
# The card imported where the policy asks for 2 copies and only the library
# holds one (a copy that counts alone there).
mkdir -p "$short/.quietframe"
printf '{"archive": "%s/Pictures/Quietframe", "required_copies": 2}' "$short" >"$short/.quietframe/config.json"
HOME=$short "$engine" run "$card" >/dev/null 2>&1 || true
QT_QPA_PLATFORM=offscreen "$shots" --state policy-short "$engine" "$short" "$out"
QT_QPA_PLATFORM=offscreen "$shots" --state verdict-withdrawn "$engine" "$short" "$out"
# The card, approved, taken out in the middle of its import (the run held
# after its first copy): its verdict, not safe, is named until a run judges
# the card again.
mkdir -p "$away/.quietframe"
printf '{"archive": "%s/Pictures/Quietframe", "required_copies": 1}' "$away" >"$away/.quietframe/config.json"
HOME=$away "$engine" trust --no-import "$card" >/dev/null 2>&1 || true
HOME=$away QUIETFRAME_TEST_HOLD=card-import-copied QUIETFRAME_TEST_RELEASE="$away/release" \
  "$engine" run "$card" >/dev/null 2>"$away/held.err" &
held=$!
for _ in $(seq 600); do grep -q "held at card-import-copied" "$away/held.err" && break; sleep 0.1; done
mv "$card" "$away/EOS_DIGITAL.out"
touch "$away/release"
wait "$held" || true
QT_QPA_PLATFORM=offscreen "$shots" --state card-away "$engine" "$away" "$out"
mv "$away/EOS_DIGITAL.out" "$card"
# The card imported where one copy is enough, and a second card, new, beside it.
mkdir -p "$single/.quietframe" "$QUIETFRAME_VOLUMES/NIKON_D850/DCIM/100NIKON"
cp "$card/DCIM/100CANON/IMG_1000.JPG" "$QUIETFRAME_VOLUMES/NIKON_D850/DCIM/100NIKON/DSC_0001.JPG"
printf '{"archive": "%s/Pictures/Quietframe", "required_copies": 1}' "$single" >"$single/.quietframe/config.json"
HOME=$single "$engine" trust "$card" >/dev/null 2>&1 || true
QT_QPA_PLATFORM=offscreen "$shots" --state card-named "$engine" "$single" "$out"
# The last import as a run that met unreadable photos leaves it: its errors
# counted, their names in the log.
printf '{"finished_at": %s, "kind": "card", "imported": 2, "skipped": 4, "errors": 3, "bytes": 4096}' \
  "$(date +%s)" >"$single/.quietframe/last_run.json"
QT_QPA_PLATFORM=offscreen "$shots" --state log-errors "$engine" "$single" "$out"
# The library after a hide the engine did, then one it refused: the records
# are read-only to an engine that file permissions hold (as root, one started
# without root's override of them).
bin=$home/bin
mkdir -p "$bin"
if [ "$(id -u)" = 0 ]; then
  printf '#!/bin/sh\nexec setpriv --bounding-set -dac_override,-dac_read_search "%s" "$@"\n' "$engine" >"$bin/quietframe-native"
else
  printf '#!/bin/sh\nexec "%s" "$@"\n' "$engine" >"$bin/quietframe-native"
fi
chmod 755 "$bin/quietframe-native"
QT_QPA_PLATFORM=offscreen "$shots" --state library-failures "$bin/quietframe-native" "$home" "$out"
echo "screenshots in $out"
