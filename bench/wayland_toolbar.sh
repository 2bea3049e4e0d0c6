#!/usr/bin/env bash
# On a Wayland desktop: the shortcut's command ("glimmerframe --toolbar", what the desktop runs
# on the key) until the running program shows its toolbar over the frozen desktop, beside the
# desktop portal's own Screenshot call alone (portal_shot.py), which the program waits for.
#   bench/wayland_toolbar.sh [PROGRAM] [RUNS]
# Runs in a headless GNOME session (tests/support/wayland-rig/with-gnome.sh); the two are
# measured in turns. The toolbar's moment is when the program logs "toolbar shown" (after it
# asked the compositor to map the overlays and the toolbar), read from its standard error.
# Prints each run (with the moment the command had handed its request over and ended), the
# medians and their ratio (goal: at most 1.2).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=${1:-$here/../build-bench/glimmerframe}
runs=${2:-9}
program=$(realpath "$program")

if [ -z "${GLIMMERFRAME_BENCH_INNER:-}" ]; then
  GLIMMERFRAME_BENCH_INNER=1 exec "$here/../tests/support/wayland-rig/with-gnome.sh" -- "$0" "$program" "$runs"
fi

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
now() { date +%s%N; }

work=$(mktemp -d)
mkdir -p "$work/quorvex" "$work/shots"
printf '[General]\ndidCompleteFirstLaunch=true\nshowNotifications=false\nautoCopy=false\nopenEditorAfterCapture=false\nsaveFolder=%s\n' \
  "$work/shots" > "$work/quorvex/Glimmerframe.conf"
XDG_CONFIG_HOME=$work "$program" --at-login 2>"$work/log" &
pid=$!
trap 'kill $pid 2>/dev/null; wait $pid 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 200); do grep -q 'desktop portal:' "$work/log" && break; sleep 0.05; done
sleep 1

toolbar=(); portal=()
for run in $(seq 1 "$runs"); do
  shown=$(grep -c 'toolbar shown' "$work/log" || true)
  t0=$(now)
  "$program" --toolbar 2>>"$work/forward.log" || { echo "run $run: glimmerframe --toolbar failed"; cat "$work/forward.log"; exit 1; }
  handed=$(( ($(now) - t0) / 1000000 ))
  until [ "$(grep -c 'toolbar shown' "$work/log" || true)" -gt "$shown" ]; do
    [ $(( ($(now) - t0) / 1000000 )) -gt 20000 ] && { echo "run $run: no toolbar"; tail -5 "$work/log"; exit 1; }
    sleep 0.002
  done
  ms=$(( ($(now) - t0) / 1000000 ))
  /usr/bin/python3 "$here/../tests/support/wayland-rig/keys.py" escape
  sleep 1
  shot=$(/usr/bin/python3 "$here/portal_shot.py")
  toolbar+=("$ms"); portal+=("$shot")
  echo "run $run: toolbar after $ms ms (the command handed over after $handed ms); the portal's Screenshot alone $shot ms"
  sleep 0.5
done
t=$(printf '%s\n' "${toolbar[@]}" | median)
p=$(printf '%s\n' "${portal[@]}" | median)
echo "median toolbar: $t ms; median portal Screenshot: $p ms; ratio $(awk -v t="$t" -v p="$p" 'BEGIN { printf "%.2f", t / p }') over $runs runs"
