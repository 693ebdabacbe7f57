#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# Builds the library, the velkor plugin and velkor-rtsp, and serves the
# simulated camera's H.264, MPEG-4 and JPEG streams over RTSP; it prints the
# URLs and the player lines.  Ctrl-C stops it.
#   scripts/run-rtsp.sh [OPTION...]    (scripts/run-rtsp.sh --help lists them)
# Clients authenticate: on the first run the server makes its credentials
# file (${XDG_STATE_HOME:-~/.local/state}/velkor-rtsp/credentials, mode 0600)
# with a generated password, and prints the URLs with that password once.
# The build's own output goes to build/run-rtsp.log and is shown only when
# the build fails.
set -eu
cd "$(dirname "$0")/.."
. scripts/quietly.sh
quiet_configure run-rtsp
quietly cmake --build build -j "$(nproc)" --target velkor-rtsp gstvelkor
GST_PLUGIN_PATH="$PWD/build/gst/velkor${GST_PLUGIN_PATH:+:$GST_PLUGIN_PATH}" \
  exec build/tools/velkor-rtsp/velkor-rtsp "$@"
