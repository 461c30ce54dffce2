#!/usr/bin/env bash
# Fails when a folder includes a folder of a higher layer, in the engine or in
# the application. Folders of one layer may include each other.
#
# engine/, from the bottom: core < devices, library, offsite < importing <
# protection < runs < cli. platform (the adapters to the system) may be
# included from anywhere and itself includes only core and platform.
#
# app/, from the bottom: core < platform < pages (with its devices/ and
# destinations/) < library < shell < the program's entry point (app/*.cpp).
# core declares the system services it needs and platform implements them.
# tests (the tests' support) may be included from anywhere and itself
# includes only core and tests.
#
# The application runs the engine and builds none of its code but the camera
# detection (engine/platform/gphoto.h, a library of its own); the engine
# includes nothing of the application.
set -euo pipefail
cd "$(dirname "$0")/.."

# check STACK RANKS FREE: STACK is engine or app; RANKS lists folder=rank
# pairs ("." for the files directly in STACK/); FREE is the folder any layer
# may include, which includes only core.
check() {
  { grep -rn "#include \"$1/" "$1/" || true; } | awk -v stack="$1" -v ranks="$2" -v free="$3" '
    BEGIN {
      n = split(ranks, pairs, " ")
      for (i = 1; i <= n; i++) { split(pairs[i], kv, "="); rank[kv[1]] = kv[2] + 0 }
      status = 0
    }
    {
      split($0, where, ":")
      depth = split(where[1], parts, "/")
      from = depth > 2 ? parts[2] : "."
      line = $0
      sub(".*#include \"" stack "/", "", line)
      split(line, target, "/")
      to = target[1]
      if (from == to || to == free) next
      if (from == free) {
        if (to == "core") next
        print free " may include only core: " $0 > "/dev/stderr"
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
}

status=0
check engine "core=0 devices=1 library=1 offsite=1 importing=2 protection=3 runs=4 cli=5" platform || status=1
check app "core=0 platform=1 pages=2 library=3 shell=4 .=5" tests || status=1

shared='#include "engine/platform/gphoto.h"'
if grep -rn '#include "engine/' app/ | grep -vF "$shared" >&2; then
  echo "the application includes engine code beyond the camera detection (above)" >&2
  status=1
fi
if grep -rn '#include "app/' engine/ >&2; then
  echo "the engine includes the application (above)" >&2
  status=1
fi
exit "$status"
