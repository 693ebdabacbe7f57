#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# The velkor plugin as a user meets it, found through GST_PLUGIN_PATH with the
# driver simulator preloaded: gst-inspect-1.0 shows its elements, pads and
# properties cleanly, and the main job's pipeline (velkor-pipeline) runs to
# EOS with no warning or error in a velkor category, and its JPEG frames and
# MP4 file play through jpegdec and decodebin to EOS.  Without the simulator,
# velkorsrc stops with one ERROR that says how to preload the installed one.
#   velkor_plugin_test.sh PLUGIN_DIR CAMSIM_LIBRARY VELKOR_PIPELINE INSTALLED_CAMSIM
set -eu
plugin_dir=$1
camsim=$2
pipeline=$3
installed_camsim=$4
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export GST_PLUGIN_PATH="$plugin_dir" GST_REGISTRY="$tmp/registry.bin" GST_DEBUG_NO_COLOR=1

# A cross build runs the target's GStreamer tools and velkor-pipeline under
# the emulator (VELKOR_EMULATOR, the tools in VELKOR_TARGET_TOOLS).  qemu's -E
# sets a variable for the program and not for the emulator itself; valgrind
# hands its own environment on to the program.
if [ -n "${VELKOR_EMULATOR:-}" ]; then
  case $VELKOR_EMULATOR in
    qemu-* | */qemu-*) gst_inspect() { $VELKOR_EMULATOR -E LD_PRELOAD="$camsim" "$VELKOR_TARGET_TOOLS/gst-inspect-1.0" "$@"; } ;;
    *) gst_inspect() { LD_PRELOAD="$camsim" $VELKOR_EMULATOR "$VELKOR_TARGET_TOOLS/gst-inspect-1.0" "$@"; } ;;
  esac
  gst_launch() { $VELKOR_EMULATOR "$VELKOR_TARGET_TOOLS/gst-launch-1.0" "$@"; }
  main_job() { $VELKOR_EMULATOR "$pipeline" "$@"; }
else
  gst_inspect() { LD_PRELOAD="$camsim" gst-inspect-1.0 "$@"; }
  gst_launch() { gst-launch-1.0 "$@"; }
  main_job() { "$pipeline" "$@"; }
fi

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

inspect() {
  gst_inspect "$@" >"$tmp/inspect.txt" 2>&1 || fail "gst-inspect-1.0 $*"
  if grep -E 'CRITICAL|WARNING|\(null\)' "$tmp/inspect.txt"; then
    fail "gst-inspect-1.0 $* is not clean"
  fi
}

inspect velkor
for element in velkorsrc velkoroverlay velkorprivacymask velkorjpegenc velkorstamp \
  velkordeviceprovider; do
  grep -q "^  $element: " "$tmp/inspect.txt" || fail "the plugin lists no $element"
done

if gst_launch velkorsrc num-buffers=1 ! fakesink >"$tmp/no-camera.txt" 2>&1; then
  fail "velkorsrc started without the simulator"
fi
expected="ERROR: from element /GstPipeline:pipeline0/GstVelkorSrc:velkorsrc0: Cannot identify \
device '/dev/cam0' of channel 1: No such file or directory. Without the camera's driver (on a \
development host) the simulated camera is needed: run with LD_PRELOAD=$installed_camsim (from a \
build tree: LD_PRELOAD=build/platform/libvelkor-camsim.so)."
if [ "$(grep -c '^ERROR: from element' "$tmp/no-camera.txt")" -ne 1 ] ||
  ! grep -qxF "$expected" "$tmp/no-camera.txt"; then
  cat "$tmp/no-camera.txt"
  fail "velkorsrc without the simulator: not the one ERROR expected"
fi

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

# The main job, at a small size that its text still fits.
out="$tmp/out"
(GST_DEBUG="velkor*:2" && export GST_DEBUG && main_job --out "$out" --frames 10 --size 640x360) >"$tmp/job.txt" 2>&1 ||
  { cat "$tmp/job.txt"; fail "velkor-pipeline"; }
if grep -E ' (WARN|ERROR) +velkor' "$tmp/job.txt"; then
  fail "the main job logged warnings or errors"
fi
if grep -E -- '-(WARNING|CRITICAL) \*\*' "$tmp/job.txt"; then
  fail "the main job printed a GLib or GStreamer warning"
fi
grep -q "^MP4 file: *$out/camera.mp4" "$tmp/job.txt" || fail "the main job names no MP4 file"
[ "$(ls "$out"/frame-*.jpg | wc -l)" -eq 10 ] || fail "not 10 JPEG frames"

play() {
  gst_launch "$@" >"$tmp/play.txt" 2>&1 || { cat "$tmp/play.txt"; fail "gst-launch-1.0 $*"; }
  grep -q "Got EOS" "$tmp/play.txt" || fail "no EOS from gst-launch-1.0 $*"
}
play filesrc location="$out/camera.mp4" ! decodebin ! fakesink
play multifilesrc location="$out/frame-%05d.jpg" caps=image/jpeg,framerate=25/1 ! jpegdec ! fakesink
echo "PASS"
