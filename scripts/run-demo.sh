#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# Builds the library and the velkor plugin and runs the main job on the
# simulated camera: the camera's pipeline (velkor-pipeline), which writes JPEG
# frames and a fragmented MP4 file and names them.  The build's own output
# goes to build/run-demo.log and is shown only when the build fails.
#   scripts/run-demo.sh [--out DIR] [--frames N] [--size WxH] [--quiet]
#   scripts/run-demo.sh velkor-demo [--overlay FILE] [--picture OUT.png]
set -eu
# The outputs' paths (--out) are the caller's: the build runs in the checkout,
# the program in the directory the script was run from.
caller=$PWD
cd "$(dirname "$0")/.."
root=$PWD
. scripts/quietly.sh
quiet_configure run-demo
if [ "${1:-}" = velkor-demo ]; then
  shift
  quietly cmake --build build -j "$(nproc)" --target velkor-demo
  cd "$caller"
  exec "$root/build/tools/velkor-demo/velkor-demo" "$@"
fi
quietly cmake --build build -j "$(nproc)" --target velkor-pipeline gstvelkor
cd "$caller"
GST_PLUGIN_PATH="$root/build/gst/velkor${GST_PLUGIN_PATH:+:$GST_PLUGIN_PATH}" \
  exec "$root/build/tools/velkor-pipeline/velkor-pipeline" "$@"
