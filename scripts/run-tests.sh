#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# Builds and runs every test: a normal build, then the whole suite again under
# AddressSanitizer with UndefinedBehaviorSanitizer, and under ThreadSanitizer.
#   scripts/run-tests.sh [quick]     quick: the normal build only
set -eu
. "$(dirname "$0")/usage.sh"
case "$*" in
  "" | quick) ;;
  *)
    echo "$0: unknown argument '$*'" >&2
    script_usage | grep '^ *scripts/' >&2
    exit 2
    ;;
esac
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)

run() {
  dir=$1
  shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELKOR_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" $CTEST_EXTRA)
}

CTEST_EXTRA=""
run build
[ "${1:-}" = quick ] && exit 0

# The installed-tree test links an uninstrumented program, so it runs only above.
CTEST_EXTRA="-E installed_c99_test"
# Allocation stacks are unwound from the unwind tables, not frame pointers:
# Debian's libraries keep no frame pointers, so a fast unwind stops inside GLib
# at random and the suppressions below could no longer match the stack.
export ASAN_OPTIONS="detect_leaks=1 fast_unwind_on_malloc=0"
export LSAN_OPTIONS="suppressions=$PWD/testing/lsan.supp print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1"
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
run build-asan -DVELKOR_SANITIZE=address,undefined
run build-tsan -DVELKOR_SANITIZE=thread

# Short forms of the long checks: every fuzz target for 20 s on its corpus,
# and the soak for 5000 frames a thread.
scripts/run-fuzz.sh 20
scripts/run-soak.sh 5000
