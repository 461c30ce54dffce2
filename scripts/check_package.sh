#!/usr/bin/env bash
# Builds the Debian package and checks it on a fresh Debian 12: installs it
# with apt into a new Debian 12 system made by debootstrap (as root, with the
# Debian mirror this machine uses), then runs scripts/check_installed.sh there
# on /usr: the engine's status, an import with its thumbnail, the application
# under Xvfb finding its engine, the desktop entry, icons and user guide.
# This machine's own system is not changed. The Debian 12 system is kept in
# build/debian12 for the next check (about 1 GB; remove it with
# `rm -rf build/debian12` when no check runs). The window's picture is left
# in build/package/window.png.
set -euo pipefail
cd "$(dirname "$0")/.."
deb=$(bash scripts/package.sh | tail -n 1)
root="$PWD/build/debian12"

apt-get install -y -qq --no-install-recommends debootstrap >/dev/null
mirror=$(sed -n 's|^URIs: *\(http[^ ]*/debian\)$|\1|p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -n 1)
mirror=${mirror:-http://deb.debian.org/debian}
if grep -q " $root/" /proc/mounts; then
  echo "$root still has file systems mounted below it; unmount them first" >&2
  exit 1
fi
if [ ! -x "$root/usr/bin/apt-get" ]; then
  rm -rf "$root"
  debootstrap --variant=minbase bookworm "$root" "$mirror" >build/debootstrap.log
fi

mounted=()
cleanup() {
  local i
  for (( i=${#mounted[@]}-1; i>=0; i-- )); do umount -l "${mounted[i]}" || true; done
}
trap cleanup EXIT
for m in proc sys dev dev/pts; do
  mkdir -p "$root/$m"
  case $m in
    proc) mount -t proc proc "$root/proc" ;;
    sys) mount -t sysfs sysfs "$root/sys" ;;
    *) mount --bind "/$m" "$root/$m" ;;
  esac
  mounted+=("$root/$m")
done

# A photo made here: the fresh system has no image tools.
vips gaussnoise "$root/tmp/check-photo.jpg" 320 240
cp "$deb" "$root/tmp/"
cp scripts/check_installed.sh "$root/tmp/"
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }
in_root apt-get update -qq
in_root apt-get remove -y -qq quietframe >/dev/null 2>&1 || true
echo "== apt install ./$(basename "$deb") on a fresh Debian 12"
in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "/tmp/$(basename "$deb")" >build/package/apt.log
in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends xvfb xauth >>build/package/apt.log
echo "== the installed package"
in_root env SCREENSHOT=/tmp/window.png bash /tmp/check_installed.sh /usr /tmp/check-photo.jpg
cp "$root/tmp/window.png" build/package/window.png
echo "picture of the window: build/package/window.png"
