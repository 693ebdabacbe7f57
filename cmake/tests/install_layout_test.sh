#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# A firmware image's view of the build: a /usr build without tests, packaged
# (lintian --pedantic clean, each package holding what it should, hardened,
# no build path in a binary; package_service_test.sh installs them and runs
# the RTSP service's command), and its install
# components installed with DESTDIR into Debian's multiarch layout (the same
# files the packages hold); an outside program and the plugin
# are built against that tree with pkg-config only, and gst-inspect-1.0 finds
# the installed plugin and loads the rebuilt one.
#   install_layout_test.sh SOURCE_DIR
set -eu
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

build=$work/build
JOBS=${JOBS:-2} "$src/scripts/build-packages.sh" "$build" >"$work/packages.log" 2>&1 ||
  { cat "$work/packages.log"; fail "scripts/build-packages.sh"; }

multiarch=$(${CC:-cc} -print-multiarch)
libdir=usr/lib/$multiarch
grep -q "^CMAKE_INSTALL_LIBDIR:PATH=lib/$multiarch\$" "$build/CMakeCache.txt" ||
  fail "a /usr build does not install into lib/$multiarch"

# Package contents: the runtime package the library alone, the plugin package
# the plugin alone, the stand-ins and the simulator only in the host package.
# The whole listing is read (grep -q would cut dpkg-deb off mid-archive).
listing() { dpkg-deb -c "$build/$1"_*.deb | awk '{print $6}'; }
contents() { listing "$1" | grep -v '/$' | grep -v '^./usr/share/doc/' | sort; }
[ "$(contents libgstvelkorlib-1.0-0)" = "./$libdir/libgstvelkorlib-1.0.so.0
./$libdir/libgstvelkorlib-1.0.so.0.0.0" ] || fail "runtime package: $(contents libgstvelkorlib-1.0-0)"
[ "$(contents gstreamer1.0-velkor)" = "./$libdir/gstreamer-1.0/libgstvelkor.so" ] ||
  fail "plugin package: $(contents gstreamer1.0-velkor)"
contents libgstvelkorlib-1.0-dev | grep -qx "./$libdir/pkgconfig/gstvelkorlib-1.0.pc" || fail "dev package: no .pc"
contents libgstvelkorlib-1.0-dev | grep -qx "./usr/include/gstreamer-1.0/gst/velkorlib/gstvelkorlib.h" ||
  fail "dev package: no headers"
contents velkor-camera-sim | grep -qx "./$libdir/velkor/libvelkor-camsim.so" || fail "host package: no simulator"
contents velkor-camera-sim | grep -qx "./$libdir/pkgconfig/velkor-camsim.pc" || fail "host package: no .pc"
for f in README.md docs/deploying.md html/index.html; do
  listing libgstvelkorlib-1.0-doc | grep -x "./usr/share/doc/libgstvelkorlib-1.0-doc/$f" >/dev/null ||
    fail "doc package: no $f"
done
for p in libgstvelkorlib-1.0-0 libgstvelkorlib-1.0-dev gstreamer1.0-velkor; do
  contents $p | grep -E 'velkor-sim|camsim' && fail "$p holds host-only files"
done
# Control data: shlibs taking any later version, the linker's cache brought
# up to date by the ldconfig trigger alone, the libraries co-installable.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
shlibs=$(dpkg-deb -I "$build"/libgstvelkorlib-1.0-0_*.deb shlibs)
[ "$shlibs" = "libgstvelkorlib-1.0 0 libgstvelkorlib-1.0-0 (>= $version)" ] || fail "shlibs: $shlibs"
for p in libgstvelkorlib-1.0-0 velkor-camera-sim; do
  dpkg-deb -I "$build/$p"_*.deb triggers | grep -qx 'activate-noawait ldconfig' || fail "$p: no trigger"
  for script in postinst postrm; do
    dpkg-deb -I "$build/$p"_*.deb $script >/dev/null 2>&1 && fail "$p has a $script"
  done
  dpkg-deb -I "$build/$p"_*.deb symbols | grep -q "#MINVER#" || fail "$p: no symbols file"
done
for p in libgstvelkorlib-1.0-0 libgstvelkorlib-1.0-dev gstreamer1.0-velkor velkor-camera-sim; do
  [ "$(dpkg-deb -f "$build/$p"_*.deb Multi-Arch)" = same ] || fail "$p is not Multi-Arch: same"
  [ -f "$build/$p"-dbgsym_*.ddeb ] || [ $p = libgstvelkorlib-1.0-dev ] || fail "$p: no -dbgsym package"
done
# The soname is the file name's stem, and the shlibs entry says the same.
soname=$(readelf -d "$build/libs/gst/velkorlib/libgstvelkorlib-1.0.so.0.0.0" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = libgstvelkorlib-1.0.so.0 ] || fail "soname $soname"
for lib in resolution textoverlay bootblock; do
  readelf -d "$build/platform/libvelkor-sim-$lib.so.0.0.0" | grep -q "SONAME.*libvelkor-sim-$lib.so.0" ||
    fail "stand-in $lib has no versioned soname"
done

# No path of the build's source or build tree in what the packages hold
# (-ffile-prefix-map): an ERROR's debug line names gst/velkor/gstvelkorsrc.c.
unpacked=$work/unpacked
for deb in "$build"/*.deb "$build"/*.ddeb; do dpkg-deb -x "$deb" "$unpacked"; done
leaks=$(grep -rlaF -e "$src" -e "$build" "$unpacked" || true)
[ -z "$leaks" ] || fail "build paths in $leaks"
grep -qaF 'gst/velkor/gstvelkorsrc.c' "$unpacked/$libdir/gstreamer-1.0/libgstvelkor.so" ||
  fail "the plugin names its sources otherwise"
# Debian's hardening: relocations read-only and bound at load, programs PIE.
# The programs are packaged where the build has them (velkor-rtsp needs
# GStreamer's RTSP server library).
programs=""
ls "$build"/velkor-tools_*.deb >/dev/null 2>&1 && programs="velkor-rtsp velkor-pipeline"
for elf in "$libdir/libgstvelkorlib-1.0.so.0.0.0" "$libdir/gstreamer-1.0/libgstvelkor.so" \
  $(for p in $programs; do echo "usr/bin/$p"; done); do
  headers=$(readelf -lWd "$unpacked/$elf")
  echo "$headers" | grep -q GNU_RELRO && echo "$headers" | grep -q 'FLAGS.*BIND_NOW' ||
    fail "$elf is not linked with -z relro -z now"
done
for program in $programs; do
  readelf -h "$unpacked/usr/bin/$program" | grep -q 'Type: *DYN' || fail "$program is no PIE"
done
for f in usr/bin/velkor-rtsp usr/bin/velkor-pipeline lib/systemd/system/velkor-rtsp.service \
  etc/velkor/velkor-rtsp.conf usr/share/man/man1/velkor-rtsp.1.gz; do
  [ -z "$programs" ] || listing velkor-tools | grep -x "./$f" >/dev/null || fail "tools package: no $f"
done
[ -z "$programs" ] || "$src/cmake/tests/package_service_test.sh" "$build"

root=$work/root
for component in runtime dev plugin sim; do
  DESTDIR=$root cmake --install "$build" --component $component >/dev/null
done
export PKG_CONFIG_PATH="$root/$libdir/pkgconfig"
# ${pcfiledir}/../../.. must lead to the DESTDIR's usr, not to its usr/lib.
incdir=$(pkg-config --variable=includedir gstvelkorlib-1.0)
[ -f "$incdir/gst/velkorlib/gstvelkorlib.h" ] || fail "the .pc's includedir is $incdir"
[ "$(cd "$(pkg-config --variable=libdir gstvelkorlib-1.0)" && pwd)" = "$root/$libdir" ] ||
  fail "the .pc's libdir is $(pkg-config --variable=libdir gstvelkorlib-1.0)"

camsim=$(pkg-config --variable=simulator velkor-camsim)
[ "$(realpath "$camsim")" = "$root/$libdir/velkor/libvelkor-camsim.so" ] || fail "velkor-camsim.pc names $camsim"
${CC:-cc} -std=c99 -Wall -Wextra -Werror -o "$work/element" "$src/libs/gst/velkorlib/tests/installed_c99_test.c" \
  $(pkg-config --cflags --libs gstvelkorlib-1.0)
LD_LIBRARY_PATH="$root/$libdir" LD_PRELOAD="$camsim" "$work/element" >/dev/null 2>&1 || fail "outside program"

# The plugin's own sources, built as an outside plugin against the tree:
# the library and GStreamer only, no header of the simulator's.
${CC:-cc} -std=gnu99 -shared -fPIC -o "$work/libgstvelkor.so" "$src"/gst/velkor/*.c \
  -DVELKOR_PLUGIN_VERSION='"0"' -DPACKAGE='"gstvelkor"' \
  $(pkg-config --cflags --libs gstvelkorlib-1.0 gstreamer-base-1.0 gstreamer-video-1.0 \
    gstreamer-codecparsers-1.0 libjpeg) || fail "plugin against the installed tree"

inspect() {
  GST_REGISTRY="$work/registry.bin" LD_LIBRARY_PATH="$root/$libdir" LD_PRELOAD="$camsim" \
    gst-inspect-1.0 "$@" >"$work/inspect.txt" 2>&1 || { cat "$work/inspect.txt"; fail "gst-inspect-1.0 $*"; }
}
GST_PLUGIN_PATH="$root/$libdir/gstreamer-1.0" GST_PLUGIN_SYSTEM_PATH="$work/none" inspect velkor
grep -q "Filename.*$root/$libdir/gstreamer-1.0/libgstvelkor.so" "$work/inspect.txt" ||
  fail "gst-inspect-1.0 did not find the installed plugin"
GST_PLUGIN_SYSTEM_PATH="$work/none" inspect "$work/libgstvelkor.so"
grep -q velkorsrc "$work/inspect.txt" || fail "the rebuilt plugin shows no velkorsrc"
echo "install layout and packages: ok"
