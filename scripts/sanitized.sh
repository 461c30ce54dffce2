#!/usr/bin/env bash
# Builds the engine, the application and every test with AddressSanitizer
# and UndefinedBehaviorSanitizer into build-sanitize/ (QF_SANITIZE; a
# compiler warning fails the build here too) and runs the tests there, once,
# in the time zone it is given. A memory fault, a leak or undefined behaviour
# in any program a test runs (the engine, the application, the tests
# themselves) stops that program and fails the test. Extra arguments go to
# ctest (e.g. -R Pattern); QF_SANITIZE_JOBS sets the parallel jobs (default:
# every core); QF_SANITIZE_TARGETS names the targets to build (default: all),
# e.g. "engine_tests memory_faults" with "-L engine" for the engine's own
# tests alone.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="${QF_SANITIZE_JOBS:-$(nproc)}"

# What the sanitizers do on a finding, for the build (which runs programs it
# has built: the manual pages, the list of each test program's tests) and for
# the tests. LeakSanitizer skips the leaks named in tests/sanitizers/lsan.supp,
# AddressSanitizer the calls of libraries named in tests/sanitizers/asan.supp,
# each with its reason there.
#
# intercept_tls_get_addr=0: GCC 12's LeakSanitizer guesses the bounds of a
# thread's block of dynamic TLS (the thread-locals of a library loaded with
# dlopen, e.g. the engine's previews module) from a header glibc 2.19 put
# before it, whenever the block starts 16 bytes past a page boundary. This
# glibc has no such header: it reads AddressSanitizer's own chunk header
# instead, and the leak check at exit faults on that range ("Tracer caught
# signal 11"). Every other block it records with no size and never scans, so
# not following these blocks loses no check.
export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:abort_on_error=0:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1:verify_asan_link_order=0:intercept_tls_get_addr=0:suppressions=$PWD/tests/sanitizers/asan.supp"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export LSAN_OPTIONS="suppressions=$PWD/tests/sanitizers/lsan.supp:print_suppressions=0"

if [ ! -f build-sanitize/build.ninja ] || ! grep -qx 'QF_SANITIZE:BOOL=ON' build-sanitize/CMakeCache.txt; then
  cmake -S . -B build-sanitize -G Ninja -DQF_SANITIZE=ON -DQF_WERROR=ON >/dev/null
fi
read -r -a targets <<< "${QF_SANITIZE_TARGETS:-all}"
cmake --build build-sanitize --target "${targets[@]}" -- -j"$jobs"
echo "== tests, sanitized, local time $(date '+%Y-%m-%d %H:%M') (TZ=${TZ-unset})"
# A stuck test is ended after 15 minutes (the slowest take a few sanitized).
ctest --test-dir build-sanitize --output-on-failure --timeout 900 -j"$jobs" "$@"
