#!/usr/bin/env bash
# Fails when an engine folder includes a folder of a higher layer. The layers,
# from the bottom: core < devices, library, offsite < importing < protection
# < runs < cli. Folders of one layer may include each other. platform (the
# adapters to the system) may be included from anywhere and itself includes
# only core and platform.
set -euo pipefail
cd "$(dirname "$0")/.."

grep -rn '#include "engine/' engine/ | awk '
  BEGIN {
    rank["core"] = 0
    rank["devices"] = 1; rank["library"] = 1; rank["offsite"] = 1
    rank["importing"] = 2
    rank["protection"] = 3
    rank["runs"] = 4
    rank["cli"] = 5
    status = 0
  }
  {
    split($0, where, ":")
    split(where[1], parts, "/")
    from = parts[2]
    line = $0
    sub(/.*#include "engine\//, "", line)
    split(line, target, "/")
    to = target[1]
    if (from == to || to == "platform") next
    if (from == "platform") {
      if (to == "core") next
      print "platform may include only core: " $0 > "/dev/stderr"
      status = 1
      next
    }
    if (!(from in rank) || !(to in rank)) {
      print "folder missing from the layers in scripts/check_layers.sh: " $0 > "/dev/stderr"
      status = 1
    } else if (rank[to] > rank[from]) {
      print "include points up the layers: " $0 > "/dev/stderr"
      status = 1
    }
  }
  END { exit status }
'
