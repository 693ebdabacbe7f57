#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# The long form of velkor-rtsp's fuzz: a mutating client (authenticated
# DESCRIBE, SETUP and PLAY, then mutated requests of every method) against
# one server for the given time; the server must answer a fresh OPTIONS
# after every connection.  The normal test suite runs it for 20 s.
#   scripts/run-rtsp-fuzz.sh [SECONDS [SEED]]    (default 600, a random seed)
# The seed is printed; given again it replays the run.
set -eu
. "$(dirname "$0")/usage.sh"
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target velkor_rtsp_access_test velkor-rtsp gstvelkor
cd build/tools/velkor-rtsp/tests
export VELKOR_RTSP_FUZZ_SECONDS="${1:-600}"
[ $# -gt 1 ] && export VELKOR_RTSP_FUZZ_SEED="$2"
GST_REGISTRY="$PWD/registry.bin" exec ./velkor_rtsp_access_test --gtest_filter='RtspFuzz.*'
