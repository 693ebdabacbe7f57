#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# The packages as a deployer installs them: every package of
# scripts/build-packages.sh installed with dpkg --root into an empty root
# (maintainer scripts run outside it with $DPKG_ROOT, as dpkg does for an
# image; without root's rights the packages are only unpacked), then the
# velkor-rtsp unit's command line started as systemd would start it, with the
# unit's environment and state directory, without systemd and with the
# simulator preloaded as the unit says.  A player plays a stream with the
# credentials the first start made; purging the package takes them away.
#   package_service_test.sh BUILD_DIR
set -eu
build=$1
work=$(mktemp -d)
server=""
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

root=$work/root
if [ "$(id -u)" -eq 0 ]; then
  mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
  : >"$root/var/lib/dpkg/status"
  # The root holds none of the packages' dependencies: the host's serve.
  dpkg --root="$root" --force-script-chrootless --force-depends --log=/dev/null \
    -i "$build"/*.deb "$build"/*.ddeb >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -i"; }
  for p in libgstvelkorlib-1.0-0 gstreamer1.0-velkor velkor-camera-sim velkor-tools \
    libgstvelkorlib-1.0-doc libgstvelkorlib-1.0-0-dbgsym; do
    dpkg --root="$root" -s $p 2>/dev/null | grep -qx 'Status: install ok installed' ||
      fail "$p is not installed: $(cat "$work/dpkg.log")"
  done
  # Enabled as debhelper enables a unit, in the image's /etc.
  [ -L "$root/etc/systemd/system/multi-user.target.wants/velkor-rtsp.service" ] ||
    fail "the unit is not enabled"
else
  for deb in "$build"/*.deb; do dpkg-deb -x "$deb" "$root"; done
fi

unit=$root/lib/systemd/system/velkor-rtsp.service
[ -f "$unit" ] || fail "no unit"
for line in Restart=on-failure User=velkor-rtsp StateDirectory=velkor-rtsp StateDirectoryMode=0700 \
  NoNewPrivileges=yes ProtectSystem=strict PrivateTmp=yes; do
  grep -qx "$line" "$unit" || fail "the unit has no $line"
done
[ -f "$root/etc/velkor/velkor-rtsp.conf" ] || fail "no settings file"

# The unit's command and environment, their absolute paths into the root.
into_root() { sed -e "s|^/|$root/|" -e "s| /| $root/|g" -e "s|=/|=$root/|g"; }
command=$(sed -n 's/^ExecStart=//p' "$unit" | into_root)
environment=$(sed -n 's/^Environment=//p' "$unit" | into_root)
[ -n "$command" ] || fail "no ExecStart"
echo "$environment" | grep -q "^LD_PRELOAD=$root/.*/libvelkor-camsim.so$" || fail "no simulator preloaded: $environment"
# What systemd makes for StateDirectory= and RuntimeDirectory=.
state=$root/var/lib/velkor-rtsp
mkdir -p -m 0700 "$state" "$root/run/velkor-rtsp"
# A deployer's edit: any free port, for the tests beside this one.
sed -i 's/^#port=8554$/port=0/' "$root/etc/velkor/velkor-rtsp.conf"

multiarch=$(${CC:-cc} -print-multiarch)
# shellcheck disable=SC2086 # the unit's words, as systemd splits them
env $environment STATE_DIRECTORY="$state" RUNTIME_DIRECTORY="$root/run/velkor-rtsp" \
  LD_LIBRARY_PATH="$root/usr/lib/$multiarch" GST_PLUGIN_PATH="$root/usr/lib/$multiarch/gstreamer-1.0" \
  GST_REGISTRY="$work/registry.bin" $command >"$work/out.txt" 2>"$work/err.txt" &
server=$!
for _ in $(seq 200); do
  grep -q '^Ctrl-C' "$work/out.txt" && break
  kill -0 "$server" 2>/dev/null || break
  sleep 0.1
done
port=$(sed -n 's/^velkor-rtsp: serving .* port \([0-9]*\)$/\1/p' "$work/out.txt")
password=$(sed -n 's/.*: user viewer, password \([A-Za-z0-9]*\)$/\1/p' "$work/out.txt")
[ -n "$port" ] && [ -n "$password" ] || fail "the server did not start: $(cat "$work/out.txt" "$work/err.txt")"
grep -q "credentials from $state/credentials" "$work/out.txt" || fail "credentials not in the state directory"
[ "$(stat -c %a "$state/credentials")" = 600 ] || fail "credentials mode $(stat -c %a "$state/credentials")"
grep -q "$password" "$state/credentials" && fail "the credentials file holds the password"

play() {
  timeout 60 gst-launch-1.0 -q rtspsrc location="rtsp://127.0.0.1:$port/jpeg" protocols=tcp \
    user-id=viewer user-pw="$1" ! rtpjpegdepay ! jpegdec ! identity eos-after=5 ! fakesink \
    >"$work/play.txt" 2>&1
}
play "$password" || fail "no stream with the generated credentials: $(cat "$work/play.txt" "$work/err.txt")"
play "wrong$password" && fail "a wrong password played"
kill -TERM "$server"
wait "$server" || fail "the server stopped with status $?: $(cat "$work/err.txt")"
server=""

if [ "$(id -u)" -eq 0 ]; then
  dpkg --root="$root" --force-script-chrootless --force-depends --log=/dev/null -P velkor-tools \
    >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -P"; }
  [ -e "$state" ] && fail "the purge left $state"
  [ -e "$root/etc/velkor/velkor-rtsp.conf" ] && fail "the purge left the settings file"
fi
echo "packages installed and the service's command served: ok"
