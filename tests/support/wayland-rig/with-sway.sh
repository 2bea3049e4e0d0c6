#!/usr/bin/env bash
# Runs a command inside a headless sway session of its own: sway with two 1920 × 1080 headless
# outputs side by side (software rendering), its desktop portal (xdg-desktop-portal-wlr, with
# xdg-desktop-portal-gtk for the permission dialogs), PipeWire, on a private session bus and a
# private XDG_RUNTIME_DIR. Nothing touches the machine's own services.
#
#   with-sway.sh -- command args…
#
# Where the session cannot start (no sway, no portal) the command is skipped: one line on
# standard error and exit status 77. Otherwise the command's status.
#
# sway reads every file in $GLIMMERFRAME_SWAY_CONFIG_D after its own configuration: a command
# adds key bindings there and runs `swaymsg reload`. A virtual keyboard (wtype) stays plugged in
# while the command runs: without one no client has the keyboard focus (nor the clipboard).
#
# xdg-desktop-portal-wlr writes every screenshot to /tmp/out.png, whoever asks: two sway sessions
# at once (tests of two checkouts side by side) would read each other's pictures, so a session
# waits until no other runs on the machine.
#
# sway refuses to run as root: as root the session and the command run as the system user
# glimmerframe-wl (created on first use), with the variables GLIMMERFRAME_* and the sanitizers'
# options passed on. Every process the session started is ended by its id when the command is done.
set -uo pipefail

[ "${1:-}" = "--" ] && shift
[ $# -gt 0 ] || { echo "usage: with-sway.sh -- command args…" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
skip() { echo "SKIPPED: no headless sway session here: $*" >&2; exit 77; }
. "$here/session.sh"

for tool in sway swaymsg wtype grim dbus-daemon pipewire /usr/libexec/xdg-desktop-portal \
            /usr/libexec/xdg-desktop-portal-wlr /usr/libexec/xdg-desktop-portal-gtk $python; do
  command -v "$tool" >/dev/null 2>&1 || skip "$tool is missing (make deps installs it)"
done
"$python" -c 'import dbus' 2>/dev/null || skip "python3-dbus is missing"

# Taken once, before the script runs again as the session's user; that run finds it held.
if [ -z "${GLIMMERFRAME_SWAY_LOCKED:-}" ]; then
  lock=/tmp/glimmerframe-sway.lock
  [ -e "$lock" ] || : >"$lock"
  exec 9<"$lock"
  flock 9
  export GLIMMERFRAME_SWAY_LOCKED=1
fi
session_as_user "$0" -- "$@"
session_begin sway
export XDG_CURRENT_DESKTOP=sway XDG_SESSION_DESKTOP=sway
session_services

# Software rendering on headless outputs; the second output is added once sway runs.
export WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 WLR_HEADLESS_OUTPUTS=1
export GLIMMERFRAME_SWAY_CONFIG_D=$run/config/sway/config.d
mkdir -p "$GLIMMERFRAME_SWAY_CONFIG_D" "$run/config/xdg-desktop-portal-wlr"
cat >"$run/config/sway/config" <<EOF
xwayland disable
output HEADLESS-1 resolution 1920x1080 position 0 0
output HEADLESS-2 resolution 1920x1080 position 1920 0
include $GLIMMERFRAME_SWAY_CONFIG_D/*
EOF
# The screen cast without a chooser: the first output.
printf '[screencast]\nchooser_type=none\noutput_name=HEADLESS-1\n' >"$run/config/xdg-desktop-portal-wlr/config"
sway -c "$run/config/sway/config" >"$run/sway.log" 2>&1 &
pids+=($!)
wait_for 10 compgen -G "$XDG_RUNTIME_DIR/sway-ipc.*.sock" >/dev/null || skip "sway did not start (see $run/sway.log)"
SWAYSOCK=$(compgen -G "$XDG_RUNTIME_DIR/sway-ipc.*.sock")
export SWAYSOCK
wait_for 5 swaymsg -q -t get_version || skip "sway does not answer (see $run/sway.log)"
WAYLAND_DISPLAY=$(cd "$XDG_RUNTIME_DIR" && ls wayland-* | grep -v lock | head -n 1)
export WAYLAND_DISPLAY
swaymsg -q create_output || skip "sway made no second output"
outputs() { [ "$(swaymsg -t get_outputs | grep -c '"name": "HEADLESS-')" = 2 ]; }
wait_for 5 outputs || skip "sway has not two outputs"

session_portal /usr/libexec/xdg-desktop-portal-wlr org.freedesktop.impl.portal.desktop.wlr

mkfifo "$run/keyboard"
# wtype types nothing and sleeps until the fifo's writer (this script) ends it: a keyboard that
# stays on the seat.
wtype -s 86400000 <"$run/keyboard" >"$run/keyboard.log" 2>&1 &
pids+=($!)
exec 4>"$run/keyboard"
keyboard() { swaymsg -t get_inputs | grep -q '"type": "keyboard"'; }
wait_for 10 keyboard || skip "no virtual keyboard (see $run/keyboard.log)"

export GLIMMERFRAME_SESSION_LOGS=$run
"$@"
