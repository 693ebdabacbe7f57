#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# Builds the API reference from the public headers' reference comments and
# the elements' pages (their SECTION comments with what the built plugin says
# of its pads and properties): HTML in build/docs/html (open
# build/docs/html/index.html).  Builds the plugin in build/ when needed.
#   scripts/build-docs.sh
#   scripts/build-docs.sh BUILD_DIR   into BUILD_DIR/docs/html, from the plugin
#                                     of that build tree, configured already
#                                     (the -doc package's HTML)
set -eu
. "$(dirname "$0")/usage.sh"
cd "$(dirname "$0")/.."
if ! command -v doxygen >/dev/null; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends doxygen
fi
# The headers that are installed, in the order the build lists them.
headers=$(sed -n '/^set(VELKOR_PUBLIC_HEADERS/,/)/p' libs/gst/velkorlib/CMakeLists.txt |
  grep '\.h$' | sed 's|^ *|libs/gst/velkorlib/|' | tr '\n' ' ')
[ -n "$headers" ] || { echo "no public headers in libs/gst/velkorlib/CMakeLists.txt" >&2; exit 1; }
if [ $# -gt 0 ]; then
  build=$1
  [ -f "$build/CMakeCache.txt" ] || { echo "$0: $build is no configured build tree" >&2; exit 2; }
  cmake --build "$build" -j "${JOBS:-$(nproc)}" --target gstvelkor velkor-camsim >/dev/null
else
  build=build
  . scripts/quietly.sh
  quiet_configure build-docs
  quietly cmake --build build -j "$(nproc)" --target gstvelkor velkor-camsim
fi
python=python3
[ -x /usr/bin/python3 ] && python=/usr/bin/python3  # Debian's, which python3-gi serves
rm -rf "$build/docs/elements" "$build/docs/html"
mkdir -p "$build/docs"
plugin=$(find "$build/gst/velkor" -maxdepth 1 -name 'libgstvelkor.so')
camsim=$(cd "$build/platform" && find "$PWD" -maxdepth 1 -name 'libvelkor-camsim.so')
GST_REGISTRY="$build/docs/registry.bin" LD_PRELOAD="$camsim" \
  "$python" scripts/element-docs.py "$plugin" gst/velkor "$build/docs/elements"
elements=$(ls "$build"/docs/elements/*.md | tr '\n' ' ')
docs=$(ls docs/*.md | tr '\n' ' ')
# Every document the README links, so that its links resolve in the HTML too.
VELKOR_DOCS_INPUT="README.md $docs $elements $headers" \
  VELKOR_DOCS_OUTPUT="$build/docs" doxygen docs/Doxyfile
echo "API reference: $build/docs/html/index.html"
