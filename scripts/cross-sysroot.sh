#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# Unpacks a sysroot of another Debian architecture from that architecture's own
# packages: apt resolves and downloads them against a package database of its
# own (so the host's installed packages play no part), and dpkg-deb unpacks
# them.  Nothing is installed on the host; the result is cached until the
# lists change.
#   scripts/cross-sysroot.sh ARCH TRIPLET DIR PACKAGE... [--solo PACKAGE...] [--omit PACKAGE...]
# --solo: packages taken without their dependencies (plugin collections whose
#         other plugins need far more than the tests load);
# --omit: packages that the database claims installed, so that nothing pulls
#         them in (the GL drivers and their compiler, Python for GLib's tools).
set -eu
arch=$1
triplet=$2
mkdir -p "$3"
dir=$(cd "$3" && pwd)
shift 3
packages=""
solo=""
omit=""
group=packages
for p in "$@"; do
  case $p in
    --solo | --omit) group=${p#--} ;;
    *) eval "$group=\"\$$group $p\"" ;;
  esac
done

stamp="$dir/sysroot.stamp"
want="$arch:$packages --solo$solo --omit$omit"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then
  exit 0
fi

apt="$dir/apt"
root="$dir/sysroot"
rm -rf "$root" "$stamp" "$apt/archives"
mkdir -p "$apt/lists/partial" "$apt/archives/partial" "$root"
: >"$apt/status"
for p in $omit; do
  printf 'Package: %s\nStatus: install ok installed\nArchitecture: %s\nMulti-Arch: allowed\nVersion: 99:0\nMaintainer: none\nDescription: left out of the sysroot\n\n' \
    "$p" "$arch" >>"$apt/status"
done
# Architectures lists only the target: a host package would not unpack into
# a target's sysroot.
set -- -o "APT::Architecture=$arch" -o "APT::Architectures=$arch" \
  -o "Dir::State::status=$apt/status" -o "Dir::State::Lists=$apt/lists" \
  -o "Dir::Cache=$apt" -o "Dir::Cache::archives=archives" \
  -o "Dir::Cache::pkgcache=" -o "Dir::Cache::srcpkgcache=" \
  -o "Debug::NoLocking=1" -o "APT::Sandbox::User=root" -o "Acquire::Languages=none"
apt-get "$@" -q update >/dev/null
apt-get "$@" -q -y --no-install-recommends --download-only install $packages >/dev/null
if [ -n "$solo" ]; then
  (cd "$apt/archives" && apt-get "$@" -q download $solo >/dev/null)
fi

for deb in "$apt"/archives/*.deb; do
  dpkg-deb -x "$deb" "$root"
done
# Absolute links (a library's development link, the loader's name) point
# into the sysroot, where the linker and the emulator look for them.
find "$root" -type l -lname '/*' | while read -r link; do
  ln -sfn "$root$(readlink "$link")" "$link"
done
rm -rf "$apt/archives"
test -d "$root/usr/lib/$triplet"
echo "$want" >"$stamp"
