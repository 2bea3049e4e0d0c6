#!/usr/bin/env bash
# Start-up figures of the tray program: time from exec to the event loop
# running with the instance's bus name owned, and resident memory when idle.
#   bench/startup.sh [PROGRAM] [RUNS]
# Runs under a private Xvfb and session bus; prints each run and the medians.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=${1:-$here/../build-bench/glimmerframe}
runs=${2:-15}
program=$(realpath "$program")

if [ -z "${GLIMMERFRAME_BENCH_INNER:-}" ]; then
  GLIMMERFRAME_BENCH_INNER=1 exec "$here/../tests/support/with-xvfb.sh" -- "$0" "$program" "$runs"
fi

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

config=$(mktemp -d)
trap 'rm -rf "$config"' EXIT
mkdir -p "$config/quorvex"
printf '[General]\ndidCompleteFirstLaunch=true\n' > "$config/quorvex/Glimmerframe.conf"

starts=(); rss=()
for run in $(seq 1 "$runs"); do
  t0=$(date +%s%N)
  XDG_CONFIG_HOME=$config "$program" 2>/dev/null &
  pid=$!
  gdbus wait --session --timeout 10 com.quorvex.Glimmerframe
  t1=$(date +%s%N)
  sleep 2
  kb=$(awk '/^VmRSS/ { print $2 }' "/proc/$pid/status")
  kill "$pid"; wait "$pid" 2>/dev/null || true
  ms=$(( (t1 - t0) / 1000000 ))
  starts+=("$ms"); rss+=("$kb")
  echo "run $run: ready after $ms ms, idle RSS $((kb / 1024)) MB"
done
echo "median start: $(printf '%s\n' "${starts[@]}" | median) ms over $runs runs"
echo "median idle RSS: $(( $(printf '%s\n' "${rss[@]}" | median) / 1024 )) MB"
