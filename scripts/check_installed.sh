#!/usr/bin/env bash
# Checks an installed Quietframe, as a new user would meet it:
#   bash scripts/check_installed.sh PREFIX [PHOTO.JPG]
#   bash scripts/check_installed.sh --from-build BUILD_DIR
# PREFIX is where it was installed (/usr for the package, any folder given to
# `cmake --install build --prefix`); --from-build first installs BUILD_DIR
# into a new temporary prefix. With a home and state of its own under a new
# temporary folder, it checks that
#   - the engine answers "--help" and "status";
#   - it imports a card holding PHOTO.JPG (made with vips when not given) and
#     makes its thumbnail, so the engine found its preview module;
#   - the application starts (under Xvfb when there is one, else offscreen),
#     draws its window, and set the mount agent up with the installed engine,
#     so the application found it: it enabled the units installed in
#     PREFIX/lib/systemd/user when systemd reads that folder (/usr, /usr/local;
#     this needs systemctl), and wrote units of its own into the user's
#     folder otherwise;
#   - the login item it wrote names the installed program in TryExec=;
#   - the desktop entry, the icons, the user guide, the manual pages, the
#     copyright file, the changelog and the mount agent's units are in place.
# Prints what it checked, stops what it started that still runs (found by the
# home it was given), and removes its folder, unless a check failed: then the
# folder stays for a look, and the status is 1. With SCREENSHOT set to a file
# name, the picture of the window is kept there.
set -euo pipefail
work=$(mktemp -d /tmp/quietframe-installed.XXXXXX)
if [ "$1" = --from-build ]; then
  cmake --install "$2" --prefix "$work/prefix" >"$work/install.log"
  prefix="$work/prefix"
  photo=
else
  prefix=$(cd "$1" && pwd)
  photo=${2:-}
fi
failed=0
check() {  # check DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@" >>"$work/checks.log" 2>&1; then
    echo "ok    $what"
  else
    echo "FAIL  $what (see $work/checks.log)"
    failed=1
  fi
}

home="$work/home"
card="$work/volumes/CARD"
mkdir -p "$home" "$card/DCIM/100TEST" "$work/runtime" "$work/tmp"
chmod 700 "$work/runtime"
if [ -n "$photo" ]; then
  cp "$photo" "$card/DCIM/100TEST/IMG_0001.JPG"
else
  vips gaussnoise "$card/DCIM/100TEST/IMG_0001.JPG" 320 240
fi
# Nothing of the caller's: no home, settings folder, session bus or user
# service manager of theirs is reachable.
export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share"
export XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$work/runtime" TMPDIR="$work/tmp"
export QUIETFRAME_VOLUMES="$work/volumes"
unset QUIETFRAME_STATE DBUS_SESSION_BUS_ADDRESS
engine="$prefix/bin/quietframe-native"
app="$prefix/bin/quietframe"

help_answers() { "$engine" --help >"$work/help.txt" && head -n 1 "$work/help.txt" | grep -qx 'usage:'; }
check "quietframe-native --help answers" help_answers

status_is_json() { "$engine" status >"$work/status.json" && head -c 1 "$work/status.json" | grep -q '{'; }
check "quietframe-native status answers" status_is_json

imports_with_thumbnail() {
  "$engine" trust "$card" >"$work/trust.out" 2>"$work/trust.err"
  cat "$work/trust.out" "$work/trust.err"
  grep -q "SAFE TO FORMAT $card" "$work/trust.out" &&
    ! grep -q "no previews" "$work/trust.err" &&
    [ -n "$(find "$home/.quietframe/thumbs" -name '*.jpg' 2>/dev/null)" ]
}
check "a card is imported and its thumbnail made (the preview module was found)" imports_with_thumbnail

app_starts() {
  local run=()
  if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null; then
    run=(xvfb-run -a -s "-screen 0 1280x800x24")
  elif [ -z "${DISPLAY:-}" ]; then
    export QT_QPA_PLATFORM=offscreen
  fi
  mkdir -p "$work/screenshots"
  QUIETFRAME_SCREENSHOTS="$work/screenshots" timeout 120 "${run[@]}" "$app" </dev/null
  if [ -n "${SCREENSHOT:-}" ]; then cp "$work/screenshots/window.png" "$SCREENSHOT"; fi
  [ -s "$work/screenshots/window.png" ] && agent_runs_installed_engine
}
# The mount agent runs the installed engine: through the installed units,
# enabled for this user, or through units of the application's own.
agent_runs_installed_engine() {
  local units="$XDG_CONFIG_HOME/systemd/user" installed="$prefix/lib/systemd/user"
  case $prefix in
    /usr | /usr/local)
      [ ! -e "$units/quietframe-mount.service" ] &&
        [ "$(readlink "$units/default.target.wants/quietframe-mount.path")" = "$installed/quietframe-mount.path" ] &&
        grep -qxF "ExecStart=\"$prefix/bin/quietframe-native\" run --auto" "$installed/quietframe-mount.service"
      ;;
    *) grep -qF "$prefix/bin/quietframe-native" "$units/quietframe-mount.service" ;;
  esac
}
check "the application starts, draws its window and finds the installed engine" app_starts

login_item_names_program() {
  grep -qxF "TryExec=$prefix/bin/quietframe" "$XDG_CONFIG_HOME/autostart/quietframe.desktop"
}
check "the login item names the installed program in TryExec=" login_item_names_program

in_place() {
  for f in share/applications/quietframe.desktop share/icons/hicolor/scalable/apps/quietframe.svg \
    share/icons/hicolor/48x48/apps/quietframe.png share/icons/hicolor/256x256/apps/quietframe.png \
    share/quietframe/UserGuide.html share/man/man1/quietframe-native.1.gz share/man/man1/quietframe.1.gz \
    share/doc/quietframe/copyright share/doc/quietframe/changelog.gz \
    lib/systemd/user/quietframe-mount.path lib/systemd/user/quietframe-mount.service; do
    [ -s "$prefix/$f" ] || { echo "missing: $prefix/$f"; return 1; }
  done
}
check "the desktop entry, icons, user guide, manual pages, copyright, changelog and units are installed" in_place

# Ends what the checks started and left running (the application's engine
# runs, the X server), found by the home they were given, so that nothing
# writes into the folder while it is removed. Builtins only: a program this
# loop started would carry the same home.
stop_started() {
  local signal environ pid vars v found comm
  for signal in TERM TERM TERM TERM TERM KILL KILL ""; do
    found=()
    for environ in /proc/[0-9]*/environ; do
      pid=${environ#/proc/}
      pid=${pid%/environ}
      [ "$pid" = "$$" ] && continue
      { mapfile -d '' vars <"$environ"; } 2>/dev/null || continue
      for v in "${vars[@]}"; do
        if [ "$v" = "HOME=$home" ]; then
          { read -r comm <"/proc/$pid/comm"; } 2>/dev/null || comm=?
          found+=("$pid ($comm)")
          break
        fi
      done
    done
    [ ${#found[@]} = 0 ] && return 0
    [ -z "$signal" ] && break
    echo "stopping what the checks left running: ${found[*]} (SIG$signal)"
    kill -s "$signal" "${found[@]%% *}" 2>/dev/null || true
    sleep 1
  done
  echo "FAIL  processes of the checks would not end: ${found[*]}"
  return 1
}
stop_started || failed=1

if [ "$failed" = 1 ]; then
  echo "everything is left in $work"
  exit 1
fi
rm -rf "$work"
