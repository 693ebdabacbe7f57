#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# Installs what the build, the tests and the tools need, from Debian's packages.
#   scripts/install-deps.sh
set -eu
. "$(dirname "$0")/usage.sh"
packages="
  cmake make g++ clang clang-format git pkg-config
  libglib2.0-dev libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev
  libgstreamer-plugins-bad1.0-dev gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  gstreamer1.0-plugins-bad gstreamer1.0-tools
  libgtest-dev libgmock-dev libbenchmark-dev
  libpng-dev libjpeg-dev libfreetype-dev fonts-dejavu-core
  gnuplot-nox valgrind
  gstreamer1.0-plugins-ugly gstreamer1.0-libav ffmpeg
  libx264-dev
  libgstrtspserver-1.0-dev gstreamer1.0-rtsp gstreamer1.0-plugins-base-apps
  glib-networking openssl
  libclang-rt-14-dev
  lintian dpkg-dev doxygen help2man
  python3-gi gir1.2-gstreamer-1.0 python3-gst-1.0
"
missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo apt-get update -q
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends $missing
