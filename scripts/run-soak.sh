#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# The long run: a camera's per-frame work from several threads, with the
# reference pipeline of the velkor plugin beside it, on the simulated camera.
# Prints memory, descriptors and mappings after the warm-up and at the end,
# and fails when they did not stay flat.
#   scripts/run-soak.sh [frames per thread, default 100000] [velkor-soak options...]
set -eu
script_options="*"
. "$(dirname "$0")/usage.sh"
cd "$(dirname "$0")/.."
scripts/install-deps.sh
frames=${1:-100000}
[ $# -gt 0 ] && shift
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target velkor-soak gstvelkor
# A simulated camera of its own, unless one is named.
export CAMSIM_DEVICE="${CAMSIM_DEVICE:-soak-$$}"
GST_PLUGIN_PATH="$PWD/build/gst/velkor${GST_PLUGIN_PATH:+:$GST_PLUGIN_PATH}" \
  exec build/tools/velkor-soak/velkor-soak --frames "$frames" --pipeline "$@"
