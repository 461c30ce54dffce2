#!/usr/bin/env bash
# Configures (once) and builds everything into build/, where a compiler
# warning fails the build (QF_WERROR).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ ! -f build/build.ninja ] || ! grep -qx 'QF_WERROR:BOOL=ON' build/CMakeCache.txt; then
  cmake -S . -B build -G Ninja -DQF_WERROR=ON >/dev/null
fi
cmake --build build -- -j"$(nproc)"
