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
export VELKOR_RTSP_FUZZ_SECONDS="${1:-600}"
[ $# -gt 1 ] && export VELKOR_RTSP_FUZZ_SEED="$2"
. scripts/run-rtsp-suite.sh
run_access_test 'RtspFuzz.*'
