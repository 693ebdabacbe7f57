#!/bin/sh
# Builds the API reference from the public headers' reference comments:
# HTML in build/docs/html (open build/docs/html/index.html).
#   scripts/build-docs.sh
set -eu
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
mkdir -p build/docs
VELKOR_DOCS_INPUT="README.md $headers" VELKOR_DOCS_OUTPUT=build/docs doxygen docs/Doxyfile
echo "API reference: build/docs/html/index.html"
