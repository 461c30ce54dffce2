#!/usr/bin/env bash
# Configures (once) and builds into build/, where a compiler warning fails
# the build (QF_WERROR): everything, or the targets given (scripts/example.sh
# builds only the engine). One configuration for every caller, so a later
# build reuses what an earlier one compiled.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ ! -f build/build.ninja ] || ! grep -qx 'QF_WERROR:BOOL=ON' build/CMakeCache.txt; then
  cmake -S . -B build -G Ninja -DQF_WERROR=ON >/dev/null
fi
targets=()
for target in "$@"; do targets+=(--target "$target"); done
cmake --build build "${targets[@]}" -- -j"$(nproc)"
