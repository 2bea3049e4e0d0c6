#!/usr/bin/env bash
# Time from a full-screen capture request to the PNG on disk, side by side with
# scrot and ffmpeg's x11grab writing a PNG of the same 1920 × 1080 screen, and
# the file sizes. A still test picture fills the screen so the files are not
# trivially small.
#   bench/capture_to_disk.sh [PROGRAM] [RUNS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$(realpath "${1:-$here/../build-bench/glimmerframe}")
runs=${2:-20}

if [ -z "${GLIMMERFRAME_BENCH_INNER:-}" ]; then
  GLIMMERFRAME_BENCH_INNER=1 exec "$here/../tests/support/with-xvfb.sh" --size 1920x1080 -- "$0" "$program" "$runs"
fi

work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work/config/quorvex" "$work/shots" "$work/other"
printf '[General]\ndidCompleteFirstLaunch=true\nsaveFolder=%s\nautoCopy=false\nshowNotifications=false\nopenEditorAfterCapture=false\n' \
  "$work/shots" > "$work/config/quorvex/Glimmerframe.conf"

ffmpeg -loglevel error -f lavfi -i "testsrc2=size=1920x1080" -frames:v 1 "$work/picture.png"
ffplay -loglevel error -noborder -left 0 -top 0 -x 1920 -y 1080 -loop 0 "$work/picture.png" &
sleep 1.5

export XDG_CONFIG_HOME=$work/config
"$program" 2>/dev/null &
gdbus wait --session --timeout 10 com.quorvex.Glimmerframe

# Our command returns once the running instance has the request; the script
# waits until the new file is complete on disk (it appears by an atomic rename).
# Polling uses shell built-ins only, so waiting costs no process starts.
cat > "$work/ours.sh" <<SCRIPT
#!/usr/bin/env bash
shopt -s nullglob
files=("$work"/shots/*.png); before=\${#files[@]}
"$program" --capture fullscreen
while files=("$work"/shots/*.png); [ \${#files[@]} -le \$before ]; do :; done
SCRIPT
chmod +x "$work/ours.sh"

hyperfine --warmup 3 --runs "$runs" --export-markdown "$work/table.md" \
  -n glimmerframe "$work/ours.sh" \
  -n scrot "scrot --overwrite $work/other/scrot.png" \
  -n "ffmpeg x11grab" "ffmpeg -loglevel error -y -f x11grab -video_size 1920x1080 -i $DISPLAY -frames:v 1 $work/other/ffmpeg.png"
cat "$work/table.md"

echo
echo "file sizes (bytes):"
echo "  glimmerframe $(stat -c %s "$(ls -t "$work"/shots/*.png | head -n1)")"
echo "  scrot        $(stat -c %s "$work/other/scrot.png")"
echo "  ffmpeg       $(stat -c %s "$work/other/ffmpeg.png")"
