#!/usr/bin/env bash
# Builds the Debian package and checks it as a packager and a new user would
# meet it (as root; this machine's own system gains only debootstrap and
# lintian):
#   - lintian finds no error and no warning, and no hardening flag missing;
#   - it depends on Qt's platform plugins, and no maintainer script of it
#     calls ldconfig;
#   - `apt-get install --no-install-recommends` puts it into a fresh Debian
#     12 made by debootstrap, with the Debian mirror this machine uses, and
#     there scripts/check_installed.sh checks it on /usr: the engine's help
#     and status, an import with its thumbnail, the application under Xvfb
#     finding its engine, the desktop entry, icons, guide, manual pages,
#     copyright and changelog;
#   - the package builds without a compiler warning (QF_WERROR);
#   - after the application ran once for a user of that system and the
#     package was purged, nothing of it is left in /usr, /etc and /var, and
#     nothing starts a removed program: no unit of it is left to systemd's
#     user manager (at most the user's link to a unit that is gone) and
#     systemd's reading of the login items skips its entry by TryExec=.
#     There is no running user manager in a chroot: the units are checked
#     as systemctl and systemd-analyze read them without one, and the login
#     item as systemd-xdg-autostart-generator reads it for a session.
# Every check starts from the same untouched Debian 12, kept in
# build/debian12-base (about 300 MB; a copy of it, build/debian12, is the
# system of one check). Remove both with `rm -rf build/debian12*` when no
# check runs. The window's picture is left in build/package/window.png.
set -euo pipefail
cd "$(dirname "$0")/.."
deb=$(QF_WERROR=ON bash scripts/package.sh | tail -n 1)
base="$PWD/build/debian12-base"
root="$PWD/build/debian12"

export DEBIAN_FRONTEND=noninteractive
apt-get install -y -qq -o Acquire::Retries=3 --no-install-recommends debootstrap lintian >/dev/null

echo "== lintian $(basename "$deb")"
lintian --info --display-info --fail-on error,warning "$deb" 2>&1 | tee build/package/lintian.txt
# The hardening tags are only information to lintian; here each one fails,
# but for the preview module's fortified functions: its only calls that
# could be fortified (fread, memcpy) have sizes known only at run time, so
# the flags leave them as they are (lintian's own words on this tag).
if grep "hardening-" build/package/lintian.txt |
  grep -vF "hardening-no-fortify-functions [usr/lib/x86_64-linux-gnu/quietframe/quietframe-previews.so]"; then
  echo "FAIL  a program lacks Debian's hardening flags (lintian above)"
  exit 1
fi
echo "== its dependencies and maintainer scripts"
dpkg-deb --field "$deb" Depends
if ! dpkg-deb --field "$deb" Depends | tr ',' '\n' | grep -qx ' *qt6-qpa-plugins.*'; then
  echo "FAIL  qt6-qpa-plugins is not among its dependencies"
  exit 1
fi
control=$(mktemp -d /tmp/quietframe-control.XXXXXX)
dpkg-deb --control "$deb" "$control"
if grep -rl ldconfig "$control"; then
  rm -rf "$control"
  echo "FAIL  a maintainer script calls ldconfig for the private preview module"
  exit 1
fi
rm -rf "$control"

# The processes and mounts of the Debian 12 system of one check.
mounted=()
stop_system() {
  local i pid signal found
  # What runs in it: every process whose root is the system's folder.
  for signal in TERM KILL ""; do
    found=()
    for pid in /proc/[0-9]*; do
      [ "$(readlink "$pid/root" 2>/dev/null)" = "$root" ] && found+=("${pid#/proc/}")
    done
    [ ${#found[@]} = 0 ] && break
    if [ -z "$signal" ]; then
      echo "processes in $root would not end: ${found[*]}" >&2
      return 1
    fi
    kill -s "$signal" "${found[@]}" 2>/dev/null || true
    sleep 1
  done
  for (( i=${#mounted[@]}-1; i>=0; i-- )); do umount "${mounted[i]}" || umount -l "${mounted[i]}"; done
  mounted=()
}
trap stop_system EXIT

mirror=$(sed -n 's|^URIs: *\(http[^ ]*/debian\)$|\1|p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -n 1)
mirror=${mirror:-http://deb.debian.org/debian}
for dir in "$base" "$root"; do
  if grep -q " $dir/" /proc/mounts; then
    echo "$dir still has file systems mounted below it; unmount them first" >&2
    exit 1
  fi
done
# A download the mirror dropped is tried again, twice, before the check fails.
for try in 1 2 3; do
  [ -x "$base/usr/bin/apt-get" ] && break
  rm -rf "$base"
  if ! debootstrap --variant=minbase bookworm "$base" "$mirror" >build/debootstrap.log; then
    echo "debootstrap failed (try $try of 3); its log:" >&2
    tail -n 20 build/debootstrap.log >&2
    rm -rf "$base"
    [ "$try" = 3 ] && exit 1
    sleep 10
  fi
done
rm -rf "$root"
cp -a "$base" "$root"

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
in_root apt-get update -qq -o Acquire::Retries=3
echo "== apt-get install --no-install-recommends ./$(basename "$deb") on a fresh Debian 12"
in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq -o Acquire::Retries=3 --no-install-recommends \
  "/tmp/$(basename "$deb")" >build/package/apt.log
in_root dpkg-query -W -f='${Package} ${Version}\n' quietframe qt6-qpa-plugins
# The X server for the window, and systemctl with which the application
# enables the mount agent for each user.
in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq -o Acquire::Retries=3 --no-install-recommends xvfb xauth systemd \
  >>build/package/apt.log
echo "== the installed package"
in_root env SCREENSHOT=/tmp/window.png bash /tmp/check_installed.sh /usr /tmp/check-photo.jpg
cp "$root/tmp/window.png" build/package/window.png
echo "picture of the window: build/package/window.png"
echo "== after a purge, nothing starts a removed program"
bash scripts/check_removal.sh "$root"
stop_system
rm -rf "$root"
