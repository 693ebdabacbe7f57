#!/bin/sh
# Installs the build into a scratch prefix, compiles a C99 element-like program
# against the installed headers with pkg-config, and runs it on the simulator.
set -eu
build=$1
src=$2
camsim=$3
# A cross build uses the target's compiler and nm (VELKOR_CC, NM) and runs
# the program under qemu-user (VELKOR_EMULATOR).  It installs below
# pkg-config's sysroot, whose paths pkg-config then takes as they are.
cc=${VELKOR_CC:-gcc}
if [ -n "${PKG_CONFIG_SYSROOT_DIR:-}" ]; then
  mkdir -p "$PKG_CONFIG_SYSROOT_DIR/tmp"
  prefix=$(mktemp -d -p "$PKG_CONFIG_SYSROOT_DIR/tmp")
else
  prefix=$(mktemp -d)
fi
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(find "$prefix" -name gstvelkorlib-1.0.pc -printf '%h\n' | head -n 1)
export PKG_CONFIG_PATH="$libdir${PKG_CONFIG_PATH:+:$PKG_CONFIG_PATH}"
test -f "$prefix/include/gstreamer-1.0/gst/velkorlib/gstvelkorlib.h"
$cc -std=c99 -Wall -Wextra -Werror -o "$prefix/element" "$src" $(pkg-config --cflags --libs gstvelkorlib-1.0)
# The README's two lines: a shared object, as a plugin is, that exports the
# category hand-over.
$cc -c -fPIC -Wall -Wextra -Werror -o "$prefix/element.o" "$src" $(pkg-config --cflags gstvelkorlib-1.0)
$cc -shared -o "$prefix/libgstelement.so" "$prefix/element.o" $(pkg-config --libs gstvelkorlib-1.0)
${NM:-nm} -D --defined-only "$prefix/libgstelement.so" | grep -q ' gst_velkor_lib_plugin_debug$'
if [ -n "${VELKOR_EMULATOR:-}" ]; then
  # The emulator's -E sets the variables for the program, not for the emulator.
  $VELKOR_EMULATOR -E LD_LIBRARY_PATH="$(dirname "$libdir")" -E LD_PRELOAD="$camsim" "$prefix/element"
else
  LD_LIBRARY_PATH="$(dirname "$libdir")" LD_PRELOAD="$camsim" "$prefix/element"
fi
