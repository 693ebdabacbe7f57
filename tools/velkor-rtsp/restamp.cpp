/* SPDX-License-Identifier: LGPL-2.1-or-later */
#include "restamp.h"

#include <gst/base/gstbasesink.h>

#include <cstring>
#include <deque>
#include <mutex>

#include "unset_streams.h"

namespace velkor::server {
namespace {

// avenc_mpeg4 (gst-libav 1.22 on FFmpeg 5) stamps every frame it codes with
// 2^63 ns and moves its segment to suit, which holds a synchronising sink back
// for good.  It codes no B-VOPs, so its frames leave in the order they came:
// each one gets back the time of the frame that went in, and the segment
// downstream stays the one upstream.
struct Restamp {
  std::mutex lock;
  std::deque<GstClockTime> times;
  GstSegment segment;
};

GstPadProbeReturn remember_time(GstPad *, GstPadProbeInfo *info, gpointer data) {
  auto *r = static_cast<Restamp *>(data);
  std::lock_guard<std::mutex> hold(r->lock);
  if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
    // Frames that wait in the encoder never number more than a few.
    if (r->times.size() > 64) r->times.pop_front();
    r->times.push_back(GST_BUFFER_PTS(GST_PAD_PROBE_INFO_BUFFER(info)));
  } else if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_SEGMENT) {
    gst_event_copy_segment(GST_PAD_PROBE_INFO_EVENT(info), &r->segment);
  }
  return GST_PAD_PROBE_OK;
}

GstPadProbeReturn restore_time(GstPad *, GstPadProbeInfo *info, gpointer data) {
  auto *r = static_cast<Restamp *>(data);
  std::lock_guard<std::mutex> hold(r->lock);
  if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
    if (!r->times.empty()) {
      GstBuffer *buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
      GST_BUFFER_PTS(buffer) = GST_BUFFER_DTS(buffer) = r->times.front();
      GST_PAD_PROBE_INFO_DATA(info) = buffer;
      r->times.pop_front();
    }
  } else if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_SEGMENT) {
    GstEvent *event = gst_event_new_segment(&r->segment);
    gst_event_set_seqnum(event, gst_event_get_seqnum(GST_PAD_PROBE_INFO_EVENT(info)));
    gst_event_unref(GST_PAD_PROBE_INFO_EVENT(info));
    GST_PAD_PROBE_INFO_DATA(info) = event;
  }
  return GST_PAD_PROBE_OK;
}

}  // namespace

void restamp_encoder(GstElement *encoder) {
  auto *r = new Restamp;
  gst_segment_init(&r->segment, GST_FORMAT_TIME);
  g_object_set_data_full(G_OBJECT(encoder), "velkor-restamp", r,
                         [](gpointer p) { delete static_cast<Restamp *>(p); });
  const auto types =
      GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM);
  GstPad *sink = gst_element_get_static_pad(encoder, "sink");
  GstPad *src = gst_element_get_static_pad(encoder, "src");
  gst_pad_add_probe(sink, types, remember_time, r, nullptr);
  gst_pad_add_probe(src, types, restore_time, r, nullptr);
  gst_object_unref(sink);
  gst_object_unref(src);
}

// The frame's capture time as the "timestamp/x-unix" reference that the
// stamp and the JPEG encoder write into the user data: the real time of the
// buffer's PTS, not of the moment an encoder let the frame go.  A source
// that gave the frame its own (velkorsrc, from the driver's capture time)
// keeps it.
GstPadProbeReturn stamp_capture_time(GstPad *pad, GstPadProbeInfo *info, gpointer) {
  static GstCaps *const unix_caps = gst_caps_new_empty_simple("timestamp/x-unix");
  GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  if (gst_buffer_get_reference_timestamp_meta(buffer, unix_caps) != nullptr)
    return GST_PAD_PROBE_OK;
  GstElement *source = GST_ELEMENT(GST_OBJECT_PARENT(pad));
  GstClock *clock = source != nullptr ? gst_element_get_clock(source) : nullptr;
  if (clock == nullptr || !GST_BUFFER_PTS_IS_VALID(buffer)) {
    if (clock != nullptr) gst_object_unref(clock);
    return GST_PAD_PROBE_OK;
  }
  const GstClockTime running = gst_clock_get_time(clock) - gst_element_get_base_time(source);
  gst_object_unref(clock);
  const GstClockTime age = running > GST_BUFFER_PTS(buffer) ? running - GST_BUFFER_PTS(buffer) : 0;
  buffer = gst_buffer_make_writable(buffer);
  gst_buffer_add_reference_timestamp_meta(
      buffer, unix_caps, GstClockTime(g_get_real_time()) * GST_USECOND - age, GST_CLOCK_TIME_NONE);
  GST_PAD_PROBE_INFO_DATA(info) = buffer;
  return GST_PAD_PROBE_OK;
}

// The RTCP sender reports map an RTP time to the NTP time of its capture (the
// buffer's running time), not to the time it was sent.
//
// The media only sends, so the appsrc that each stream adds to the pipeline
// receives the RTCP of its TCP clients.  It comes without caps (the udpsrc
// beside it, for UDP clients, has them): a TCP client's first RTCP then
// brings a segment into the RTCP funnel before any caps, and GStreamer warns
// of misordered sticky events.
//
// A sink that a new transport adds to the playing pipeline would take the
// pipeline back to PAUSED until that sink prerolls, and the sinks added
// meanwhile follow it into PAUSED, where they hold the frames that reach
// them.  A metadata sink then waits for documents that come only from video
// frames which the video's sinks hold: neither prerolls, and the media stops
// for good.  A live media prerolls nothing: its sinks never go async.
void on_element_added(GstBin *, GstElement *element, gpointer) {
  GstElementFactory *factory = gst_element_get_factory(element);
  if (factory == nullptr) return;
  const char *name = GST_OBJECT_NAME(factory);
  if (std::strcmp(name, "rtpbin") == 0) {
    // The payloaders' NTP-64 extensions (RFC 6051) carry each frame's
    // capture time as the user data has it.  The session would write over
    // them its own reading of the clock at each packet's running time, which
    // lands microseconds off where clock reads are slow.
    g_object_set(element, "rtcp-sync-send-time", FALSE, "update-ntp64-header-ext", FALSE, nullptr);
    drop_unset_streams(element);
  } else if (GST_IS_BASE_SINK(element)) {
    g_object_set(element, "async", FALSE, nullptr);
  } else if (std::strcmp(name, "appsrc") == 0) {
    GstCaps *caps = nullptr;
    g_object_get(element, "caps", &caps, nullptr);
    if (caps == nullptr) {
      caps = gst_caps_new_empty_simple("application/x-rtcp");
      g_object_set(element, "caps", caps, nullptr);
    }
    gst_caps_unref(caps);
  }
}

}  // namespace velkor::server
