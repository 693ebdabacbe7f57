#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# The long form of velkor-rtsp's memory check: 2000 connections of each kind
# (DESCRIBE then close, SETUP over TCP and over UDP then close, PLAY then
# drop, TEARDOWN) beside a running stream; the heap the server reports must
# come back to within 1 MB of its start after each kind.  The normal test
# suite runs 200 of each.
#   scripts/run-rtsp-abuse.sh [CONNECTIONS]    (default 2000)
set -eu
. "$(dirname "$0")/usage.sh"
cd "$(dirname "$0")/.."
export VELKOR_RTSP_CYCLES="${1:-2000}"
. scripts/run-rtsp-suite.sh
run_access_test 'RtspMemory.*'
