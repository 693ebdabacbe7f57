/* SPDX-License-Identifier: LGPL-2.1-or-later */
#include "unset_streams.h"

namespace velkor::server {
namespace {

// A drop makes the push return GST_FLOW_OK; the probes run before the push
// looks for a peer.
GstPadProbeReturn drop_unless_linked(GstPad *pad, GstPadProbeInfo *, gpointer) {
  return gst_pad_is_linked(pad) ? GST_PAD_PROBE_OK : GST_PAD_PROBE_DROP;
}

void on_pad_added(GstElement *, GstPad *pad, gpointer) {
  if (!g_str_has_prefix(GST_PAD_NAME(pad), "send_rtp_src_")) return;
  gst_pad_add_probe(pad,
                    GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                    drop_unless_linked, nullptr, nullptr);
}

}  // namespace

void drop_unset_streams(GstElement *rtpbin) {
  g_signal_connect(rtpbin, "pad-added", G_CALLBACK(on_pad_added), nullptr);
}

}  // namespace velkor::server
