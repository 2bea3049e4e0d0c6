#!/usr/bin/env bash
# Runs each fuzz target for a bounded time from its seed corpus and prints its
# figures (executions per second, coverage). A crash fails the run and leaves
# its input in the build folder's crashes/ (make it a regression test).
#   run-fuzz.sh BUILD_DIR SECONDS [TARGET...]
# BUILD_DIR is configured here with clang when it is not yet (tests/fuzz/CMakeLists.txt).
set -u
build=$1
seconds=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(command_line bus_request settings image_loader)

if [ ! -f "$build/build.ninja" ] && [ ! -f "$build/Makefile" ]; then
  generator=$(command -v ninja >/dev/null 2>&1 && echo Ninja || echo "Unix Makefiles")
  cmake -S "$here" -B "$build" -G "$generator" -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null || exit 1
fi
cmake --build "$build" -j "${FUZZ_JOBS:-2}" >/dev/null || { echo "fuzz targets did not build"; exit 1; }

failures=0
for target in "${targets[@]}"; do
  work="$build/corpus/$target"          # grows between runs; the seeds in the tree stay as they are
  crashes="$build/crashes/$target"
  mkdir -p "$work" "$crashes"
  log="$build/$target.log"
  "$build/fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$crashes/" "$work" "$here/corpus/$target" >"$log" 2>&1
  status=$?
  execs=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1)
  echo "fuzz_$target: ${execs:-?} exec/s, ${cov:-cov: ?}, exit $status"
  if [ $status -ne 0 ]; then
    failures=$((failures + 1))
    tail -40 "$log"
  fi
done
exit $failures
