#!/usr/bin/env bash
# What one bus call with 10,000 bad paths costs the running program: the time
# the OpenFiles call takes to return, what the user sees (alert windows), and
# whether a capture asked for right after still runs and saves.
#   with-xvfb.sh -- bench/open_files_flood.sh PROGRAM [COUNT]
set -u
program=$1
count=${2:-10000}
scratch=$(mktemp -d)
trap 'kill $pid 2>/dev/null; wait $pid 2>/dev/null; rm -rf "$scratch"' EXIT
export HOME=$scratch XDG_CONFIG_HOME=$scratch/config
mkdir -p "$XDG_CONFIG_HOME/quorvex"
printf '[General]\ndidCompleteFirstLaunch=true\nmigratedFromTavelin=true\nshowNotifications=false\nopenEditorAfterCapture=false\nsaveFolder=%s/shots\n' \
  "$scratch" >"$XDG_CONFIG_HOME/quorvex/Glimmerframe.conf"
"$program" 2>"$scratch/log" & pid=$!
for _ in $(seq 100); do
  dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
    string:com.quorvex.Glimmerframe 2>/dev/null | grep -q true && break
  sleep 0.1
done
# Short names: one argument of dbus-send holds at most 128 KiB.
paths=$(seq -f "/x/%g.png" 1 "$count" | paste -sd,)
start=$(date +%s%N)
dbus-send --session --print-reply --dest=com.quorvex.Glimmerframe /com/quorvex/Glimmerframe \
  com.quorvex.Glimmerframe.OpenFiles "array:string:$paths" >/dev/null
returned=$(( ($(date +%s%N) - start) / 1000000 ))
echo "OpenFiles with $count paths returned in ${returned} ms"
sleep 2
alerts=$(xdotool search --onlyvisible --name '^Glimmerframe$' 2>/dev/null | wc -l)
echo "alert windows shown: $alerts; files the program tried: $(grep -c "couldn't open" "$scratch/log")"
start=$(date +%s%N)
"$program" --capture fullscreen; status=$?
echo "--capture fullscreen meanwhile: exit $status after $(( ($(date +%s%N) - start) / 1000000 )) ms"
sleep 3
echo "screenshots saved: $(find "$scratch/shots" -type f 2>/dev/null | wc -l)"
echo "program still running: $(kill -0 $pid 2>/dev/null && echo yes || echo no)"
