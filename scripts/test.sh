#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test twice: in the time zone
# it is given, and in one where it is late evening at this moment (or just
# after midnight, when the given zone is in its late evening already). A test
# that depends on the hour of the day so fails at every run, not only at
# night. Extra arguments go to ctest (e.g. -R Pattern).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/check_layers.sh
bash scripts/setup.sh
bash scripts/build.sh

# A POSIX TZ value in which the local time is now $1 seconds after midnight.
zone_at() {
  local offset=$(( ($1 - $(date -u +%s) % 86400 + 86400) % 86400 ))
  (( offset > 43200 )) && offset=$(( offset - 86400 ))
  local sign=-  # POSIX counts west as positive
  if (( offset < 0 )); then sign=+; offset=$(( -offset )); fi
  printf 'QFT%s%02d:%02d:%02d' "$sign" $(( offset / 3600 )) $(( offset / 60 % 60 )) $(( offset % 60 ))
}

given_hour=$(date +%H)
if [ "$given_hour" = 22 ] || [ "$given_hour" = 23 ]; then
  other=$(zone_at $(( 30 * 60 )))          # 00:30
else
  other=$(zone_at $(( 23 * 3600 + 30 * 60 )))  # 23:30
fi

for zone in "${TZ-}" "$other"; do
  if [ -n "$zone" ]; then export TZ="$zone"; else unset TZ; fi
  echo "== every test, local time $(date '+%Y-%m-%d %H:%M') (TZ=${TZ-unset})"
  ctest --test-dir build --output-on-failure -j"$(nproc)" "$@"
done
