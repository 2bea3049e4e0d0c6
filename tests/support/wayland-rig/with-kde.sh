#!/usr/bin/env bash
# Runs a command inside a headless KDE Wayland session of its own: kwin_wayland --virtual with
# two 1920 × 1080 outputs side by side (its global shortcut service, kglobalaccel, runs inside
# it), the desktop portal with KDE's backend (the GlobalShortcuts interface) and PipeWire, on a
# private session bus and a private XDG_RUNTIME_DIR. Nothing touches the machine's own services.
#
#   with-kde.sh -- command args…
#
# Where the session cannot start (no kwin_wayland, no portal, it hangs) the command is skipped:
# one line on standard error and exit status 77. Otherwise the command's status.
#
# This session takes no screenshots and casts no screens (KDE's portal asks through dialogs of
# the Plasma workspace, which is not there): it is the desktop for the global shortcut. There is
# no keyboard either: a shortcut is fired the way a key press reaches it inside KWin, through
# kglobalaccel's invokeShortcut on the bus.
#
# As root the session and the command run as the system user glimmerframe-wl (created on first
# use), with the variables GLIMMERFRAME_* and the sanitizers' options passed on. Every process
# the session started is ended by its id when the command is done.
set -uo pipefail

[ "${1:-}" = "--" ] && shift
[ $# -gt 0 ] || { echo "usage: with-kde.sh -- command args…" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
skip() { echo "SKIPPED: no headless KDE session here: $*" >&2; exit 77; }
. "$here/session.sh"

portal_kde=/usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde
[ -x "$portal_kde" ] || portal_kde=/usr/libexec/xdg-desktop-portal-kde
for tool in kwin_wayland dbus-daemon dbus-send pipewire /usr/libexec/xdg-desktop-portal "$portal_kde"; do
  command -v "$tool" >/dev/null 2>&1 || skip "$tool is missing (make deps-test installs it)"
done

session_as_user "$0" -- "$@"
session_begin kde
export XDG_CURRENT_DESKTOP=KDE XDG_SESSION_DESKTOP=KDE KDE_FULL_SESSION=true KDE_SESSION_VERSION=5
session_services

# The installed kwin_wayland carries a file capability (cap_sys_resource), which a container may
# refuse to exec; a plain copy has none and runs the same.
kwin=$(command -v kwin_wayland)
if ! "$kwin" --version >/dev/null 2>&1; then
  cp "$kwin" "$run/kwin_wayland" || skip "cannot copy kwin_wayland"
  kwin=$run/kwin_wayland
fi
"$kwin" --virtual --width 1920 --height 1080 --output-count 2 --no-lockscreen --socket wayland-0 \
  >"$run/kwin.log" 2>&1 &
pids+=($!)
wait_for 30 test -S "$XDG_RUNTIME_DIR/wayland-0" || skip "kwin_wayland did not start (see $run/kwin.log)"
export WAYLAND_DISPLAY=wayland-0
# kglobalaccel lives inside KWin 5.27.
wait_for 30 has_name org.kde.kglobalaccel || skip "kglobalaccel did not appear (see $run/kwin.log)"
dbus-update-activation-environment KDE_FULL_SESSION KDE_SESSION_VERSION 2>/dev/null
session_portal "$portal_kde" org.freedesktop.impl.portal.desktop.kde

export GLIMMERFRAME_KDE_LOGS=$run
"$@"
