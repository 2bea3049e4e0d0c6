#!/bin/bash
# with-wayland-rig.sh [--backend gnome] -- COMMAND...
#
# Runs COMMAND inside a headless Wayland desktop (the shared test rig: gnome-shell with two
# 1920 x 1080 virtual monitors, its desktop portal, PipeWire and WirePlumber, on a private session
# bus and runtime folder), as the rig's own user, and stops the desktop afterwards.
#
# The rig is found at $GLIMMERFRAME_WAYLAND_RIG (default: /work/shared/wayland-rig). Where it is
# missing, this is not root, or the desktop does not start, the test is skipped with one line
# saying why (exit 77, which ctest counts as skipped). COMMAND finds the rig's animated
# full-screen Qt client (one window per monitor, a moving square) at $RIG_QTFULL.
#
# The tests' rig has a user and a folder of its own (RIG_USER, RIG_DIR), so that a rig someone
# started by hand is left alone (stopping a rig ends every process of its user); test runs take
# turns on it through a lock.
set -u
backend=gnome
while [ $# -gt 0 ]; do
    case $1 in
        --backend) backend=$2; shift 2 ;;
        --) shift; break ;;
        *) break ;;
    esac
done
skip() { echo "SKIPPED: the Wayland test rig cannot run here: $*"; exit 77; }

rig_src=${GLIMMERFRAME_WAYLAND_RIG:-/work/shared/wayland-rig}
[ -x "$rig_src/rig.sh" ] || skip "no rig at $rig_src (set GLIMMERFRAME_WAYLAND_RIG)"
[ "$(id -u)" = 0 ] || skip "it must be started as root (it runs the desktop as a user of its own)"
command -v gnome-shell >/dev/null || skip "gnome-shell is not installed (rig.sh deps installs it)"

export RIG_USER=${GLIMMERFRAME_RIG_USER:-glimmerrig}
export RIG_DIR=${GLIMMERFRAME_RIG_DIR:-/var/tmp/glimmerframe-rig}
export RIG_BACKEND=$backend
exec 9> "$RIG_DIR.lock" || skip "cannot create $RIG_DIR.lock"
flock -w 600 9 || skip "another test run kept the rig for ten minutes"
rig() { "$rig_src/rig.sh" "$@"; }
trap 'rig stop > /dev/null 2>&1' EXIT

rig deps > /dev/null 2>&1 || skip "rig.sh deps failed"
started=$(rig start 2>&1)
if ! grep -q '^start_ms=' <<< "$started"; then
    echo "$started" | tail -n 5
    skip "the $backend desktop did not start"
fi
echo "rig: $(grep '^start_ms=' <<< "$started")"

# The rig's user must reach the program and the test's files.
runuser -u "$RIG_USER" -- env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$RIG_DIR/home" LANG=C.UTF-8 \
    ASAN_OPTIONS="${ASAN_OPTIONS:-}" UBSAN_OPTIONS="${UBSAN_OPTIONS:-}" TSAN_OPTIONS="${TSAN_OPTIONS:-}" \
    RIG_QTFULL="$RIG_DIR/qtfull/qtfull" \
    LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$(dirname "$(readlink -f "$0")")/lsan-suppressions.txt}" \
    bash -c '. "$1/run/env"; shift; exec "$@"' _ "$RIG_DIR" "$@"
