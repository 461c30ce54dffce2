#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test twice: in the time zone
# it is given, and in one where it is late evening when that run starts (or just
# after midnight, when the given zone is in its late evening already). A test
# that depends on the hour of the day so fails at every run, not only at
# night. Then it fails if the tests left a mount, a loop device or a process
# behind. Extra arguments go to ctest (e.g. -R Pattern).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/check_layers.sh
bash scripts/setup.sh
bash scripts/build.sh

# A POSIX TZ value in which the local time is now $1 seconds after midnight,
# to the nearest quarter hour: real zones' offsets are whole quarter hours,
# and a card's file times shift between zones by such steps. Its offset lies from 10 hours west to 14 hours east of UTC, within the real
# zones' span (12 west to 14 east): for 23:30 local, a run starting from 09:30
# to 11:30 UTC so runs 12 to 14 hours east (New Zealand's summer time is 13),
# where midday UTC is already the next day, and a test that takes the UTC day
# for the local one fails there as it would for a user.
zone_at() {
  local offset=$(( ($1 - $(date -u +%s) % 86400 + 86400) % 86400 ))
  offset=$(( (offset + 450) / 900 * 900 % 86400 ))
  (( offset > 50400 )) && offset=$(( offset - 86400 ))
  local sign=-  # POSIX counts west as positive
  if (( offset < 0 )); then sign=+; offset=$(( -offset )); fi
  printf 'QFT%s%02d:%02d:%02d' "$sign" $(( offset / 3600 )) $(( offset / 60 % 60 )) $(( offset % 60 ))
}

# The other zone is chosen when its run starts, so that the first run's
# length does not carry it past the hour it was chosen for.
evening_or_after() {
  if [ "$(date +%H)" = 22 ] || [ "$(date +%H)" = 23 ]; then
    zone_at $(( 30 * 60 ))               # 00:30
  else
    zone_at $(( 23 * 3600 + 30 * 60 ))   # 23:30
  fi
}

# Runs every test with TZ=$1 (unset when empty); further arguments go to ctest.
run_in_zone() (
  if [ -n "$1" ]; then export TZ="$1"; else unset TZ; fi
  echo "== every test, local time $(date '+%Y-%m-%d %H:%M') (TZ=${TZ-unset})"
  # A test stuck for ten minutes (the longest take under a minute) is ended
  # and named as timed out, rather than holding CI for ctest's 25 minutes.
  if ctest --test-dir build --output-on-failure --timeout 600 -j"$(nproc)" "${@:2}"; then return 0; fi
  { echo "FAIL  with TZ=${TZ-unset}, these tests failed:"
    sed 's/^/  /' build/Testing/Temporary/LastTestsFailed.log 2>/dev/null || true
    failure_lines build/Testing/Temporary/LastTest.log
  } >> "$failed"
  return 1
)

# Of each failed test in ctest's log, the lines that say how it failed (at
# most 10 a test, 60 in all), so that a log cut to its tail still shows why.
failure_lines() {
  [ -f "$1" ] || return 0
  awk '/^[0-9]+\/[0-9]+ Testing: /{name=$3; n=0; buf=""}
       /: Failure$|Expected|Which is|Value of|Actual:|^test world:|^test teardown:|is still (attached|mounted)|[Tt]imeout|Exception/ {
         if (n < 10) { buf = buf "      " substr($0, 1, 300) "\n"; n++ } }
       /^Test Failed\./{printf "    %s:\n%s", name, buf}' "$1" | head -60
}

# What the tests left behind below the folder $1, a line each: what is
# mounted there, the loop devices whose file lies there, and the processes
# whose command line names it or whose folder or open file lies there.
leftovers() {
  local root=$1 dev file pid cmdline losetup
  local -a f words
  # The table's fifth field is the mount point; the type and the source
  # follow its "-".
  while read -r -a f; do
    case "${f[4]}/" in "$root"/*) ;; *) continue ;; esac
    local i=6
    while (( i < ${#f[@]} )) && [ "${f[i]}" != - ]; do i=$(( i + 1 )); done
    echo "mounted: ${f[4]} (${f[i+1]-?} ${f[i+2]-?})"
  done < /proc/self/mountinfo
  losetup=$(PATH=$PATH:/usr/sbin:/sbin command -v losetup) || losetup=
  if [ -n "$losetup" ]; then
    while read -r dev file; do
      case "$file/" in "$root"/*) echo "loop device: $dev ($file)" ;; esac
    done < <("$losetup" -l -n -O NAME,BACK-FILE 2>/dev/null)
  fi
  local -A pids=()
  for pid in $(find /proc/[0-9]*/cwd /proc/[0-9]*/fd -maxdepth 1 -lname "$root/*" 2>/dev/null | cut -d/ -f3); do
    pids[$pid]=1
  done
  for cmdline in /proc/[0-9]*/cmdline; do
    mapfile -d '' -t words 2>/dev/null < "$cmdline" || continue
    case "${words[*]-}" in *"$root"*) pid=${cmdline#/proc/}; pids[${pid%/cmdline}]=1 ;; esac
  done
  for pid in "${!pids[@]}"; do
    mapfile -d '' -t words 2>/dev/null < "/proc/$pid/cmdline" || continue
    echo "process: $pid ${words[*]-}" | cut -c1-300
  done
}

# Leftovers that stay after a grace of ten seconds (a daemon ending after
# its unmount, a loop device freed as its last holder closes it).
left_behind() {
  local found
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    found=$(leftovers "$1")
    if [ -z "$found" ]; then return 0; fi
    sleep 1
  done
  printf '%s\n' "$found"
}

# The runs' own temporary folder: every test and what it starts makes its
# folders below it (TMPDIR; tests/support/temp_dir.cpp), so that what they
# leave behind is found there, and only there, whatever other suites run
# beside them on this machine. Not in memory, as the tests' folders may not
# be (they take /var/tmp then, where this would not look). Open to all as
# /tmp is: tests run the engine as other users too.
base=${TMPDIR:-/tmp}
case "$(stat -f -c %T "$base" 2>/dev/null)" in tmpfs | ramfs) base=/var/tmp ;; esac
suite_tmp=$(mktemp -d "$base/qf-suite-XXXXXX")
chmod 1777 "$suite_tmp"

# Both runs happen even when the first fails; either failing fails the whole.
# The failures of both are told again at the very end, by name, where the
# tail of a long log shows them, and so is what the tests left behind.
status=0
failed=$(mktemp)
trap 'rm -f "$failed"' EXIT
export TMPDIR=$suite_tmp
run_in_zone "${TZ-}" "$@" || status=1
run_in_zone "$(evening_or_after)" "$@" || status=1
left=$(left_behind "$suite_tmp")
if [ -n "$left" ]; then
  status=1
  { echo "FAIL  the tests left these behind (kept in $suite_tmp):"
    sed 's/^/  /' <<< "$left"
  } >> "$failed"
else
  rm -rf --one-file-system "$suite_tmp"
fi
cat "$failed"
# For CI, which tells them again at its very end.
if [ -n "${QF_TEST_FAILURES-}" ]; then cat "$failed" > "$QF_TEST_FAILURES"; fi
exit "$status"
