#!/bin/sh
# The velkor plugin as a user meets it, found through GST_PLUGIN_PATH with the
# driver simulator preloaded: gst-inspect-1.0 shows its elements, pads and
# properties cleanly, and the main job's pipeline (velkor-pipeline) runs to
# EOS with no warning or error in a velkor category, and its JPEG frames and
# MP4 file play through jpegdec and decodebin to EOS.
#   velkor_plugin_test.sh PLUGIN_DIR CAMSIM_LIBRARY VELKOR_PIPELINE
set -eu
plugin_dir=$1
camsim=$2
pipeline=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export GST_PLUGIN_PATH="$plugin_dir" GST_REGISTRY="$tmp/registry.bin" GST_DEBUG_NO_COLOR=1

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

inspect() {
  LD_PRELOAD="$camsim" gst-inspect-1.0 "$@" >"$tmp/inspect.txt" 2>&1 || fail "gst-inspect-1.0 $*"
  if grep -E 'CRITICAL|WARNING|\(null\)' "$tmp/inspect.txt"; then
    fail "gst-inspect-1.0 $* is not clean"
  fi
}

inspect velkor
for element in velkorsrc velkoroverlay velkorprivacymask velkorjpegenc velkorstamp; do
  grep -q "^  $element: " "$tmp/inspect.txt" || fail "the plugin lists no $element"
done

# element, its pad templates, its properties
check() {
  element=$1
  pads=$2
  shift 2
  inspect "$element"
  for pad in $pads; do
    grep -q "^  ${pad%:*} template: '${pad#*:}'" "$tmp/inspect.txt" ||
      fail "$element has no ${pad%:*} pad ${pad#*:}"
  done
  for property in "$@"; do
    grep -q "^  $property *: " "$tmp/inspect.txt" || fail "$element has no property $property"
  done
}
check velkorsrc "SRC:src" channel resolution framerate is-live num-buffers
check velkoroverlay "SINK:sink SRC:src" channel text text-size text-color background position \
  image image-x image-y
check velkorprivacymask "SINK:sink SRC:src" channel masks
check velkorjpegenc "SINK:sink SRC:src"
check velkorstamp "SINK:sink SRC:src"

# The main job, at a small size.
out="$tmp/out"
GST_DEBUG="velkor*:2" "$pipeline" --out "$out" --frames 10 --size 320x240 >"$tmp/job.txt" 2>&1 ||
  { cat "$tmp/job.txt"; fail "velkor-pipeline"; }
if grep -E ' (WARN|ERROR) +velkor' "$tmp/job.txt"; then
  fail "the main job logged warnings or errors"
fi
grep -q "^MP4 file: *$out/camera.mp4" "$tmp/job.txt" || fail "the main job names no MP4 file"
[ "$(ls "$out"/frame-*.jpg | wc -l)" -eq 10 ] || fail "not 10 JPEG frames"

play() {
  gst-launch-1.0 "$@" >"$tmp/play.txt" 2>&1 || { cat "$tmp/play.txt"; fail "gst-launch-1.0 $*"; }
  grep -q "Got EOS" "$tmp/play.txt" || fail "no EOS from gst-launch-1.0 $*"
}
play filesrc location="$out/camera.mp4" ! decodebin ! fakesink
play multifilesrc location="$out/frame-%05d.jpg" caps=image/jpeg,framerate=25/1 ! jpegdec ! fakesink
echo "PASS"
