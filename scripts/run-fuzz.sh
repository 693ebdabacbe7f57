#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# Builds the libFuzzer targets (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for a bounded time on its corpus.
#   scripts/run-fuzz.sh [seconds [target...]]
# seconds: per target, default 60.  Targets: overlay envvar userdata headers
# ratecontrol masks stamp jpegenc overlay_element rtsp_digest (default: all).  FUZZ_JOBS
# targets run at once (default: the number of processors, at most 4).  Each run starts from the committed
# seeds in fuzz/corpus/<target> and what earlier runs added in
# build-fuzz/corpus/<target>; a crash or a failed check leaves its input in
# build-fuzz/artifacts/ and makes the script fail.
set -eu
. "$(dirname "$0")/usage.sh"
cd "$(dirname "$0")/.."
scripts/install-deps.sh
seconds=${1:-60}
[ $# -gt 0 ] && shift
targets=${*:-overlay envvar userdata headers ratecontrol masks stamp jpegenc overlay_element rtsp_digest}
jobs=${FUZZ_JOBS:-$(nproc)}
[ "$jobs" -gt 4 ] && [ -z "${FUZZ_JOBS:-}" ] && jobs=4

CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVELKOR_SANITIZE=address,undefined -DVELKOR_BUILD_FUZZ=ON -DVELKOR_BUILD_TESTS=OFF >/dev/null
build_targets=""
for t in $targets; do build_targets="$build_targets ${t}_fuzz"; done
cmake --build build-fuzz -j "$(nproc)" --target $build_targets

export ASAN_OPTIONS="detect_leaks=1 fast_unwind_on_malloc=0"
export LSAN_OPTIONS="suppressions=$PWD/testing/lsan.supp print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1"
mkdir -p build-fuzz/artifacts build-fuzz/logs

run_one() {
  t=$1
  mkdir -p "build-fuzz/corpus/$t"
  # Targets run side by side, each on a simulated camera of its own.
  if CAMSIM_DEVICE="fuzz-$t-$$" VELKOR_RUNTIME_DIR="$PWD/build-fuzz/runtime/$t" \
    "build-fuzz/fuzz/${t}_fuzz" -max_total_time="$seconds" -max_len=4096 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="build-fuzz/artifacts/$t-" \
    "build-fuzz/corpus/$t" "fuzz/corpus/$t" >"build-fuzz/logs/$t.log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "build-fuzz/logs/$t.log")
    echo "fuzz $t: ${runs:-?} executions in ${seconds} s, no crash"
  else
    echo "fuzz $t: FAILED, see build-fuzz/logs/$t.log and build-fuzz/artifacts/$t-*"
    grep -E 'ERROR|check failed|SUMMARY' "build-fuzz/logs/$t.log" | head -5
    return 1
  fi
}

status=0
pids=""
running=0
for t in $targets; do
  run_one "$t" &
  pids="$pids $!"
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    for p in $pids; do wait "$p" || status=1; done
    pids=""
    running=0
  fi
done
for p in $pids; do wait "$p" || status=1; done
exit $status
