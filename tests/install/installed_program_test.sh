#!/usr/bin/env bash
# The program as `cmake --install` lays it out under a fresh prefix: every file a desktop
# looks for is there and valid, the entries name the installed program, and the installed
# program runs from there (version, help, a full-screen capture under a real X server).
#   installed_program_test.sh SOURCE_DIR BUILD_DIR WITH_XVFB
set -u
source=$1
build=$2
with_xvfb=$3
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
prefix=$root/opt/glimmerframe
cmake --install "$build" --prefix "$prefix" >/dev/null || { echo "FAIL: cmake --install"; exit 1; }

program=$prefix/bin/glimmerframe
share=$prefix/share
for f in "$program" \
    "$share/applications/com.quorvex.Glimmerframe.desktop" \
    "$share/metainfo/com.quorvex.Glimmerframe.metainfo.xml" \
    "$share/dbus-1/services/com.quorvex.Glimmerframe.service" \
    "$share/icons/hicolor/scalable/apps/com.quorvex.Glimmerframe.svg" \
    "$share/icons/hicolor/symbolic/apps/com.quorvex.Glimmerframe-symbolic.svg" \
    "$share/icons/hicolor/16x16/apps/com.quorvex.Glimmerframe.png" \
    "$share/icons/hicolor/512x512/apps/com.quorvex.Glimmerframe.png" \
    "$share/man/man1/glimmerframe.1.gz" \
    "$share/glimmerframe/system-shortcuts.sh"; do
  [ -s "$f" ] || fail "not installed: ${f#"$root"}"
done
[ -x "$share/glimmerframe/system-shortcuts.sh" ] || fail "the shortcut script is not executable"

# The entries start the program where it was installed, not whatever is on PATH.
grep -qx "Exec=$program %F" "$share/applications/com.quorvex.Glimmerframe.desktop" ||
  fail "the desktop entry does not run $program"
grep -qx "Exec=$program" "$share/dbus-1/services/com.quorvex.Glimmerframe.service" ||
  fail "the D-Bus service does not run $program"

desktop-file-validate "$share/applications/com.quorvex.Glimmerframe.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net --pedantic "$share/metainfo/com.quorvex.Glimmerframe.metainfo.xml" >"$root/as.log" 2>&1 ||
  { cat "$root/as.log"; fail "appstreamcli validate"; }
warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z \
  "$share/man/man1/glimmerframe.1.gz" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "the manual page has warnings: $warnings"

# Each PNG is the size its folder says.
for size in 16 22 24 32 48 64 128 256 512; do
  png=$share/icons/hicolor/${size}x${size}/apps/com.quorvex.Glimmerframe.png
  [ "$(od -An -tu1 -j18 -N2 "$png" | awk '{print $1*256+$2}')" = "$size" ] || fail "the ${size} px icon is not ${size} wide"
done

out=$("$program" --version 2>&1) && [[ $out == "Glimmerframe "* ]] || fail "installed --version: '$out'"
"$program" --help | grep -q -- '--capture MODE' || fail "installed --help does not list --capture"

# A capture by the installed program, saved where its settings say.
export XDG_CONFIG_HOME=$root/config
mkdir -p "$XDG_CONFIG_HOME/quorvex" "$root/shots"
cat >"$XDG_CONFIG_HOME/quorvex/Glimmerframe.conf" <<INI
[General]
saveFolder=$root/shots
autoCopy=false
openEditorAfterCapture=false
showNotifications=false
didCompleteFirstLaunch=true
INI
"$with_xvfb" -- bash -c '
  "$1" --capture fullscreen & pid=$!
  for _ in $(seq 100); do
    ls "$2"/*.png >/dev/null 2>&1 && break
    sleep 0.1
  done
  kill -TERM $pid 2>/dev/null; wait $pid 2>/dev/null
  ls "$2"/*.png >/dev/null 2>&1' _ "$program" "$root/shots" || fail "the installed program saved no capture"

# make uninstall takes every file back; what remains are the shared theme and menu folders.
make -s -C "$source" uninstall BUILD_DIR="$build" PREFIX="$prefix" >/dev/null || fail "make uninstall"
left=$(find "$prefix" -type f)
[ -z "$left" ] || fail "make uninstall left: $left"
[ ! -e "$share/glimmerframe" ] || fail "make uninstall left share/glimmerframe"

[ $failures -eq 0 ] && echo "the installed program is complete and runs"
exit $failures
