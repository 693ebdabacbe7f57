#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# Cross-builds the library, the stand-ins, the tools and the tests for another
# processor and runs the whole suite there under qemu-user:
#   scripts/cross-test.sh mipsel    32-bit little-endian MIPS, the camera's processor
#   scripts/cross-test.sh s390x     64-bit big-endian
# The build goes to build-<target>/, the target's sysroot to
# build-<target>/cross-cache/ (unpacked from Debian's packages of that
# architecture once, then reused).
set -eu
. "$(dirname "$0")/usage.sh"
cd "$(dirname "$0")/.."
case "${1:-}" in
  mipsel) arch=mipsel triplet=mipsel-linux-gnu ;;
  s390x) arch=s390x triplet=s390x-linux-gnu ;;
  *)
    echo "usage: $0 mipsel|s390x" >&2
    exit 2
    ;;
esac
scripts/install-deps.sh

# The cross compiler and the emulator, on the host.
host_packages="gcc-$triplet g++-$triplet qemu-user"
missing=""
for p in $host_packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends $missing
fi

# What the build and the tests need of the target, as in scripts/install-deps.sh.
build="build-$arch"
cache="$build/cross-cache"
scripts/cross-sysroot.sh "$arch" "$triplet" "$cache" \
  libc6-dev libstdc++-12-dev libglib2.0-dev \
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-plugins-base \
  gstreamer1.0-tools libgtest-dev libgmock-dev libbenchmark-dev \
  libpng-dev libjpeg-dev libfreetype-dev fonts-dejavu-core \
  gstreamer1.0-libav libx264-164 \
  --solo libgstreamer-plugins-bad1.0-0 libgstreamer-plugins-bad1.0-dev \
  gstreamer1.0-plugins-good gstreamer1.0-plugins-bad valgrind \
  gstreamer1.0-plugins-ugly libgstrtspserver-1.0-0 libgstrtspserver-1.0-dev \
  --omit libgl1-mesa-dri python3 python3-distutils python3-lib2to3
sysroot="$PWD/$cache/sysroot"

jobs=${JOBS:-$(nproc)}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELKOR_WERROR=ON \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchains/$triplet.cmake" -DVELKOR_SYSROOT="$sysroot" >/dev/null
cmake --build "$build" -j "$jobs"
# On the camera's processor a camera build of the programs as well, checked
# for the simulator (it runs no tests).
if [ "$arch" = mipsel ]; then
  JOBS=$jobs scripts/cross-camera-build.sh "$triplet" "$sysroot" "$build"
fi

# The target's plugins whose libraries the sysroot holds: the collections
# taken --solo carry plugins of libraries left out, which GStreamer would warn
# about in every program that scans them.
plugins="$PWD/$build/gst-plugins"
rm -rf "$plugins"
mkdir -p "$plugins"
libdirs="$sysroot/lib/$triplet $sysroot/usr/lib/$triplet $sysroot/lib $sysroot/usr/lib"
found=" " missing=" "
# loadable FILE: whether every library that FILE needs, and what those need,
# is in the sysroot (each library is looked at once; a cycle counts as found).
loadable() {
  set -- $("$triplet-readelf" -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  for need; do
    case $missing in *" $need "*) return 1 ;; esac
    case $found in *" $need "*) continue ;; esac
    found="$found$need "
    for d in $libdirs; do
      if [ -e "$d/$need" ]; then
        loadable "$d/$need" && continue 2
        break
      fi
    done
    found=$(echo "$found" | sed "s/ $need / /")
    missing="$missing$need "
    return 1
  done
}
for so in "$sysroot/usr/lib/$triplet/gstreamer-1.0"/*.so; do
  if loadable "$so"; then ln -s "$so" "$plugins/"; fi
done

# GStreamer loads the target's plugins in the test process itself: its plugin
# scanner is a target program that the host cannot start.
export GST_PLUGIN_SYSTEM_PATH_1_0="$plugins"
export GST_REGISTRY_1_0="$PWD/$build/gst-registry.bin"
export GST_REGISTRY_FORK=no
cd "$build" && exec ctest --output-on-failure -j "$jobs"
