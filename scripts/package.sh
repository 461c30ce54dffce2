#!/usr/bin/env bash
# Builds the Debian package of the application and the engine,
# build/package/quietframe_VERSION_ARCH.deb, and prints its path last. It
# makes the folders it writes into, so it works in a fresh clone.
# Install it with: sudo apt install ./build/package/quietframe_*.deb
#
# The package has a build of its own, build/deb: for the prefix /usr (where
# the application looks for its engine and guide), with the compiler and
# linker flags Debian builds its packages with (dpkg-buildflags, every
# hardening feature on), and only what the package holds. Its dependencies
# are what dpkg-shlibdeps finds, and Qt's platform plugins (CMakeLists.txt).
# JOBS sets how many compilers run at once (default: every processor);
# QF_WERROR=ON makes a compiler warning fail the build (check_package.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

# logged LOG COMMAND...: runs COMMAND with its output in LOG, which is shown
# when it fails.
logged() {
  local log=$1
  shift
  if ! "$@" >"$log" 2>&1; then
    tail -n 30 "$log" >&2
    echo "package.sh: $1 failed; everything it said is in $log" >&2
    exit 1
  fi
}

export DEB_BUILD_MAINT_OPTIONS=hardening=+all
dir=build/deb
mkdir -p build/package
launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
ldflags=$(dpkg-buildflags --get LDFLAGS)
logged build/package-configure.log cmake -S . -B "$dir" -G Ninja "${launcher[@]}" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$ldflags" -DCMAKE_SHARED_LINKER_FLAGS="$ldflags" \
  -DCMAKE_MODULE_LINKER_FLAGS="$ldflags" -DQF_WERROR="${QF_WERROR:-OFF}"
# What the install rules put in the package; the tests are not built here
# (cpack builds nothing with Ninja: it installs what is built).
logged build/package-build.log cmake --build "$dir" --target quietframe quietframe-native quietframe-previews user_guide \
  app_icons manual_pages changelog mount_units -- -j"${JOBS:-$(nproc)}"
rm -f build/package/quietframe_*.deb
logged build/package.log cpack --config "$dir/CPackConfig.cmake" -B build/package
ls build/package/quietframe_*.deb
