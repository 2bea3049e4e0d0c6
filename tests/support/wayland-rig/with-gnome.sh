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
skip() { echo "SKIPPED: no headless GNOME session here: $*" >&2; exit 77; }
. "$here/session.sh"

for tool in gnome-shell dbus-daemon pipewire /usr/libexec/xdg-desktop-portal /usr/libexec/xdg-desktop-portal-gnome \
            /usr/libexec/gsd-media-keys $python gsettings; do
  command -v "$tool" >/dev/null 2>&1 || skip "$tool is missing (make deps installs it)"
done
"$python" -c 'import dbus' 2>/dev/null || skip "python3-dbus is missing"

session_as_user "$0" -- "$@"
session_begin gnome
export XDG_CURRENT_DESKTOP=GNOME XDG_SESSION_DESKTOP=gnome
# gnome-shell 43 gives up without a system bus: an empty private one.
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$run/system_bus
session_services
dbus-daemon --session --address="$DBUS_SYSTEM_BUS_ADDRESS" --nofork --nopidfile >"$run/sysbus.log" 2>&1 &
pids+=($!)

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
session_portal /usr/libexec/xdg-desktop-portal-gnome org.freedesktop.impl.portal.desktop.gnome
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
