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
skip() { echo "SKIPPED: no headless KDE session here: $*" >&2; exit 77; }

portal_kde=/usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde
[ -x "$portal_kde" ] || portal_kde=/usr/libexec/xdg-desktop-portal-kde
for tool in kwin_wayland dbus-daemon dbus-send pipewire /usr/libexec/xdg-desktop-portal "$portal_kde"; do
  command -v "$tool" >/dev/null 2>&1 || skip "$tool is missing (make deps-test installs it)"
done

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

run=$(mktemp -d /tmp/glimmerframe-kde.XXXXXX)
chmod 700 "$run"
pids=()
# Ends every process this script started, and their children, by id: the bus's activated
# services are children of what we started.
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
export XDG_CURRENT_DESKTOP=KDE XDG_SESSION_DESKTOP=KDE KDE_FULL_SESSION=true KDE_SESSION_VERSION=5
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
dbus-daemon --session --address="$DBUS_SESSION_BUS_ADDRESS" --nofork --nopidfile >"$run/dbus.log" 2>&1 &
pids+=($!)
wait_for 5 test -S "$XDG_RUNTIME_DIR/bus" || skip "the session bus did not start"
pipewire >"$run/pipewire.log" 2>&1 &
pids+=($!)
wait_for 5 test -S "$XDG_RUNTIME_DIR/pipewire-0" || skip "PipeWire did not start"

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
dbus-update-activation-environment WAYLAND_DISPLAY XDG_CURRENT_DESKTOP XDG_SESSION_TYPE XDG_RUNTIME_DIR \
  XDG_CONFIG_HOME XDG_DATA_HOME KDE_FULL_SESSION KDE_SESSION_VERSION 2>/dev/null
"$portal_kde" >"$run/portal-kde.log" 2>&1 &
pids+=($!)
wait_for 15 has_name org.freedesktop.impl.portal.desktop.kde || skip "xdg-desktop-portal-kde did not start"
/usr/libexec/xdg-desktop-portal >"$run/portal.log" 2>&1 &
pids+=($!)
wait_for 10 has_name org.freedesktop.portal.Desktop || skip "xdg-desktop-portal did not start"

export GLIMMERFRAME_KDE_LOGS=$run
"$@"
