#!/usr/bin/env bash
# The program's command line: version, usage errors, no display, and a launch
# that reaches the event loop under a real X server.
#   command_line_test.sh PROGRAM WITH_XVFB
set -u
program=$1
with_xvfb=$2
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

out=$(env -u DISPLAY "$program" --version 2>&1); rc=$?
[ $rc -eq 0 ] && [ "$out" = "Glimmerframe 1.0.1" ] || fail "--version printed '$out' (exit $rc)"

out=$("$program" --frobnicate 2>&1 >/dev/null); rc=$?
[ $rc -eq 2 ] || fail "unknown option exited $rc, expected 2"
grep -q '^usage: ' <<<"$out" || fail "unknown option printed no usage line: '$out'"

out=$("$program" --capture sideways 2>&1 >/dev/null); rc=$?
[ $rc -eq 2 ] && grep -q 'unknown capture mode "sideways"' <<<"$out" || fail "--capture sideways: exit $rc, '$out'"

out=$(env -u DISPLAY "$program" --help 2>&1); rc=$?
[ $rc -eq 0 ] && grep -q '3 the running' <<<"$out" || fail "--help does not document exit status 3 (busy): '$out'"

out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" 2>&1); rc=$?
[ $rc -ne 0 ] || fail "without a display the program exited 0"
[ "$(wc -l <<<"$out")" -eq 1 ] || fail "without a display expected one line, got: '$out'"

out=$(DISPLAY=:987654 "$program" 2>&1); rc=$?
[ $rc -ne 0 ] && [ "$(wc -l <<<"$out")" -eq 1 ] || fail "unreachable display: exit $rc, output '$out'"

# Under a real X server the program starts and keeps running in its event loop.
"$with_xvfb" --no-bus -- bash -c '
  "$1" & pid=$!
  sleep 2
  if ! kill -0 $pid 2>/dev/null; then wait $pid; echo "exited early with $?"; exit 1; fi
  kill -TERM $pid; wait $pid 2>/dev/null; exit 0' _ "$program" || fail "program did not keep running under Xvfb"

[ $failures -eq 0 ] && echo "all command-line checks passed"
exit $failures
