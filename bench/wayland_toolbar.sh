#!/usr/bin/env bash
# On a Wayland desktop: the shortcut's command ("glimmerframe --toolbar", what the desktop runs
# on the key) until the running program's toolbar is seen over the frozen, dimmed desktop, in
# the pixels of a screen cast of every monitor, beside the desktop portal's own Screenshot call
# alone (portal_shot.py), which the program waits for; also the program's own "toolbar shown"
# log line. See bench/wayland_toolbar_pixels.cpp for what each figure is.
#   bench/wayland_toolbar.sh [PROGRAM] [RUNS] [--whole-monitors]
# Runs in a headless GNOME session (tests/support/wayland-rig/with-gnome.sh) from a Release
# build with the benchmarks (build-bench).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$(realpath "${1:-$here/../build-bench/glimmerframe}")
runs=${2:-9}
probe=$(realpath "$(dirname "$program")/bench/wayland_toolbar_pixels")
shift 2 2>/dev/null || shift $#
exec "$here/../tests/support/wayland-rig/with-gnome.sh" -- "$probe" "$@" "$program" "$runs"
