#!/usr/bin/env bash
# Device flushes of a brand-new state directory: "status" on a state folder
# that does not exist yet, for each engine given, counted with strace
# (fsync, fdatasync, sync_file_range, msync of the process and its threads).
#
#   bash bench/new_state_flushes.sh [NAME=ENGINE...]
#
# Not part of CI. Needs strace (installed when missing).
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/bench_common.sh
engines_from_args "$@"
command -v strace >/dev/null || { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq strace >/dev/null; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for i in "${!engine_names[@]}"; do
  rm -rf "$work/state"
  flushes=$(strace -f -e trace=fsync,fdatasync,sync_file_range,msync "${engine_paths[$i]}" status --state "$work/state" 2>&1 >/dev/null |
    grep -cE '^(\[pid +[0-9]+\] )?(fsync|fdatasync|sync_file_range|msync)\(' || true)
  echo "${engine_names[$i]}: $flushes device flushes for a new state directory"
done
