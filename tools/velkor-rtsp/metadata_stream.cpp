/* SPDX-License-Identifier: LGPL-2.1-or-later */
#include "metadata_stream.h"

#include <gst/velkorlib/gstvelkorlib.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "metadata_document.h"
#include "metadata_pay.h"

namespace velkor::server {
namespace {

// A dynamic payload type (RFC 3551 6) that no video payloader here takes.
constexpr guint kMetadataPayloadType = 107;

// The elements that write the user data into the frames: 0 for one of them.
gint stamps_user_data(gconstpointer item, gconstpointer) {
  auto *element = GST_ELEMENT(g_value_get_object(static_cast<const GValue *>(item)));
  GstElementFactory *f = gst_element_get_factory(element);
  const char *name = f != nullptr ? GST_OBJECT_NAME(f) : "";
  return std::strcmp(name, "velkorstamp") == 0 || std::strcmp(name, "velkorjpegenc") == 0 ? 0 : 1;
}

GstElement *find_stamper(GstBin *bin) {
  GstIterator *it = gst_bin_iterate_recurse(bin);
  GValue found = G_VALUE_INIT;
  GstElement *stamper = nullptr;
  if (gst_iterator_find_custom(it, stamps_user_data, &found, nullptr)) {
    stamper = GST_ELEMENT(g_value_dup_object(&found));
    g_value_unset(&found);
  }
  gst_iterator_free(it);
  return stamper;
}

// The document that came before the appsrc started, which refuses it
// (flushing).  In a live media every stream must bring a buffer before the
// media is prepared, and the video's first frame then waits for it: the
// appsrc's first "need-data" gives it that document.  Owned by the appsrc.
struct Pending {
  std::mutex lock;
  GstBuffer *document = nullptr;
  ~Pending() {
    if (document != nullptr) gst_buffer_unref(document);
  }
};

void on_need_data(GstElement *source, guint, gpointer data) {
  auto *p = static_cast<Pending *>(data);
  GstBuffer *document = nullptr;
  {
    std::lock_guard<std::mutex> hold(p->lock);
    std::swap(document, p->document);
  }
  if (document == nullptr) return;
  GstFlowReturn ret = GST_FLOW_OK;
  g_signal_emit_by_name(source, "push-buffer", document, &ret);
  gst_buffer_unref(document);
}

// A stamping element reads the channel's trigger data from the store while it
// stamps a frame, and the frame's document reads it again as the frame
// leaves.  A change between the two would give that one frame's document
// other trigger data than the frame carries: the trigger data change only
// while no frame is between the two.
struct TriggerGate {
  std::mutex lock;
  std::condition_variable changed;
  int inside = 0;        // frames between a stamper's sink and its src
  bool writing = false;  // a change waits for them, and new frames wait for it
  // A frame that a stamper drops never leaves: a change waits no longer
  // than this for the frames inside, a few frame periods.
  static constexpr std::chrono::milliseconds kWait{250};
};

TriggerGate &trigger_gate() {
  static TriggerGate gate;
  return gate;
}

// One document a frame, made on the stamping element's streaming thread.
struct Documents {
  GstElement *source;  // the appsrc, a reference
  Pending *pending;    // the appsrc's
  gint32 channel;
  Documents(GstElement *appsrc, Pending *refused, gint32 of_channel)
      : source(appsrc), pending(refused), channel(of_channel) {}
  ~Documents() { gst_object_unref(source); }
  Documents(const Documents &) = delete;
  Documents &operator=(const Documents &) = delete;
  bool started = false;
  std::optional<std::string> trigger;  // of the last document
  bool entered = false;                // a frame of this stamper counts in the gate's inside
};

GstPadProbeReturn on_frame_in(GstPad *, GstPadProbeInfo *, gpointer data) {
  auto *d = static_cast<Documents *>(data);
  TriggerGate &gate = trigger_gate();
  std::unique_lock<std::mutex> hold(gate.lock);
  gate.changed.wait_for(hold, TriggerGate::kWait, [&] { return !gate.writing; });
  if (!d->entered) gate.inside++;
  d->entered = true;
  return GST_PAD_PROBE_OK;
}

void frame_out(Documents *d) {
  TriggerGate &gate = trigger_gate();
  std::lock_guard<std::mutex> hold(gate.lock);
  if (!d->entered) return;
  d->entered = false;
  if (--gate.inside == 0) gate.changed.notify_all();
}

GstPadProbeReturn on_frame(GstPad *pad, GstPadProbeInfo *info, gpointer data) {
  static GstCaps *const unix_caps = gst_caps_new_empty_simple("timestamp/x-unix");
  auto *d = static_cast<Documents *>(data);
  GstBuffer *frame = GST_PAD_PROBE_INFO_BUFFER(info);
  struct Out {
    Documents *d;
    ~Out() { frame_out(d); }
  } out{d};
  // The capture time that the stamp wrote: its first "timestamp/x-unix".
  GstReferenceTimestampMeta *capture = gst_buffer_get_reference_timestamp_meta(frame, unix_caps);
  GstEvent *segment_event = gst_pad_get_sticky_event(pad, GST_EVENT_SEGMENT, 0);
  if (capture == nullptr || segment_event == nullptr || !GST_BUFFER_PTS_IS_VALID(frame)) {
    if (segment_event != nullptr) gst_event_unref(segment_event);
    return GST_PAD_PROBE_OK;
  }
  const GstSegment *segment = nullptr;
  gst_event_parse_segment(segment_event, &segment);
  const GstClockTime running =
      gst_segment_to_running_time(segment, GST_FORMAT_TIME, GST_BUFFER_PTS(frame));
  gst_event_unref(segment_event);
  if (!GST_CLOCK_TIME_IS_VALID(running)) return GST_PAD_PROBE_OK;

  const gint64 utc_us = gint64(capture->timestamp / GST_USECOND);
  GstVelkorTimeVal tv = {gint32(utc_us / G_USEC_PER_SEC), gint32(utc_us % G_USEC_PER_SEC)};
  GstVelkorUserData user_data;
  gst_velkor_lib_user_data_get(&user_data, &tv, d->channel);
  FrameRecord record;
  record.channel = d->channel;
  std::memcpy(record.identity, user_data.identity, sizeof record.identity);
  record.utc_us = utc_us;
  record.trigger = user_data.trigger_data;
  std::optional<std::string> trigger;
  if (user_data.trigger_data != nullptr) trigger = user_data.trigger_data;
  const TriggerEvent event = !d->started             ? TriggerEvent::kInitialized
                             : trigger != d->trigger ? TriggerEvent::kChanged
                                                     : TriggerEvent::kNone;
  d->started = true;
  d->trigger = std::move(trigger);
  const std::string text = metadata_document(record, event);
  gst_velkor_lib_user_data_free(&user_data);

  GstBuffer *document = gst_buffer_new_memdup(text.data(), text.size());
  GST_BUFFER_PTS(document) = running;
  GST_BUFFER_DURATION(document) = GST_BUFFER_DURATION(frame);
  gst_buffer_add_reference_timestamp_meta(document, unix_caps, capture->timestamp,
                                          GST_CLOCK_TIME_NONE);
  // Under the lock: an appsrc that starts meanwhile asks for the pending
  // document only once it is there, or takes this push.
  std::lock_guard<std::mutex> hold(d->pending->lock);
  GstFlowReturn ret = GST_FLOW_OK;
  g_signal_emit_by_name(d->source, "push-buffer", document, &ret);
  if (ret == GST_FLOW_FLUSHING) {
    if (d->pending->document != nullptr) gst_buffer_unref(d->pending->document);
    d->pending->document = document;
  } else {
    gst_buffer_unref(document);
  }
  return GST_PAD_PROBE_OK;
}

}  // namespace

void feed_documents(GstElement *stamper, GstElement *appsrc, gint32 channel) {
  auto *pending = new Pending;
  g_object_set_data_full(G_OBJECT(appsrc), "velkor-pending-document", pending,
                         [](gpointer p) { delete static_cast<Pending *>(p); });
  g_signal_connect(appsrc, "need-data", G_CALLBACK(on_need_data), pending);
  auto *documents = new Documents(GST_ELEMENT(gst_object_ref(appsrc)), pending, channel);
  GstPad *frames = gst_element_get_static_pad(stamper, "src");
  gst_pad_add_probe(frames, GST_PAD_PROBE_TYPE_BUFFER, on_frame, documents, [](gpointer p) {
    auto *d = static_cast<Documents *>(p);
    frame_out(d);
    delete d;
  });
  gst_object_unref(frames);
  // The src probe owns documents and goes with the stamper, as this one.
  GstPad *in = gst_element_get_static_pad(stamper, "sink");
  gst_pad_add_probe(in, GST_PAD_PROBE_TYPE_BUFFER, on_frame_in, documents, nullptr);
  gst_object_unref(in);
}

void set_trigger_data(const char *text, gint32 channel) {
  TriggerGate &gate = trigger_gate();
  std::unique_lock<std::mutex> hold(gate.lock);
  gate.writing = true;
  gate.changed.wait_for(hold, TriggerGate::kWait, [&] { return gate.inside == 0; });
  // The store copies the text.
  gchar *data = const_cast<gchar *>(text);
  gst_velkor_lib_user_data_set(GST_VELKOR_USER_DATA_TRIGGER, &data, channel);
  gate.writing = false;
  gate.changed.notify_all();
}

void add_metadata_stream(GstRTSPMedia *media, gint32 channel) {
  GstElement *bin = gst_rtsp_media_get_element(media);
  GstElement *stamper = find_stamper(GST_BIN(bin));
  GstElement *video_pay = gst_bin_get_by_name(GST_BIN(bin), "pay0");
  if (stamper == nullptr || video_pay == nullptr) {
    if (stamper != nullptr) gst_object_unref(stamper);
    if (video_pay != nullptr) gst_object_unref(video_pay);
    gst_object_unref(bin);
    return;
  }
  GstElement *source = gst_element_factory_make("appsrc", "metadata-source");
  GstCaps *caps = gst_caps_new_empty_simple(kMetadataCaps);
  // A document is a few hundred bytes: 256 KiB hold several seconds of
  // them, and the oldest go first should the payloader be held up.
  g_object_set(source, "is-live", TRUE, "format", GST_FORMAT_TIME, "caps", caps, "max-bytes",
               guint64(256 * 1024), "block", FALSE, nullptr);
  gst_util_set_object_arg(G_OBJECT(source), "leaky-type", "downstream");
  gst_caps_unref(caps);
  const std::string name = "pay" + std::to_string(gst_rtsp_media_n_streams(media));
  GstElement *pay = metadata_pay_new(name.c_str());
  // The documents' RTP timestamps are their frames': the same random offset
  // (RFC 3550 5.1) on both payloaders, which stamp the same running times.
  const guint offset = g_random_int();
  g_object_set(video_pay, "timestamp-offset", offset, nullptr);
  g_object_set(pay, "pt", kMetadataPayloadType, "timestamp-offset", offset, nullptr);
  gst_bin_add_many(GST_BIN(bin), source, pay, nullptr);
  gst_element_link(source, pay);

  feed_documents(stamper, source, channel);

  GstPad *out = gst_element_get_static_pad(pay, "src");
  gst_rtsp_media_create_stream(media, pay, out);
  gst_object_unref(out);
  gst_object_unref(video_pay);
  gst_object_unref(stamper);
  gst_object_unref(bin);
}

}  // namespace velkor::server
