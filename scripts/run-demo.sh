#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# Builds the library and the velkor plugin and runs the main job on the
# simulated camera: the camera's pipeline (velkor-pipeline), which writes JPEG
# frames and a fragmented MP4 file and names them.  The build's own output
# goes to build/run-demo.log and is shown only when the build fails.
#   scripts/run-demo.sh [--out DIR] [--frames N] [--size WxH] [--quiet] [--source DESCRIPTION]
#                       [--record=events [--pre S] [--post S] [--clip-jpeg]] ...
#   scripts/run-demo.sh velkor-demo [--overlay FILE] [--picture OUT.png]
# The main job's options (and GStreamer's, --help-gst once built):
#   -o, --out DIR     directory of the output files (default: velkor-out)
#   -n, --frames N    frames to record; 0 records until stopped (default: 50)
#   -s, --size WxH    frame size, an even WIDTHxHEIGHT or a resolution name
#                     such as 720p (default: 1280x720)
#   -q, --quiet       print nothing but errors and warnings (default: the
#                     launch line, progress and a summary)
#   --source DESCRIPTION  camera source element and its properties, as
#                     gst-launch-1.0 takes them, e.g. 'velkorsrc channel=1'
#                     (default: velkorsrc)
#   --record MODE     what the MP4 output holds: continuous, one file of the
#                     whole run, or events, a clip per change of the trigger
#                     data (default: continuous)
#   --pre SECONDS     seconds an event clip reaches back before its event
#                     (default: 5)
#   --post SECONDS    seconds an event clip goes on after the last event
#                     (default: 10)
#   --clip-jpeg       with --record=events, each clip's JPEG frames too
#   --key-interval SECONDS  seconds between H.264 key frames, 1 to 10
#                     (default: 1)
#   --control         read commands on standard input: "trigger TEXT" sets the
#                     trigger data, "trigger" clears it
# velkor-demo's options:
#   --overlay FILE    overlay image file (default: a sample keyed overlay)
#   --picture OUT.png PNG file of the picture the driver shows
#                     (default: velkor-demo.png)
set -eu
# The options go to the program; --help is this text, before any build.
script_options="*"
. "$(dirname "$0")/usage.sh"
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
