#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# Real-time measurements of the simulated camera and its streams (docs/realtime.md).
# Long runs, not part of the test suite.
#   scripts/run-realtime.sh capture              capture path, frames a second on one core
#   scripts/run-realtime.sh pipeline [SECONDS]   main job at 1920x1080 25 fps live on two cores
#   scripts/run-realtime.sh rtsp [SECONDS]       one client of each mount at 1920x1080
#   scripts/run-realtime.sh rtsp-load [SECONDS]  8 clients on each mount at 1280x720
#   scripts/run-realtime.sh rtsp-sub [SECONDS]   8 clients on each main mount at 1920x1080, then
#                                                on each of the six with the sub-streams (640x360)
#   scripts/run-realtime.sh latency [SECONDS]    H.264 capture to network at 1280x720, and
#                                                an FFmpeg recording of MPEG-4
#   scripts/run-realtime.sh all                  each of the above, 60 s runs
# The work is pinned: the camera side to CPUS (default 0,1), the clients to
# CLIENT_CPUS (default 2-5); SECONDS defaults to 60.  Each run prints the load
# average first, as the machine may be shared.
set -eu
. "$(dirname "$0")/usage.sh"
cd "$(dirname "$0")/.."
root=$PWD
cpus=${CPUS:-0,1}
client_cpus=${CLIENT_CPUS:-2-5}
what=${1:-all}
seconds=${2:-60}
case $what in
  capture | pipeline | rtsp | rtsp-load | rtsp-sub | latency | all) ;;
  *)
    script_usage >&2
    exit 2
    ;;
esac
case $seconds in
  '' | *[!0-9]*)
    echo "$0: SECONDS must be a number" >&2
    exit 2
    ;;
esac
. scripts/quietly.sh
quiet_configure run-realtime
quietly cmake --build build -j "$(nproc)" --target velkor-pipeline velkor-rtsp gstvelkor \
  camsim-capture-rate
export GST_PLUGIN_PATH="$root/build/gst/velkor${GST_PLUGIN_PATH:+:$GST_PLUGIN_PATH}"
camsim="$root/build/platform/libvelkor-camsim.so"
work=$(mktemp -d)
server=""
cleanup() {
  [ -z "$server" ] || kill "$server" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

load() { echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"; }

capture() {
  load
  for size in 1920x1080 1280x720; do
    for run in 1 2 3; do
      taskset -c "${cpus%%,*}" build/platform/camsim/tests/camsim-capture-rate "$size" 300
    done
  done
}

# The main job's pipeline as velkor-pipeline prints it, live, for SECONDS at
# 25 fps.  The JPEG files' sink synchronises to the clock and drops what is
# more than a frame late, with a QoS message for each; an encoder that cannot
# keep up fills its queue and holds the camera back, which makes the JPEG
# frames late too.  The MP4 sink stays as it is: the muxer writes its index
# at the end, a buffer a synchronising sink would drop as late.
pipeline() {
  load
  frames=$((seconds * 25))
  line=$(build/tools/velkor-pipeline/velkor-pipeline --out "$work/job" --frames 1 \
    --size 1920x1080 2>/dev/null | sed -n 's/^gst-launch-1.0 \(-e \)\{0,1\}//p')
  rm -f "$work"/job/frame-*.jpg
  line=$(echo "$line" | sed "s/num-buffers=1 /num-buffers=$frames is-live=true /;
    s/ multifilesink / multifilesink sync=true max-lateness=40000000 /")
  echo "gst-launch-1.0 -m $line"
  # shellcheck disable=SC2086
  LD_PRELOAD="$camsim" /usr/bin/time -f "cpu: %U s user %S s system in %e s" \
    taskset -c "$cpus" sh -c "gst-launch-1.0 -m $line" >"$work/messages" 2>"$work/time" || {
    echo "$0: the pipeline failed:" >&2
    tail -5 "$work/messages" "$work/time" >&2
    exit 1
  }
  jpeg=$(find "$work/job" -name 'frame-*.jpg' | wc -l)
  mp4=$(ffprobe -v error -count_packets -select_streams v:0 -show_entries stream=nb_read_packets \
    -of csv=p=0 "$work/job/camera.mp4" 2>/dev/null || echo 0)
  echo "frames: $frames captured, $jpeg JPEG files, $mp4 in the MP4;" \
    "QoS messages (late frames dropped): $(grep -c '(qos)' "$work/messages" || true)"
  tail -1 "$work/time"
}

# The server asks for credentials as it does by default; the clients give a
# user of a credentials file made for the run (HA1 as htdigest writes it).
password=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
ha1=$(printf 'realtime:velkor-rtsp:%s' "$password" | md5sum | cut -d' ' -f1)
(umask 077 && printf 'realtime:velkor-rtsp:%s\n' "$ha1" >"$work/credentials")
auth="realtime:$password@"

# velkor-rtsp on CPUS; prints its port into $port.  Every client is the one
# user from one address: the session limits of a user (16) and of an address
# (32) would refuse most of 8 clients on each of six mounts.
start_server() {
  taskset -c "$cpus" build/tools/velkor-rtsp/velkor-rtsp --port 0 --size "$1" --control \
    --credentials "$work/credentials" --max-user-sessions 64 --max-address-sessions 64 \
    </dev/null >"$work/server" 2>"$work/server.err" &
  server=$!
  port=""
  for _ in $(seq 50); do
    port=$(sed -n 's/^velkor-rtsp: serving .* port \([0-9]*\)$/\1/p' "$work/server")
    [ -n "$port" ] && return 0
    sleep 0.2
  done
  echo "velkor-rtsp did not start:" >&2
  cat "$work/server.err" >&2
  exit 1
}

stop_server() {
  ps -o rss=,time=,etimes= -p "$server" |
    awk '{print "server: RSS " $1 " KB, CPU time " $2 " in " $3 " s"}'
  kill "$server"
  wait "$server" 2>/dev/null || true
  server=""
}

# N FFmpeg clients (no decoding) of each mount (by default the three main
# ones) for SECONDS; each one's frame count and its rate over the wall time
# it took.
clients() {
  n=$1
  mounts=${2:-h264 mpeg4 jpeg}
  pids=""
  rm -f "$work"/client-*
  for mount in $mounts; do
    for i in $(seq "$n"); do
      (
        start=$(date +%s.%N)
        frames=$(timeout $((seconds + 30)) taskset -c "$client_cpus" ffmpeg -nostdin -v error \
          -rtsp_transport tcp -i "rtsp://${auth}127.0.0.1:$port/$mount" -t "$seconds" -c copy \
          -f framecrc - 2>/dev/null | grep -vc '^#' || true)
        end=$(date +%s.%N)
        echo "$mount $i $frames $start $end" >"$work/client-$(echo "$mount" | tr / -)-$i"
      ) &
      pids="$pids $!"
      # The server closes the oldest of more than 8 connections from one
      # address that have not authenticated yet: one client at a time.
      sleep 0.2
    done
  done
  # shellcheck disable=SC2086
  wait $pids
  cat "$work"/client-* | awk -v want="$seconds" '{
      rate = $3 / want; wall = $5 - $4
      if (!($1 in least) || rate < least[$1]) least[$1] = rate
      n[$1]++; frames[$1] += $3; if (wall > longest) longest = wall }
    END { for (m in n) printf "%s: %d clients, %d frames, least %.2f fps\n", m, n[m], frames[m], least[m]
          printf "longest client: %.1f s for %d s of stream\n", longest, want }'
}

rtsp() {
  load
  start_server 1920x1080
  clients 1
  stop_server
}

rtsp_load() {
  load
  start_server 1280x720
  clients 8
  stop_server
}

# What the sub-streams cost: the main streams alone, then the six streams,
# 8 clients on each, at 1920x1080 with the sub-streams at 640x360.
rtsp_sub() {
  load
  start_server 1920x1080
  clients 8
  stop_server
  load
  start_server 1920x1080
  clients 8 "h264 mpeg4 jpeg h264/sub mpeg4/sub jpeg/sub"
  stop_server
}

# The latency tracer in the server: from the camera's source pad to the sink
# that sends the packets, per frame.  The server captures once for every
# mount: the mount's pipeline starts at the appsrc "camera" that the capture
# feeds, and the capture's own records (to its sink "frames") are its part.
latency() {
  load
  export GST_TRACERS="latency(flags=pipeline)" GST_DEBUG=GST_TRACER:7 GST_DEBUG_FILE="$work/trace"
  start_server 1280x720
  unset GST_TRACERS GST_DEBUG GST_DEBUG_FILE
  timeout $((seconds + 30)) taskset -c "$client_cpus" ffmpeg -nostdin -v error -rtsp_transport tcp \
    -i "rtsp://${auth}127.0.0.1:$port/h264" -t "$seconds" -c copy -f null - || true
  for part in capture mount; do
    if [ $part = capture ]; then keep=""; else keep="-v"; fi
    grep -a 'src-element=(string)camera,' "$work/trace" |
      grep -a $keep 'sink-element=(string)frames,' | sed 's/.*time=(guint64)\([0-9]*\).*/\1/' |
      sort -n | awk -v part=$part '{ v[NR] = $1 / 1e6 } END {
        printf "H.264 %s part: %d frames, median %.1f ms, 99%% %.1f ms, max %.1f ms\n",
          part, NR, v[int(NR / 2) + 1], v[int(NR * 0.99) + 1], v[NR] }'
  done
  stop_server
  start_server 1280x720
  timeout $((seconds + 30)) taskset -c "$client_cpus" ffmpeg -nostdin -hide_banner -v warning \
    -rtsp_transport tcp -i "rtsp://${auth}127.0.0.1:$port/mpeg4" -t "$seconds" -c copy -y \
    "$work/mpeg4.mp4" 2>"$work/ffmpeg" || true
  echo "MPEG-4 recorded for $seconds s: $(grep -ci monoton "$work/ffmpeg" || true) DTS warnings" \
    "(the first frame of a parsed stream has no time in FFmpeg: one at the start is the client's)"
  stop_server
}

case $what in
  capture) capture ;;
  pipeline) pipeline ;;
  rtsp) rtsp ;;
  rtsp-load) rtsp_load ;;
  rtsp-sub) rtsp_sub ;;
  latency) latency ;;
  all)
    seconds=60
    capture
    pipeline
    rtsp
    rtsp_load
    rtsp_sub
    latency
    ;;
esac
