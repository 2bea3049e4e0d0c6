#!/usr/bin/env bash
# The running program's captures one after another, from the first after start:
# for each full-screen capture, the time from the request to the PNG complete
# on disk, its size and the program's resident memory after it; then the
# memory 30 s after the last. Beside them scrot (and flameshot, if installed)
# on the same screen in the same run. Two screens are shown full screen by a
# window of this script: ffmpeg's testsrc2 test pattern and a photo-like
# picture (smooth colour fields with grain).
#   bench/capture_series.sh [PROGRAM] [CAPTURES] [SIZE]
#   e.g. PICTURES=pattern bench/capture_series.sh build-bench/glimmerframe 500   (memory over many)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$(realpath "${1:-$here/../build-bench/glimmerframe}")
captures=${2:-20}
size=${3:-1920x1080}

if [ -z "${GLIMMERFRAME_BENCH_INNER:-}" ]; then
  GLIMMERFRAME_BENCH_INNER=1 exec "$here/../tests/support/with-xvfb.sh" --size "$size" -- "$0" "$program" "$captures" "$size"
fi

work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work/config/quorvex" "$work/shots" "$work/other"
export XDG_CONFIG_HOME=$work/config
printf '[General]\ndidCompleteFirstLaunch=true\nsaveFolder=%s\nautoCopy=false\nshowNotifications=false\nopenEditorAfterCapture=false\n' \
  "$work/shots" > "$work/config/quorvex/Glimmerframe.conf"

ffmpeg -loglevel error -f lavfi -i "testsrc2=size=$size" -frames:v 1 "$work/pattern.png"
# Grain drawn per pixel on one thread (sliced threads would repeat it).
grain() { echo "clip($1(X\\,Y)+12*(random($2)-0.5)\\,0\\,255)"; }
ffmpeg -loglevel error -filter_threads 1 -f lavfi \
  -i "gradients=s=$size:n=6:seed=7:type=spiral,format=gbrp,geq=r='$(grain r 0)':g='$(grain g 1)':b='$(grain b 2)'" \
  -frames:v 1 -pix_fmt rgb24 "$work/photo.png"

rss_mb() { awk '/^VmRSS/ { printf "%.1f", $2 / 1024 }' "/proc/$1/status"; }
now() { echo "${EPOCHREALTIME/./}"; } # microseconds
ms() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.0f", (b - a) / 1000 }'; }

# One capture through the running instance; returns once the file is complete
# (it appears by an atomic rename). Prints "milliseconds bytes".
shopt -s nullglob
ours() {
  local files before start end newest
  files=("$work"/shots/*.png)
  before=${#files[@]}
  start=$(now)
  # A request while the previous capture is still being saved is refused (status 3): ask again.
  until "$program" --capture fullscreen; do [ $? -eq 3 ] || return 1; done
  while files=("$work"/shots/*.png); [ ${#files[@]} -le "$before" ]; do :; done
  end=$(now)
  newest=$(ls -t "$work"/shots/*.png | head -n1)
  echo "$(ms "$start" "$end") $(stat -c %s "$newest")"
  rm -f "$work"/shots/*.png
}
peer() { # name command… ; prints "milliseconds bytes" of $work/other/NAME.png
  local name=$1 start end
  shift
  rm -f "$work/other/$name.png"
  start=$(now)
  "$@" >/dev/null 2>&1 || true
  end=$(now)
  if [ -s "$work/other/$name.png" ]; then echo "$(ms "$start" "$end") $(stat -c %s "$work/other/$name.png")"; else echo "- -"; fi
}

for picture in ${PICTURES:-pattern photo}; do
  ffplay -loglevel error -noborder -left 0 -top 0 -x "${size%x*}" -y "${size#*x}" -loop 0 "$work/$picture.png" &
  viewer=$!
  xdotool search --sync --onlyvisible --pid "$viewer" >/dev/null
  sleep 1

  "$program" 2>/dev/null &
  pid=$!
  gdbus wait --session --timeout 10 com.quorvex.Glimmerframe
  sleep 2 # start-up and whatever it leaves for its first idle moments
  echo
  echo "== $picture, $size: program idle at $(rss_mb $pid) MB"
  printf '%5s %9s %11s %9s | %9s %11s | %11s\n' capture ms bytes "RSS MB" "scrot ms" "scrot bytes" "flameshot B"
  for i in $(seq 1 "$captures"); do
    read -r t bytes < <(ours)
    rss=$(rss_mb $pid)
    if [ "$i" -le 20 ]; then
      read -r st sbytes < <(peer scrot scrot --overwrite "$work/other/scrot.png")
      fbytes=-
      if [ "$i" -eq 1 ] && command -v flameshot >/dev/null; then
        read -r _ fbytes < <(peer flameshot timeout 20 flameshot full --path "$work/other/flameshot.png")
      fi
      printf '%5s %9s %11s %9s | %9s %11s | %11s\n' "$i" "$t" "$bytes" "$rss" "$st" "$sbytes" "$fbytes"
    elif [ $((i % 50)) -eq 0 ]; then
      printf '%5s %9s %11s %9s\n' "$i" "$t" "$bytes" "$rss"
    fi
  done
  for wait in 5 10 15; do
    sleep "$wait"
    echo "RSS $((wait == 5 ? 5 : wait == 10 ? 15 : 30)) s after the last capture: $(rss_mb $pid) MB"
  done
  kill "$pid" "$viewer" 2>/dev/null || true
  wait "$pid" "$viewer" 2>/dev/null || true
  # flameshot leaves a daemon on this script's own display: end that one only.
  for proc in /proc/[0-9]*; do
    [ "$(cat "$proc/comm" 2>/dev/null)" = flameshot ] || continue
    tr '\0' '\n' < "$proc/environ" 2>/dev/null | grep -qx "DISPLAY=$DISPLAY" && kill "${proc#/proc/}" 2>/dev/null || true
  done
done
