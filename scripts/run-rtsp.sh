#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# Builds the library, the velkor plugin and velkor-rtsp, and serves the
# simulated camera's H.264, MPEG-4 and JPEG streams over RTSP; it prints the
# URLs and the player lines.  Ctrl-C stops it.
#   scripts/run-rtsp.sh [OPTION...]
# Clients authenticate: on the first run the server makes its credentials
# file (${XDG_STATE_HOME:-~/.local/state}/velkor-rtsp/credentials, mode 0600)
# with a generated password, and prints the URLs with that password once.
# The build's own output goes to build/run-rtsp.log and is shown only when
# the build fails.
# velkor-rtsp's options, with their defaults (GStreamer's: --help-gst once built):
#   --config FILE         settings file, a key file whose [velkor-rtsp] keys are
#                         these options' names (none)
#   --address ADDR        address to listen on (127.0.0.1)
#   --port N              port to listen on, 0 for any free one (8554)
#   --size WxH            frame size, 16x16 to 2040x2040 (640x360)
#   --sub-size WxH        frame size of the sub-streams (/h264/sub, ...), 16x16
#                         up to --size (640x360, or --size where smaller)
#   --framerate N         frames a second, 1 to 60 (25)
#   --session-timeout S   seconds a session lives without a sign of its
#                         client, 1 to 3600 (60)
#   --trigger-data TEXT   trigger data to start with (none)
#   --control             read commands from standard input
#   --credentials FILE    file of user:realm:HA1[:mounts] lines (default: one
#                         made in the state directory)
#   --no-auth             serve without credentials (loopback addresses only,
#                         unless with --insecure)
#   --insecure            with --no-auth, serve without credentials on any address
#   --tls-cert FILE       PEM certificate: serve rtsps:// (TLS)
#   --tls-key FILE        PEM private key of the certificate (mode 0600)
#   --max-clients N       authenticated clients served at once; others get 503 (64)
#   --max-sessions N      sessions at once; others get 503 (64)
#   --idle-timeout S      seconds a connection that set up no session may send
#                         nothing (10)
#   --request-limit BYTES bytes of a request's head and of its body, 1024 to
#                         16777216 (65536)
#   --max-user-sessions N     sessions of one user at once; more get 503 (16)
#   --max-address-sessions N  sessions made from one address at once; more
#                             get 503 (32)
#   --max-strangers N     connections that have not authenticated yet, at
#                         once; the oldest go (32)
#   --auth-timeout S      seconds a connection has to authenticate (5)
#   --nonce-lifetime S    seconds a digest challenge may be answered, 1 to
#                         3600 (60)
#   --source DESCRIPTION  camera source element and its properties, as
#                         gst-launch-1.0 takes them, e.g. 'velkorsrc channel=1'
#                         (velkorsrc)
set -eu
# The options go to the server; --help is this text, before any build.
script_options="*"
. "$(dirname "$0")/usage.sh"
cd "$(dirname "$0")/.."
. scripts/quietly.sh
quiet_configure run-rtsp
quietly cmake --build build -j "$(nproc)" --target velkor-rtsp gstvelkor
GST_PLUGIN_PATH="$PWD/build/gst/velkor${GST_PLUGIN_PATH:+:$GST_PLUGIN_PATH}" \
  exec build/tools/velkor-rtsp/velkor-rtsp "$@"
