#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
"""The Python statements of docs/building.md, as PyGObject runs them.

A list of strings and a Gst.ValueArray are taken as the masks; a str is
not: PyGObject makes each of its characters an entry, and the element's
ERROR at start says so.  Run on the simulated camera with the build's
plugin (GST_PLUGIN_PATH, LD_PRELOAD set by the caller).
"""
import sys

import gi

gi.require_version("Gst", "1.0")
from gi.repository import Gst  # noqa: E402

MASKS = ["160,600,560,880,black", "700,600,1100,880,red"]
STR_ERROR = (
    'Invalid privacy masks: mask 0 "1": 1 fields instead of 5 (X1,Y1,X2,Y2,COLOUR); the value '
    "is a string taken as an array of its characters: give an array of strings, one a mask (in "
    "Python a list or Gst.ValueArray, not a str).")


def start_error(pipeline):
    """The text of the first ERROR on the way to PLAYING, or None."""
    pipeline.set_state(Gst.State.PLAYING)
    message = pipeline.get_bus().timed_pop_filtered(
        10 * Gst.SECOND, Gst.MessageType.ERROR | Gst.MessageType.EOS)
    pipeline.set_state(Gst.State.NULL)
    if message is None or message.type != Gst.MessageType.ERROR:
        return None
    return message.parse_error()[0].message


def main():
    Gst.init(None)
    failures = []
    for given in (MASKS, Gst.ValueArray(MASKS)):
        pipeline = Gst.parse_launch(
            "velkorsrc num-buffers=1 resolution=640x360 ! velkorprivacymask name=masks ! fakesink")
        masks = pipeline.get_by_name("masks")
        masks.set_property("masks", given)
        if list(masks.get_property("masks")) != MASKS:
            failures.append(f"{type(given).__name__}: read back {masks.get_property('masks')}")
        error = start_error(pipeline)
        if error is not None:
            failures.append(f"{type(given).__name__}: {error}")

    pipeline = Gst.parse_launch(
        "velkorsrc num-buffers=1 resolution=640x360 ! velkorprivacymask name=masks ! fakesink")
    pipeline.get_by_name("masks").set_property("masks", "160,600,560,880,black")
    error = start_error(pipeline)
    if error != STR_ERROR:
        failures.append(f"str: {error!r}, not {STR_ERROR!r}")

    for failure in failures:
        print(f"FAIL {failure}", file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
