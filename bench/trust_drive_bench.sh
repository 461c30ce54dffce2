#!/usr/bin/env bash
# trust-drive benchmark: "trust-drive --id drive1" on the generated states
# (bench_common.sh's generated_state: 95% of the photos recorded on backup
# drive drive1, 950,000 copies at 1M) with that drive's folder empty, so that
# every recorded copy is found missing and its row changed, a thousand rows
# per transaction: the longest loop of small transactions the engine runs.
# Each engine given runs on a copy of the generated manifest of its own, put
# back before every run; the runs interleaved (bench/measure.py). Reports
# the medians, peak RSS (held under 64 MiB with glibc's allocator as it
# comes) and the machine's load.
#
#   bash bench/trust_drive_bench.sh [-w work-folder] [-r rounds] [-s "100000 1000000"] [NAME=ENGINE...]
#
# Not part of CI. Needs python3, GNU time and the sqlite3 shell (installed
# when missing); about twice the generated manifests' size in the work folder.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/bench_common.sh
state_bench_options "$@"
shift $((OPTIND - 1))
engines_from_args "$@"
generated_states "$work" "$sizes"
work=$(realpath "$work")

# WORK/trust-LABEL-NAME: the settings of the generated state with drive1 at
# an empty folder of its own, and the manifest put back before every run.
restore=$work/trust-restore.sh
echo "set -e" > "$restore"
args=()
for files in $sizes; do
  for name in "${engine_names[@]}"; do
    dir=$work/trust-$(label "$files")-$name
    rm -rf "$dir" && mkdir -p "$dir/state"
    sed "s|\"$work/$(label "$files")/drive1\"|\"$dir/drive1\"|" "$work/$(label "$files")/state/config.json" \
      > "$dir/state/config.json"
    cat >> "$restore" <<SH
rm -rf '$dir/drive1' '$dir/state/drives.json' '$dir/state/manifest.db'* && mkdir -p '$dir/drive1'
cp --reflink=auto '$work/$(label "$files")/state/manifest.db' '$dir/state/manifest.db'
SH
  done
done
machine_line
for files in $sizes; do
  for i in "${!engine_names[@]}"; do
    name=${engine_names[$i]}
    args+=(--case "$name-$(label "$files")" -- "${engine_paths[$i]}" trust-drive --id drive1
           --state "$work/trust-$(label "$files")-$name/state")
  done
done
python3 "$measure" --rounds "$rounds" --warm 0 --before "bash '$restore'" "${args[@]}"
