#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# A camera build (VELKOR_PLATFORM=camera) beside a cross suite's build: the
# library, the plugin, the main job and the RTSP server, linked against the
# stand-ins of the camera's platform libraries under the names the camera's
# SDK gives them, then checked for the simulator: no camsim_ symbol in any of
# them and no header of the simulator in any of their compiles.  It fails
# when one reaches them.
#   scripts/cross-camera-build.sh TRIPLET SYSROOT SIM-BUILD
# SIM-BUILD is the suite's own build of the same target, whose stand-ins it
# links; the camera build goes to SIM-BUILD-camera/.
set -eu
. "$(dirname "$0")/usage.sh"
if [ $# -ne 3 ]; then
  echo "usage: $0 TRIPLET SYSROOT SIM-BUILD" >&2
  exit 2
fi
cd "$(dirname "$0")/.."
triplet=$1 sysroot=$2 sim=$3
build="$sim-camera"
sdk="$PWD/$build/sdk"

# The camera's SDK holds libresolution, libtextoverlay and libbootblock with
# their headers; here the stand-ins take their place (and the programs' link
# finds them under their own names, which the library needs).
rm -rf "$sdk"
mkdir -p "$sdk/lib"
for lib in resolution textoverlay bootblock; do
  ln -s "$PWD/$sim/platform/libvelkor-sim-$lib.so.0" "$sdk/lib/lib$lib.so"
done
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELKOR_WERROR=ON \
  -DVELKOR_PLATFORM=camera -DVELKOR_BUILD_TESTS=OFF \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchains/$triplet.cmake" -DVELKOR_SYSROOT="$sysroot" \
  -DVELKOR_RESOLUTION_LIB="$sdk/lib/libresolution.so" \
  -DVELKOR_RESOLUTION_INCLUDE="$PWD/platform/resolution/include" \
  -DVELKOR_TEXTOVERLAY_LIB="$sdk/lib/libtextoverlay.so" \
  -DVELKOR_TEXTOVERLAY_INCLUDE="$PWD/platform/textoverlay/include" \
  -DVELKOR_BOOTBLOCK_LIB="$sdk/lib/libbootblock.so" \
  -DVELKOR_BOOTBLOCK_INCLUDE="$PWD/platform/bootblock/include" \
  -DCMAKE_EXE_LINKER_FLAGS="-Wl,-rpath-link,$PWD/$sim/platform" >/dev/null
programs="gstvelkorlib gstvelkor velkor-pipeline velkor-rtsp"
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target $programs

status=0
files="$(find "$build/libs" -name 'libgstvelkorlib-1.0.so.*' -type f)
$build/gst/velkor/libgstvelkor.so
$build/tools/velkor-pipeline/velkor-pipeline
$build/tools/velkor-rtsp/velkor-rtsp"
for f in $files; do
  [ -f "$f" ] || { echo "camera build: $f was not built"; status=1; continue; }
  if "$triplet-nm" -D "$f" | grep camsim_; then
    echo "camera build: $f refers to the simulator"
    status=1
  fi
  if "$triplet-readelf" -d "$f" | grep 'NEEDED.*camsim'; then
    echo "camera build: $f needs the simulator"
    status=1
  fi
done
# The compiler's dependency files name every header each compile read.
if find "$build" -name '*.o.d' -exec grep -l 'camsim' {} +; then
  echo "camera build: the compiles above read the simulator's headers"
  status=1
fi
[ $status -eq 0 ] && echo "camera build: $programs, none with the simulator"
exit $status
