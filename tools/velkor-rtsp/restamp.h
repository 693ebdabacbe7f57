/* SPDX-License-Identifier: LGPL-2.1-or-later */
// Times on the frames: the capture time that the stamp writes, the times an
// encoder loses, and the RTCP sender reports' mapping.
#pragma once

#include <gst/gst.h>

namespace velkor::server {

// Gives the encoder's output the times of its input.
void restamp_encoder(GstElement *encoder);

// A buffer probe on the camera's source pad: the capture time as a
// "timestamp/x-unix" reference, where the frame has none.
GstPadProbeReturn stamp_capture_time(GstPad *pad, GstPadProbeInfo *info, gpointer);

// The pipeline's "element-added": sets up rtpbin and the RTCP appsrc.
void on_element_added(GstBin *, GstElement *element, gpointer);

}  // namespace velkor::server
