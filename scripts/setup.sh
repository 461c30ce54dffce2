#!/usr/bin/env bash
# Installs the Debian 12 packages the project builds and tests with.
# Safe to run again: it does nothing when everything is already there.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config
  libsqlite3-dev sqlite3 libssl-dev nlohmann-json3-dev libicu-dev
  libgtest-dev libgmock-dev
  libvips-dev libraw-dev
  libavformat-dev libavcodec-dev libswscale-dev libavutil-dev
  libvips-tools ffmpeg
  libblkid-dev
  libgphoto2-dev
  libglib2.0-dev
  libimage-exiftool-perl
  e2fsprogs exfatprogs exfat-fuse
  libcurl4-openssl-dev curl
  python3 python3-botocore python3-fusepy
  qt6-base-dev qt6-svg-dev
  libudev-dev libxcb1-dev xvfb xauth openbox xdotool
  dbus-daemon
  cmark groff-base time
  fonts-dejavu-core fonts-dejavu-extra
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  # Acquire::Retries: a download the mirror dropped is tried again.
  apt-get update -qq -o Acquire::Retries=3
  apt-get install -y -qq -o Acquire::Retries=3 --no-install-recommends "${missing[@]}" >/dev/null
fi
