#!/usr/bin/env bash
# The running program's captures one after another, from the first after start:
# for each full-screen capture, the time from the request to the PNG complete
# on disk, its size and the program's resident memory after it; then the
# memory 30 s after the last. Beside them scrot (and flameshot, if installed)
# on the same screen in the same run. The program's full-screen capture takes
# the monitor under the pointer; the pointer is put on the first monitor and
# the peers are asked for that monitor too. Two screens are shown full screen by a
# window of this script: ffmpeg's testsrc2 test pattern and a photo-like
# picture (smooth colour fields with grain).
# Memory in MB from /proc: RSS; anon (the heap and other private memory);
# shm (segments shared with the X server); own = RSS minus the mapped files
# (shared libraries and other files: pages the system shares and can drop).
#   bench/capture_series.sh [PROGRAM] [CAPTURES] [MONITORS]
# MONITORS is COUNTxWIDTHxHEIGHT, monitors side by side (default 2x1920x1080).
#   e.g. PICTURES=pattern bench/capture_series.sh build-bench/glimmerframe 500   (memory over many)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$(realpath "${1:-$here/../build-bench/glimmerframe}")
captures=${2:-20}
monitors=${3:-2x1920x1080}
IFS=x read -r count width height <<<"$monitors"
size="$((count * width))x$height"

if [ -z "${GLIMMERFRAME_BENCH_INNER:-}" ]; then
  layout=""
  for ((m = 0; m < count; m++)); do
    # The first monitor is the primary one and takes the screen's output; mm sizes for 96 dpi.
    if [ $m -eq 0 ]; then mark='*' output=screen; else mark='' output=none; fi
    layout+="${layout:+;}${mark}M$m $width/$((width * 254 / 960))x$height/$((height * 254 / 960))+$((m * width))+0 $output"
  done
  GLIMMERFRAME_BENCH_INNER=1 exec "$here/../tests/support/with-xvfb.sh" --size "$size" --monitors "$layout" -- \
    "$0" "$program" "$captures" "$monitors"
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

# "RSS anon shm own" of a process, in MB.
memory() {
  awk '/^VmRSS/ { rss = $2 } /^RssAnon/ { anon = $2 } /^RssFile/ { file = $2 } /^RssShmem/ { shm = $2 }
       END { printf "%.1f %.1f %.1f %.1f\n", rss / 1024, anon / 1024, shm / 1024, (rss - file) / 1024 }' "/proc/$1/status"
}
median() { sort -n | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
now() { echo "${EPOCHREALTIME/./}"; } # microseconds
ms() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.0f", (b - a) / 1000 }'; }

# One capture through the running instance; returns once the file is complete
# (it appears by an atomic rename). Prints "milliseconds bytes".
shopt -s nullglob
ours() {
  local files before start end newest bytes
  files=("$work"/shots/*.png)
  before=${#files[@]}
  start=$(now)
  # A request while the previous capture is still being saved is refused (status 3): ask again.
  until "$program" --capture fullscreen; do [ $? -eq 3 ] || return 1; done
  while files=("$work"/shots/*.png); [ ${#files[@]} -le "$before" ]; do :; done
  end=$(now)
  newest=$(ls -t "$work"/shots/*.png | head -n1)
  bytes=$(stat -c %s "$newest")
  # Cleared before the answer: the caller goes on (and counts the files again) once it has it.
  mv "$newest" "$work/other/ours.png"
  rm -f "$work"/shots/*.png
  echo "$(ms "$start" "$end") $bytes"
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
  xdotool mousemove 100 100
  sleep 1

  "$program" 2>/dev/null &
  pid=$!
  gdbus wait --session --timeout 10 com.quorvex.Glimmerframe
  sleep 2 # start-up and whatever it leaves for its first idle moments
  echo
  read -r rss anon shm own < <(memory $pid)
  echo "== $picture, $count x ${width}x$height ($size), load average $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "program idle: RSS $rss, anon $anon, shm $shm, own $own MB"
  printf '%5s %7s %9s %7s %7s %6s %7s | %8s %9s | %11s\n' capture ms bytes RSS anon shm own "scrot ms" "scrot B" "flameshot B"
  ourTimes=() scrotTimes=() smallest=0
  for i in $(seq 1 "$captures"); do
    read -r t bytes < <(ours)
    read -r rss anon shm own < <(memory $pid)
    ourTimes+=("$t")
    if [ "$i" -le 20 ]; then
      read -r st sbytes < <(peer scrot scrot --monitor 0 --overwrite "$work/other/scrot.png")
      scrotTimes+=("$st")
      fbytes=-
      if [ "$i" -eq 1 ] && command -v flameshot >/dev/null; then
        read -r _ fbytes < <(peer flameshot timeout 20 flameshot screen -n 0 --region "${width}x${height}+0+0" --path "$work/other/flameshot.png")
      fi
      for peerBytes in "$sbytes" "$fbytes"; do
        [[ $peerBytes =~ ^[0-9]+$ ]] && { [ "$smallest" -eq 0 ] || [ "$peerBytes" -lt "$smallest" ]; } && smallest=$peerBytes
      done
      if [ "$i" -eq 1 ]; then
        for file in ours scrot flameshot; do
          if [ -s "$work/other/$file.png" ]; then echo "  $file: $(file -b "$work/other/$file.png")"; fi
        done
      fi
      printf '%5s %7s %9s %7s %7s %6s %7s | %8s %9s | %11s\n' "$i" "$t" "$bytes" "$rss" "$anon" "$shm" "$own" "$st" "$sbytes" "$fbytes"
    elif [ $((i % 50)) -eq 0 ]; then
      printf '%5s %7s %9s %7s %7s %6s %7s\n' "$i" "$t" "$bytes" "$rss" "$anon" "$shm" "$own"
    fi
  done
  later=$(printf '%s\n' "${ourTimes[@]:1:19}" | median)
  scrotMedian=$(printf '%s\n' "${scrotTimes[@]}" | median)
  awk -v first="${ourTimes[0]}" -v later="$later" -v scrot="$scrotMedian" -v bytes="$bytes" -v smallest="$smallest" 'BEGIN {
    printf "first capture %d ms, median of captures 2-20 %s ms (first %.2f x later); scrot median %s ms (ours %.2f x)\n",
      first, later, later ? first / later : 0, scrot, scrot ? later / scrot : 0
    if (smallest) printf "last file %d bytes: %.1f %% of the smallest peer file (%d bytes)\n", bytes, 100 * bytes / smallest, smallest
  }'
  for wait in 5 10 15; do
    sleep "$wait"
    read -r rss anon shm own < <(memory $pid)
    echo "$((wait == 5 ? 5 : wait == 10 ? 15 : 30)) s after the last capture: RSS $rss, anon $anon, shm $shm, own $own MB"
  done
  kill "$pid" "$viewer" 2>/dev/null || true
  wait "$pid" "$viewer" 2>/dev/null || true
  # flameshot leaves a daemon on this script's own display: end that one only.
  for proc in /proc/[0-9]*; do
    [ "$(cat "$proc/comm" 2>/dev/null)" = flameshot ] || continue
    tr '\0' '\n' < "$proc/environ" 2>/dev/null | grep -qx "DISPLAY=$DISPLAY" && kill "${proc#/proc/}" 2>/dev/null || true
  done
done
