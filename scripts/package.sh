#!/usr/bin/env bash
# Builds the Debian package of the application and the engine,
# build/package/quietframe_VERSION_ARCH.deb, whose dependencies dpkg-shlibdeps
# finds. Install it with: apt install ./build/package/quietframe_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
rm -f build/package/quietframe_*.deb
cpack --config build/CPackConfig.cmake -B build/package >build/package.log
ls build/package/quietframe_*.deb
