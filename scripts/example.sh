#!/usr/bin/env bash
# Installs what is needed, builds the engine (only the engine, not the tests
# or the desktop application), and shows what Quietframe is for: a memory card
# is approved, imported into the archive and copied to a backup drive, every
# copy proven, and the card is called safe to format; inserted again, it
# brings nothing new. Everything happens in a new folder under /tmp, with its
# own home and state folder: nothing of yours is read or changed.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
# Built as scripts/test.sh builds it, so that the tests reuse the engine.
bash scripts/build.sh quietframe-native
engine="$PWD/build/engine/quietframe-native"

# No backup drive lies in memory: where /tmp is a tmpfs the example lives in /var/tmp.
base=/tmp
if [ "$(stat -f -c %T /tmp)" = tmpfs ]; then base=/var/tmp; fi
example=$(mktemp -d "$base/quietframe-example.XXXXXX")
home="$example/home"            # the engine's home: its state folder is $home/.quietframe
volumes="$example/volumes"      # stands for /media/$USER: every folder in it is a mounted volume
card="$volumes/EOS_DIGITAL"     # a memory card
drive="$example/backup-drive"   # a backup drive
archive="$example/archive"      # the archive
mkdir -p "$home/.quietframe" "$card/DCIM/100CANON" "$drive"

# Three photos taken on 1 May 2024, and the first one again under another name.
for i in 1 2 3; do
  vips gaussnoise "$card/DCIM/100CANON/IMG_000$i.JPG" 320 240 --seed "$i"
  exiftool -q -overwrite_original "-DateTimeOriginal=2024:05:01 14:0$i:00" "$card/DCIM/100CANON/IMG_000$i.JPG"
done
cp "$card/DCIM/100CANON/IMG_0001.JPG" "$card/DCIM/100CANON/IMG_0004.JPG"

# The settings, as the application writes them: the archive, one backup drive,
# and a card counts as safe to format once every photo has 2 verified copies.
cat >"$home/.quietframe/config.json" <<EOF
{
  "archive": "$archive",
  "mirrors": [{"id": "backup-drive", "path": "$drive"}],
  "required_copies": 2
}
EOF

export HOME="$home" QUIETFRAME_VOLUMES="$volumes"
unset QUIETFRAME_STATE

echo
echo "== quietframe-native trust-drive --id backup-drive"
echo "   (takes the folder as the backup drive: here it lies on this computer's own disk,"
echo "    so only the user's word makes it the drive)"
"$engine" trust-drive --id backup-drive

echo
echo "== quietframe-native trust $card"
echo "   (approves the card; the import of its new photos follows)"
"$engine" trust "$card"

echo
echo "== quietframe-native status, in short"
status=$("$engine" status)
python3 - "$status" <<'PY'
import json, sys
s = json.loads(sys.argv[1])
p = s["protection"]
print(f"archive      {s['archive']}: {s['manifest']['files']} photos, {s['manifest']['bytes']} bytes")
print(f"protected    {p['fully_protected']} of {p['total']} photos have {p['required_copies']} verified copies")
for m in p["mirrors"]:
    state = "connected" if m["connected"] else "not connected"
    print(f"backup drive {m['id']} ({m['path']}): {state}, {m['verified_copies']} verified copies")
for c in s["mounted"]:
    print(f"card         {c['name']} ({c['path']}): " + ("approved" if c["trusted"] else "not approved"))
print(f"last run     {s['last_activity']}")
PY

echo
echo "== quietframe-native run   (the same card inserted again: nothing new)"
"$engine" run

echo
echo "== where everything went"
echo "   the card:         $card"
echo "   the archive:      $archive"
(cd "$archive" && find . -type f -not -path './.quietframe/*' | sort | sed 's|^\./|                       |')
echo "   the backup drive: $drive"
echo "   the state folder: $home/.quietframe (settings, manifest.db, quietframe.log, thumbs/)"
echo "   Remove it all with: rm -rf $example"
