#!/usr/bin/env bash
# Checks that removing the package leaves nothing that starts a removed
# program, on the Debian 12 system at ROOT that scripts/check_package.sh made
# (the package installed, and systemd's programs):
#   bash scripts/check_removal.sh ROOT
# A new user of that system runs the application once (offscreen, as a
# session would start it), which enables the mount agent's units for the user
# and writes the login item. Then the package is purged, and
#   - nothing of it is left in /usr, /etc and /var;
#   - no unit of it is left to the user's service manager: at most the link
#     that enabled the agent, to a unit that is gone;
#   - the login item is skipped for its TryExec=.
# A chroot runs no service manager: the units are checked as systemctl and
# systemd-analyze read them without one, and the login item as systemd reads
# the login items for a session (systemd-xdg-autostart-generator). That a
# mount then starts nothing, and how other desktops' session managers read
# the login item, is not seen here.
# Each check prints ok or FAIL (what it ran is in build/package/removal.log);
# the status is 1 when one failed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(cd "$1" && pwd)
user=quietframe-check
home=/home/$user
runtime=/tmp/$user-runtime
units=/usr/lib/systemd/user
link=$home/.config/systemd/user/default.target.wants/quietframe-mount.path
log=build/package/removal.log
: >"$log"

as_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }
as_user() {
  chroot --userspec="$(as_root id -u "$user"):$(as_root id -g "$user")" "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME="$home" USER="$user" \
    LOGNAME="$user" LANG=C.UTF-8 XDG_RUNTIME_DIR="$runtime" "$@"
}
failed=0
check() {  # check DESCRIPTION COMMAND...
  local what=$1
  shift
  echo "== $what" >>"$log"
  if "$@" >>"$log" 2>&1; then
    echo "ok    $what"
  else
    echo "FAIL  $what (see $log)"
    failed=1
  fi
}

# The processes of the user in that system, as "PID (name)".
users_processes() {
  local pid uid
  uid=$(as_root id -u "$user")
  for pid in /proc/[0-9]*; do
    [ "$(readlink "$pid/root" 2>/dev/null)" = "$root" ] || continue
    [ "$(stat -c %u "$pid" 2>/dev/null)" = "$uid" ] || continue
    echo "${pid#/proc/} ($(cat "$pid/comm" 2>/dev/null))"
  done
}

# The login items as systemd reads them for a session: the units it makes of
# them go to a new folder /tmp/login-items-$1 of the system, and what it says
# to standard output.
read_login_items() {
  as_root rm -rf "/tmp/login-items-$1"
  as_root install -d -o "$user" -g "$user" "/tmp/login-items-$1"
  as_user env SYSTEMD_LOG_LEVEL=debug /usr/lib/systemd/user-generators/systemd-xdg-autostart-generator \
    "/tmp/login-items-$1" "/tmp/login-items-$1" "/tmp/login-items-$1" 2>&1
}

as_root useradd --create-home "$user"
as_root install -d -m 700 -o "$user" -g "$user" "$runtime" "/tmp/$user-screens"

runs_once() {
  as_user env QT_QPA_PLATFORM=offscreen QUIETFRAME_SCREENSHOTS="/tmp/$user-screens" timeout 120 quietframe </dev/null
  local i
  for i in $(seq 30); do
    [ -z "$(users_processes)" ] && return 0
    sleep 1
  done
  echo "still running after the application ended: $(users_processes)"
  return 1
}
check "a user's first start of the application" runs_once

agent_enabled() {
  [ "$(readlink "$root$link")" = "$units/quietframe-mount.path" ] &&
    [ ! -e "$root$home/.config/systemd/user/quietframe-mount.service" ] &&
    as_user systemctl --user is-enabled quietframe-mount.path
}
check "it enabled the package's mount agent for the user, and wrote no unit of its own" agent_enabled
units_sound() { as_user systemd-analyze --user verify "$units/quietframe-mount.path" "$units/quietframe-mount.service"; }
check "systemd finds the package's units sound, their engine in place" units_sound
login_item_read() {
  read_login_items before && [ -s "$root/tmp/login-items-before/app-quietframe@autostart.service" ]
}
check "the login item is one a session starts" login_item_read

as_root dpkg-query -L quietframe >"$log.files"
echo "== apt-get purge quietframe" >>"$log"
as_root env DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq quietframe >>"$log" 2>&1

nothing_left() {
  local path left=0
  while read -r path; do
    if [ -e "$root$path" ] && [ ! -d "$root$path" ]; then echo "left: $path"; left=1; fi
  done <"$log.files"
  if find "$root/usr" "$root/etc" "$root/var" -name '*quietframe*' | grep .; then left=1; fi
  [ "$left" = 0 ]
}
check "nothing of the package is left in /usr, /etc and /var" nothing_left

no_unit_left() {
  local dir found target ok=0
  [ -z "$(as_user systemctl --user list-unit-files --no-legend 'quietframe*')" ] || ok=1
  if as_user systemctl --user is-enabled quietframe-mount.path; then ok=1; fi
  # Whatever bears the agent's name in the folders the manager reads is a
  # link to a unit that is gone.
  for dir in $(as_user systemd-analyze --user unit-paths); do
    while IFS= read -r found; do
      target=$(readlink "$found" || true)
      echo "left: ${found#"$root"} -> ${target:-(not a link)}"
      if [ -z "$target" ] || [ -e "$root$target" ]; then ok=1; fi
    done < <(find "$root$dir" -name 'quietframe-mount*' 2>/dev/null)
  done
  return "$ok"
}
check "no unit of it is left to the user's service manager, at most a link to a unit that is gone" no_unit_left

login_item_skipped() {
  local said
  said=$(read_login_items after)
  echo "$said"
  grep -qF "could not find TryExec= binary /usr/bin/quietframe" <<<"$said" &&
    [ ! -e "$root/tmp/login-items-after/app-quietframe@autostart.service" ]
}
check "a session skips the login item: its TryExec= program is gone" login_item_skipped

rm -f "$log.files"
exit "$failed"
