#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
"""Privacy masks on the camera from Python.

Builds velkorsrc ! velkorprivacymask ! videoconvert ! velkorjpegenc ! appsink,
sets the masks as a Gst.ValueArray of "X1,Y1,X2,Y2,COLOUR" strings (corners
in the channel's maximum resolution), runs a few frames and reports the JPEG
frames it got.  On a host, run it on the simulated camera:

  GST_PLUGIN_PATH=<plugin dir> LD_PRELOAD=<libvelkor-camsim.so> \\
    python3 examples/velkor_masks.py [--frames N]
"""
import argparse
import sys

try:
    import gi

    gi.require_version("Gst", "1.0")
    from gi.repository import GLib, Gst  # noqa: E402
except (ImportError, ValueError) as error:
    sys.exit(f"velkor_masks: {error}: this needs PyGObject with GStreamer's bindings "
             "(Debian: python3-gi gir1.2-gstreamer-1.0 python3-gst-1.0, for /usr/bin/python3)")

MASKS = ["160,600,560,880,black", "700,600,1100,880,red", "1150,560,1750,960,blurred"]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--frames", type=int, default=5, help="frames to capture (default 5)")
    parser.add_argument("--size", default="640x360", help="frame size WIDTHxHEIGHT (default 640x360)")
    args = parser.parse_args()
    if args.frames < 1:
        parser.error("--frames must be at least 1")

    Gst.init(None)
    try:
        pipeline = Gst.parse_launch(
            f"velkorsrc num-buffers={args.frames} resolution={args.size} "
            "! velkorprivacymask name=masks ! videoconvert ! velkorjpegenc "
            "! appsink name=sink emit-signals=true sync=false")
    except GLib.Error as error:
        print(f"velkor_masks: {error.message} (is GST_PLUGIN_PATH set to the velkor plugin?)",
              file=sys.stderr)
        return 1

    # A GstValueArray property takes a Gst.ValueArray or a list of strings, not a str (which
    # PyGObject would take character by character).
    masks = pipeline.get_by_name("masks")
    masks.set_property("masks", Gst.ValueArray(MASKS))
    print("masks:", ", ".join(masks.get_property("masks")))

    frames = []

    def on_sample(sink):
        sample = sink.emit("pull-sample")
        frames.append(sample.get_buffer().get_size())
        return Gst.FlowReturn.OK

    pipeline.get_by_name("sink").connect("new-sample", on_sample)
    pipeline.set_state(Gst.State.PLAYING)
    message = pipeline.get_bus().timed_pop_filtered(
        60 * Gst.SECOND, Gst.MessageType.EOS | Gst.MessageType.ERROR)
    pipeline.set_state(Gst.State.NULL)

    if message is None:
        print("velkor_masks: no end of stream within 60 s", file=sys.stderr)
        return 1
    if message.type == Gst.MessageType.ERROR:
        error, debug = message.parse_error()
        print(f"velkor_masks: {error.message} ({debug})", file=sys.stderr)
        return 1
    print(f"{len(frames)} JPEG frames, {sum(frames)} bytes")
    return 0 if len(frames) == args.frames else 1


if __name__ == "__main__":
    sys.exit(main())
