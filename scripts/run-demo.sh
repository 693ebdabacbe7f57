#!/bin/sh
# Builds the library and the velkor plugin and runs the main job on the
# simulated camera: the camera's pipeline (velkor-pipeline), which writes JPEG
# frames and an MP4 file and names them.
#   scripts/run-demo.sh [--out DIR] [--frames N] [--size WxH]
#   scripts/run-demo.sh velkor-demo [--overlay FILE] [--picture OUT.png]
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
if [ "${1:-}" = velkor-demo ]; then
  shift
  cmake --build build -j "$(nproc)" --target velkor-demo
  exec build/tools/velkor-demo/velkor-demo "$@"
fi
cmake --build build -j "$(nproc)" --target velkor-pipeline gstvelkor
GST_PLUGIN_PATH="$PWD/build/gst/velkor${GST_PLUGIN_PATH:+:$GST_PLUGIN_PATH}" \
  exec build/tools/velkor-pipeline/velkor-pipeline "$@"
