#!/usr/bin/env bash
# Runs a command inside a headless GNOME Wayland session of its own: gnome-shell --headless with
# two 1920 × 1080 virtual monitors side by side, its desktop portal (xdg-desktop-portal-gnome),
# PipeWire and the media-keys daemon (desktop custom shortcuts), on a private session bus and a
# private XDG_RUNTIME_DIR. Nothing touches the machine's own services.
#
#   with-gnome.sh -- command args…
#
# Where the session cannot start (no gnome-shell, no portal, it hangs) the command is skipped:
# one line on standard error and exit status 77. Otherwise the command's status.
#
# The screenshot permission is stored as a user's earlier "yes" (seed.py), so that no dialog
# asks. gnome-shell hangs at start now and then; it is started again (three tries).
#
# As root the session and the command run as the system user glimmerframe-wl (created on first
# use), with the variables GLIMMERFRAME_* and the sanitizers' options passed on. Every process the session started is ended
# by its id when the command is done.
set -uo pipefail

[ "${1:-}" = "--" ] && shift
[ $# -gt 0 ] || { echo "usage: with-gnome.sh -- command args…" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
# The distribution's Python, which has its D-Bus module (not one a version manager put first on the PATH).
python=/usr/bin/python3
skip() { echo "SKIPPED: no headless GNOME session here: $*" >&2; exit 77; }

for tool in gnome-shell dbus-daemon pipewire /usr/libexec/xdg-desktop-portal /usr/libexec/xdg-desktop-portal-gnome \
            /usr/libexec/gsd-media-keys $python gsettings; do
  command -v "$tool" >/dev/null 2>&1 || skip "$tool is missing (make deps installs it)"
done
"$python" -c 'import dbus' 2>/dev/null || skip "python3-dbus is missing"

if [ "$(id -u)" = 0 ]; then
  user=glimmerframe-wl
  id "$user" >/dev/null 2>&1 || useradd --system --no-create-home --shell /usr/sbin/nologin "$user" ||
    skip "cannot create the user $user"
  home=$(mktemp -d /tmp/glimmerframe-wl-home.XXXXXX)
  chown "$user": "$home"
  passed=()
  while IFS='=' read -r name _; do passed+=("$name=${!name}"); done < <(env | grep -E '^(GLIMMERFRAME_[A-Z_]*|[ALTU]SAN_OPTIONS)=')
  runuser -u "$user" -- env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$home" LANG=C.UTF-8 \
    "${passed[@]}" "$0" -- "$@"
  status=$?
  rm -rf "$home"
  exit $status
fi

run=$(mktemp -d /tmp/glimmerframe-gnome.XXXXXX)
chmod 700 "$run"
pids=()
# Ends every process this script started, and their children, by id: the bus's activated
# services and gnome-shell's helpers are children of what we started.
descendants() { local p; for p in $(ps -o pid= --ppid "$1" 2>/dev/null); do descendants "$p"; echo "$p"; done; }
# Also those that left the tree (services that detach): every process of ours whose
# environment names this session's runtime folder.
of_this_session() {
  local p
  for p in $(ps -o pid= -u "$(id -u)"); do
    [ "$p" = $$ ] && continue
    { tr '\0' '\n' <"/proc/$p/environ"; } 2>/dev/null | grep -qx "XDG_RUNTIME_DIR=$run/xdg" && echo "$p"
  done
}
cleanup() {
  local all=() p
  for p in "${pids[@]}"; do all+=($(descendants "$p") "$p"); done
  all+=($(of_this_session))
  [ ${#all[@]} -gt 0 ] && kill "${all[@]}" 2>/dev/null
  for _ in $(seq 30); do
    local left=0; for p in "${all[@]}"; do kill -0 "$p" 2>/dev/null && left=1; done
    [ $left = 0 ] && break; sleep 0.1
  done
  [ ${#all[@]} -gt 0 ] && kill -9 "${all[@]}" 2>/dev/null
  rm -rf "$run"
}
trap cleanup EXIT
wait_for() { local end=$(( $(date +%s) + $1 )); shift; until "$@"; do [ "$(date +%s)" -ge "$end" ] && return 1; sleep 0.1; done; }
has_name() { dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
               "string:$1" 2>/dev/null | grep -q 'boolean true'; }

mkdir -p "$run/config" "$run/data" "$run/cache" "$HOME/Pictures"; mkdir -m 700 "$run/xdg"
export XDG_RUNTIME_DIR=$run/xdg XDG_CONFIG_HOME=$run/config XDG_DATA_HOME=$run/data XDG_CACHE_HOME=$run/cache
export DBUS_SESSION_BUS_ADDRESS=unix:path=$XDG_RUNTIME_DIR/bus XDG_SESSION_TYPE=wayland
export XDG_CURRENT_DESKTOP=GNOME XDG_SESSION_DESKTOP=gnome
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
# gnome-shell 43 gives up without a system bus: an empty private one.
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$run/system_bus
dbus-daemon --session --address="$DBUS_SESSION_BUS_ADDRESS" --nofork --nopidfile >"$run/dbus.log" 2>&1 &
pids+=($!)
dbus-daemon --session --address="$DBUS_SYSTEM_BUS_ADDRESS" --nofork --nopidfile >"$run/sysbus.log" 2>&1 &
pids+=($!)
wait_for 5 test -S "$XDG_RUNTIME_DIR/bus" || skip "the session bus did not start"
pipewire >"$run/pipewire.log" 2>&1 &
pids+=($!)
wait_for 5 test -S "$XDG_RUNTIME_DIR/pipewire-0" || skip "PipeWire did not start"
command -v wireplumber >/dev/null && { wireplumber >"$run/wireplumber.log" 2>&1 & pids+=($!); }

started=0
for try in 1 2 3; do
  gnome-shell --headless --wayland --no-x11 --virtual-monitor 1920x1080 --virtual-monitor 1920x1080 \
    >"$run/shell.log" 2>&1 &
  shell=$!
  # A start that hangs (a deadlock in the child it forks for ibus-daemon) never gets this far.
  if wait_for 15 grep -q 'ibus-daemon' "$run/shell.log" && wait_for 30 has_name org.gnome.Shell.Screenshot; then
    pids+=($shell); started=1; break
  fi
  echo "gnome-shell did not start (try $try), starting it again" >&2
  kill -9 $(descendants $shell) $shell 2>/dev/null; wait $shell 2>/dev/null
done
[ $started = 1 ] || skip "gnome-shell did not start (see $run/shell.log)"
export WAYLAND_DISPLAY=wayland-0
dbus-update-activation-environment WAYLAND_DISPLAY XDG_CURRENT_DESKTOP XDG_SESSION_TYPE XDG_RUNTIME_DIR \
  XDG_CONFIG_HOME XDG_DATA_HOME DBUS_SYSTEM_BUS_ADDRESS 2>/dev/null
/usr/libexec/xdg-desktop-portal-gnome >"$run/portal-gnome.log" 2>&1 &
pids+=($!)
wait_for 10 has_name org.freedesktop.impl.portal.desktop.gnome || skip "xdg-desktop-portal-gnome did not start"
/usr/libexec/xdg-desktop-portal >"$run/portal.log" 2>&1 &
pids+=($!)
wait_for 10 has_name org.freedesktop.portal.Desktop || skip "xdg-desktop-portal did not start"
"$python" "$here/seed.py" 2>>"$run/seed.log" || skip "the permission store could not be seeded"
/usr/libexec/gsd-media-keys >"$run/media-keys.log" 2>&1 &
pids+=($!)

# A keyboard and a pointer, as a real desktop has: without them no client has the keyboard focus.
mkfifo "$run/devices"
"$python" "$here/keys.py" plug <"$run/devices" >"$run/devices.log" 2>&1 &
pids+=($!)
exec 4>"$run/devices"
wait_for 10 grep -q plugged "$run/devices.log" || skip "no virtual keyboard (see $run/devices.log)"

export GLIMMERFRAME_GNOME_LOGS=$run
"$@"
