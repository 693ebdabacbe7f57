#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# Builds the Debian packages (libgstvelkorlib-1.0-0, libgstvelkorlib-1.0-dev,
# gstreamer1.0-velkor and the host-only velkor-camera-sim) from a /usr build
# without tests, and checks them with lintian.
#   scripts/build-packages.sh [BUILD_DIR] [CMAKE_OPTIONS...]
# The packages land in BUILD_DIR (default build-packages).
set -eu
# The options after BUILD_DIR are CMake's.
script_options="*"
. "$(dirname "$0")/usage.sh"
case "${1:-}" in
  -*)
    echo "$0: '$1' is no build directory" >&2
    script_usage | grep '^ *scripts/' >&2
    exit 2
    ;;
esac
src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build-packages}
[ $# -gt 0 ] && shift
jobs=${JOBS:-$(nproc)}
cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
  -DVELKOR_BUILD_TESTS=OFF -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON "$@" >/dev/null
# What the packages hold; the tools and benchmarks are left unbuilt.
targets="gstvelkorlib gstvelkor"
grep -q '^VELKOR_PLATFORM:STRING=sim' "$build/CMakeCache.txt" && targets="$targets velkor-camsim"
cmake --build "$build" -j "$jobs" --target $targets
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB >cpack.log 2>&1) || { cat "$build/cpack.log" >&2; exit 1; }
ls "$build"/*.deb
if command -v lintian >/dev/null; then
  lintian --suppress-tags initial-upload-closes-no-bugs "$build"/*.deb >"$build/lintian.log" 2>&1 || true
  # Root runs it in CI; lintian only advises against that.
  grep -v 'running with root privileges' "$build/lintian.log" || true
  if grep -q '^E: ' "$build/lintian.log"; then
    echo "lintian reports errors" >&2
    exit 1
  fi
else
  echo "lintian not installed: packages not checked" >&2
fi
