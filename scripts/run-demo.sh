#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# Builds the library and the velkor plugin and runs the main job on the
# simulated camera: the camera's pipeline (velkor-pipeline), which writes JPEG
# frames and a fragmented MP4 file and names them.  The build's own output
# goes to build/run-demo.log and is shown only when the build fails.
#   scripts/run-demo.sh [--out DIR] [--frames N] [--size WxH] [--quiet]
#   scripts/run-demo.sh velkor-demo [--overlay FILE] [--picture OUT.png]
set -eu
cd "$(dirname "$0")/.."
. scripts/quietly.sh
quiet_configure run-demo
if [ "${1:-}" = velkor-demo ]; then
  shift
  quietly cmake --build build -j "$(nproc)" --target velkor-demo
  exec build/tools/velkor-demo/velkor-demo "$@"
fi
quietly cmake --build build -j "$(nproc)" --target velkor-pipeline gstvelkor
GST_PLUGIN_PATH="$PWD/build/gst/velkor${GST_PLUGIN_PATH:+:$GST_PLUGIN_PATH}" \
  exec build/tools/velkor-pipeline/velkor-pipeline "$@"
