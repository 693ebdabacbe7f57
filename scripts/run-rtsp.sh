#!/bin/sh
# Builds the library, the velkor plugin and velkor-rtsp, and serves the
# simulated camera's H.264, MPEG-4 and JPEG streams over RTSP; it prints the
# URLs and the player lines.  Ctrl-C stops it.
#   scripts/run-rtsp.sh [--address ADDR] [--port N] [--size WxH] [--framerate N]
#                       [--session-timeout S] [--trigger-data TEXT] [--control]
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target velkor-rtsp gstvelkor
GST_PLUGIN_PATH="$PWD/build/gst/velkor${GST_PLUGIN_PATH:+:$GST_PLUGIN_PATH}" \
  exec build/tools/velkor-rtsp/velkor-rtsp "$@"
