#!/bin/sh
# Cross-builds the library, the stand-ins, the tools and the tests for another
# processor and runs the whole suite there under qemu-user:
#   scripts/cross-test.sh mipsel    32-bit little-endian MIPS, the camera's processor
#   scripts/cross-test.sh s390x     64-bit big-endian
# The build goes to build-<target>/, the target's sysroot to
# build-<target>/cross-cache/ (unpacked from Debian's packages of that
# architecture once, then reused).
set -eu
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
  --solo libgstreamer-plugins-bad1.0-0 libgstreamer-plugins-bad1.0-dev \
  gstreamer1.0-plugins-good gstreamer1.0-plugins-bad valgrind \
  --omit libgl1-mesa-dri python3 python3-distutils python3-lib2to3
sysroot="$PWD/$cache/sysroot"

jobs=${JOBS:-$(nproc)}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchains/$triplet.cmake" -DVELKOR_SYSROOT="$sysroot" >/dev/null
cmake --build "$build" -j "$jobs"

# GStreamer loads the target's plugins in the test process itself: its plugin
# scanner is a target program that the host cannot start.
export GST_PLUGIN_SYSTEM_PATH_1_0="$sysroot/usr/lib/$triplet/gstreamer-1.0"
export GST_REGISTRY_1_0="$PWD/$build/gst-registry.bin"
export GST_REGISTRY_FORK=no
cd "$build" && exec ctest --output-on-failure -j "$jobs"
