#!/usr/bin/env bash
# Fails when an engine folder includes a folder of a higher layer. The layers,
# from the bottom: core < devices, library, offsite < importing < protection
# < runs < cli. Folders of one layer may include each other. platform (the
# adapters to the system) may be included from anywhere and itself includes
# only core and platform.
set -euo pipefail
cd "$(dirname "$0")/.."

rank() {
  case "$1" in
    core) echo 0 ;;
    devices | library | offsite) echo 1 ;;
    importing) echo 2 ;;
    protection) echo 3 ;;
    runs) echo 4 ;;
    cli) echo 5 ;;
    *) echo -1 ;;
  esac
}

status=0
while IFS= read -r line; do
  file=${line%%:*}
  from=$(echo "$file" | cut -d/ -f2)
  to=$(echo "$line" | sed -E 's|.*#include "engine/([a-z_]+)/.*|\1|')
  [ "$from" = "$to" ] && continue
  [ "$to" = platform ] && continue
  if [ "$from" = platform ]; then
    [ "$to" = core ] && continue
    echo "platform may include only core: $line" >&2
    status=1
    continue
  fi
  rf=$(rank "$from")
  rt=$(rank "$to")
  if [ "$rf" -lt 0 ] || [ "$rt" -lt 0 ]; then
    echo "folder missing from the layers in scripts/check_layers.sh: $line" >&2
    status=1
  elif [ "$rt" -gt "$rf" ]; then
    echo "include points up the layers: $line" >&2
    status=1
  fi
done < <(grep -rn '#include "engine/' engine/)
exit $status
