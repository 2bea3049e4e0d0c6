#!/usr/bin/env bash
# Runs a command under its own headless X server (and its own D-Bus session bus),
# so tests never touch the developer's desktop and can run side by side.
#
#   with-xvfb.sh [--monitors "LAYOUT;LAYOUT…"] [--size WxH] [--no-bus] -- command args…
#
# A monitor LAYOUT is what `xrandr --setmonitor` takes after the name, e.g.
# "*LEFT 1920/508x1080/286+0+0 screen;RIGHT 1920/508x1080/286+1920+0 none".
# Xvfb runs with -noreset so that logical monitors survive clients leaving.
set -euo pipefail

monitors=""
size="1920x1080"
bus=1
while [ $# -gt 0 ]; do
  case "$1" in
    --monitors) monitors="$2"; shift 2 ;;
    --size) size="$2"; shift 2 ;;
    --no-bus) bus=0; shift ;;
    --) shift; break ;;
    *) break ;;
  esac
done

workdir=$(mktemp -d /tmp/glimmerframe-xvfb.XXXXXX)
cleanup() {
  [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$workdir"
}
trap cleanup EXIT

exec 3>"$workdir/displayfd"
Xvfb -displayfd 3 -screen 0 "${size}x24" -noreset -nolisten tcp +extension RANDR +extension MIT-SHM \
  +extension Composite +extension XFIXES +extension DAMAGE >"$workdir/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 1 100); do
  [ -s "$workdir/displayfd" ] && break
  sleep 0.05
done
display=$(head -n1 "$workdir/displayfd" 2>/dev/null || true)
if [ -z "$display" ]; then
  echo "with-xvfb: Xvfb did not start:" >&2
  cat "$workdir/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$display"
unset WAYLAND_DISPLAY
export QT_QPA_PLATFORM=xcb
export XDG_RUNTIME_DIR="$workdir/runtime"
mkdir -m 700 -p "$XDG_RUNTIME_DIR"

if [ -n "$monitors" ]; then
  IFS=';' read -ra layouts <<<"$monitors"
  for layout in "${layouts[@]}"; do
    # shellcheck disable=SC2086
    xrandr --setmonitor $layout >/dev/null
  done
fi

# No exec: the EXIT trap must still stop the server afterwards.
status=0
if [ "$bus" -eq 1 ]; then
  dbus-run-session -- "$@" || status=$?
else
  "$@" || status=$?
fi
exit "$status"
