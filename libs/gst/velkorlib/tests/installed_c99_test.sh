#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# Installs the build into a scratch prefix, compiles a C99 element-like program
# against the installed headers with pkg-config, and runs it on the simulator;
# then builds the element authors' example plugin with the guide's own lines
# and loads it with gst-inspect-1.0.
#   installed_c99_test.sh BUILD_DIR PROGRAM_SOURCE CAMSIM_LIBRARY GUIDE
set -eu
build=$1
src=$2
camsim=$3
guide=$4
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
# A shared object, as a plugin is, that exports the category hand-over.
$cc -c -fPIC -Wall -Wextra -Werror -o "$prefix/element.o" "$src" $(pkg-config --cflags gstvelkorlib-1.0)
$cc -shared -o "$prefix/libgstelement.so" "$prefix/element.o" $(pkg-config --libs gstvelkorlib-1.0)
${NM:-nm} -D --defined-only "$prefix/libgstelement.so" | grep -q ' gst_velkor_lib_plugin_debug$'
if [ -n "${VELKOR_EMULATOR:-}" ]; then
  # The emulator's -E sets the variables for the program, not for the emulator.
  $VELKOR_EMULATOR -E LD_LIBRARY_PATH="$(dirname "$libdir")" -E LD_PRELOAD="$camsim" "$prefix/element"
else
  LD_LIBRARY_PATH="$(dirname "$libdir")" LD_PRELOAD="$camsim" "$prefix/element"
fi

# The guide's plugin source and build lines, as a reader copies them: the C
# block with the plugin descriptor, the shell block that builds it.
code_block() {
  awk -v lang="$1" -v want="$2" '
    $0 == "```" lang { buf = ""; inside = 1; next }
    inside && $0 == "```" { inside = 0; if (index(buf, want)) { printf "%s", buf; exit } next }
    inside { buf = buf $0 "\n" }' "$guide"
}
plugin_dir=$prefix/plugin
mkdir -p "$plugin_dir/bin" "$plugin_dir/none"
code_block c GST_PLUGIN_DEFINE >"$plugin_dir/myelement.c"
code_block sh libgstmyelement.so >"$plugin_dir/build.sh"
[ -s "$plugin_dir/myelement.c" ] && [ -s "$plugin_dir/build.sh" ] || { echo "FAIL: no plugin example in $guide"; exit 1; }
# The lines name cc and gst-inspect-1.0: here the build's compiler, and the
# tool on the installed library with a registry of its own and no system plugins.
printf '#!/bin/sh\nexec %s "$@"\n' "$cc" >"$plugin_dir/bin/cc"
inspect_env="GST_REGISTRY=$plugin_dir/registry.bin GST_REGISTRY_1_0=$plugin_dir/registry.bin GST_PLUGIN_SYSTEM_PATH_1_0=$plugin_dir/none LD_LIBRARY_PATH=$(dirname "$libdir") LD_PRELOAD=$camsim"
if [ -n "${VELKOR_EMULATOR:-}" ]; then
  emulator_env=$(for v in $inspect_env; do printf -- '-E %s ' "$v"; done)
  printf '#!/bin/sh\nexec %s %s %s/gst-inspect-1.0 "$@"\n' "$VELKOR_EMULATOR" "$emulator_env" "$VELKOR_TARGET_TOOLS" \
    >"$plugin_dir/bin/gst-inspect-1.0"
else
  printf '#!/bin/sh\nexec env %s %s "$@"\n' "$inspect_env" "$(command -v gst-inspect-1.0)" >"$plugin_dir/bin/gst-inspect-1.0"
fi
chmod +x "$plugin_dir/bin/cc" "$plugin_dir/bin/gst-inspect-1.0"
(cd "$plugin_dir" && PATH="$plugin_dir/bin:$PATH" sh -e build.sh) >"$plugin_dir/build.log" 2>&1 ||
  { cat "$plugin_dir/build.log"; echo "FAIL: the guide's build lines"; exit 1; }
if grep -E 'warning:|CRITICAL|WARNING|Could not load' "$plugin_dir/build.log"; then
  echo "FAIL: the guide's plugin does not build or load cleanly"
  exit 1
fi
grep -q 'myelement' "$plugin_dir/build.log" || { cat "$plugin_dir/build.log"; echo "FAIL: no myelement"; exit 1; }
# Found by a registry scan, as an installed plugin is: a file name that does not
# match the descriptor would be blacklisted there.
GST_PLUGIN_PATH=$plugin_dir "$plugin_dir/bin/gst-inspect-1.0" myelement >"$plugin_dir/scan.log" 2>&1 ||
  { cat "$plugin_dir/scan.log"; echo "FAIL: a registry scan does not find myelement"; exit 1; }
