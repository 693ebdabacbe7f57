#!/bin/sh
# Builds the library and runs the main job, velkor-demo, on the simulated camera.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target velkor-demo
exec build/tools/velkor-demo/velkor-demo "$@"
