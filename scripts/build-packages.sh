#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# Builds the Debian packages (libgstvelkorlib-1.0-0, libgstvelkorlib-1.0-dev,
# gstreamer1.0-velkor, the host-only velkor-camera-sim, velkor-tools with the
# velkor-rtsp service, libgstvelkorlib-1.0-doc and the -dbgsym packages) from
# a /usr build without tests, with Debian's hardening flags and no build path
# in a binary, and checks them with lintian --pedantic (failing on an error
# or a warning).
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
mkdir -p "$build"
build=$(cd "$build" && pwd)
# Debian's flags with every hardening feature (stack protector, fortified
# calls, read-only relocations bound at load; GCC makes programs PIE
# already), and the source and build trees' paths cut from __FILE__ and the
# debug information, so that the ERROR lines name gst/velkor/gstvelkorsrc.c.
flags() { DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"; }
prefix_map="-ffile-prefix-map=$src/= -ffile-prefix-map=$build/="
# The changelog's date: the last commit's, the same for every architecture.
if [ -z "${SOURCE_DATE_EPOCH:-}" ] && git -C "$src" rev-parse HEAD >/dev/null 2>&1; then
  SOURCE_DATE_EPOCH=$(git -C "$src" log -1 --format=%ct)
  export SOURCE_DATE_EPOCH
fi
cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
  -DVELKOR_BUILD_TESTS=OFF -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON \
  "-DCMAKE_C_FLAGS=$(flags CPPFLAGS) $(flags CFLAGS) $prefix_map" \
  "-DCMAKE_CXX_FLAGS=$(flags CPPFLAGS) $(flags CXXFLAGS) $prefix_map" \
  "-DCMAKE_EXE_LINKER_FLAGS=$(flags LDFLAGS)" "-DCMAKE_SHARED_LINKER_FLAGS=$(flags LDFLAGS)" \
  "-DCMAKE_MODULE_LINKER_FLAGS=$(flags LDFLAGS)" "$@" >/dev/null
# What the packages hold; the benchmarks are left unbuilt.
targets="gstvelkorlib gstvelkor"
cache() { grep -q "$1" "$build/CMakeCache.txt"; }
cache '^VELKOR_PLATFORM:STRING=sim' && targets="$targets velkor-camsim"
# The programs where the build has them (the RTSP server needs its library).
help=$(cmake --build "$build" --target help)
for program in velkor-pipeline velkor-rtsp velkor-tools-man; do
  echo "$help" | grep -q "\.\.\. $program\$" && targets="$targets $program"
done
cmake --build "$build" -j "$jobs" --target $targets
# The HTML reference of the -doc package, from the plugin just built.
cache '^VELKOR_PLATFORM:STRING=sim' && "$src/scripts/build-docs.sh" "$build" >/dev/null
rm -f "$build"/*.deb "$build"/*.ddeb
(cd "$build" && cpack -G DEB >cpack.log 2>&1) || { cat "$build/cpack.log" >&2; exit 1; }
ls "$build"/*.deb "$build"/*.ddeb
if command -v lintian >/dev/null; then
  lintian --pedantic --suppress-tags initial-upload-closes-no-bugs \
    "$build"/*.deb "$build"/*.ddeb >"$build/lintian.log" 2>&1 || true
  # Root runs it in CI; lintian only advises against that.
  grep -v 'running with root privileges' "$build/lintian.log" || true
  if grep -q '^[EW]: ' "$build/lintian.log"; then
    echo "lintian reports errors or warnings" >&2
    exit 1
  fi
else
  echo "lintian not installed: packages not checked" >&2
fi
