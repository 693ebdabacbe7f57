/* SPDX-License-Identifier: LGPL-2.1-or-later */
#include "ntp_extension.h"

#include <gst/rtp/rtp.h>

#include <deque>
#include <mutex>

namespace velkor::server {
namespace {

// Seconds from the NTP era 0 (1900) to the Unix epoch (RFC 5905 6).
constexpr guint64 kNtpToUnixSeconds = 2208988800ULL;

// The NTP-64 format (RFC 5905 6): seconds since 1900 in the high 32 bits,
// their binary fraction in the low 32.
guint64 ntp_64(GstClockTime ntp_ns) {
  return gst_util_uint64_scale(ntp_ns, G_GUINT64_CONSTANT(1) << 32, GST_SECOND);
}

// The capture times of the frames that a payloader took in and has not yet
// sent all of, by PTS.  The base class writes the extension from the buffer
// it is handling when it sends a packet, and rtpmp4vpay sends each frame
// while it handles the next: the packets leave under the PTS of their own
// frame, which finds their capture time here.
struct Captures {
  std::mutex lock;
  std::deque<std::pair<GstClockTime, guint64>> times;  // PTS, NTP-64
  // Frames held back by a payloader never number more than a few.
  static constexpr size_t kKept = 16;

  void add(GstClockTime pts, guint64 ntp) {
    std::lock_guard<std::mutex> hold(lock);
    if (times.size() >= kKept) times.pop_front();
    times.emplace_back(pts, ntp);
  }
  bool find(GstClockTime pts, guint64 *ntp) {
    std::lock_guard<std::mutex> hold(lock);
    for (auto it = times.rbegin(); it != times.rend(); ++it)
      if (it->first == pts) {
        *ntp = it->second;
        return true;
      }
    return false;
  }
};

// The capture time that the stamp wrote, the frame's first "timestamp/x-unix",
// kept for the frame's packets.
GstPadProbeReturn take_capture_time(GstPad *, GstPadProbeInfo *info, gpointer data) {
  static GstCaps *const unix_caps = gst_caps_new_empty_simple("timestamp/x-unix");
  GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  const GstReferenceTimestampMeta *capture =
      gst_buffer_get_reference_timestamp_meta(buffer, unix_caps);
  if (capture != nullptr && GST_BUFFER_PTS_IS_VALID(buffer))
    static_cast<Captures *>(data)->add(GST_BUFFER_PTS(buffer),
                                       ntp_64(capture->timestamp + kNtpToUnixSeconds * GST_SECOND));
  return GST_PAD_PROBE_OK;
}

// rtphdrextntp64 gives the first packet of each frame the extension, zeros
// without a "timestamp/x-ntp" reference on the frame: this puts the capture
// time of the packet's own frame into it.
void set_capture_time(GstBuffer **packet, Captures *captures) {
  guint64 ntp = 0;
  if (!GST_BUFFER_PTS_IS_VALID(*packet) || !captures->find(GST_BUFFER_PTS(*packet), &ntp)) return;
  // A packet just made by the payloader is its own: this copies nothing.
  *packet = gst_buffer_make_writable(*packet);
  GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
  if (!gst_rtp_buffer_map(*packet, GST_MAP_READWRITE, &rtp)) return;
  gpointer data = nullptr;
  guint size = 0;
  if (gst_rtp_buffer_get_extension_onebyte_header(&rtp, guint8(kNtpExtensionId), 0, &data, &size) &&
      size == 8)
    GST_WRITE_UINT64_BE(data, ntp);
  gst_rtp_buffer_unmap(&rtp);
}

GstPadProbeReturn send_capture_time(GstPad *, GstPadProbeInfo *info, gpointer data) {
  auto *captures = static_cast<Captures *>(data);
  if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
    GstBuffer *packet = GST_PAD_PROBE_INFO_BUFFER(info);
    set_capture_time(&packet, captures);
    GST_PAD_PROBE_INFO_DATA(info) = packet;
  } else if (info->type & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
    GstBufferList *list = gst_buffer_list_make_writable(GST_PAD_PROBE_INFO_BUFFER_LIST(info));
    gst_buffer_list_foreach(
        list,
        [](GstBuffer **packet, guint, gpointer c) -> gboolean {
          set_capture_time(packet, static_cast<Captures *>(c));
          return TRUE;
        },
        captures);
    GST_PAD_PROBE_INFO_DATA(info) = list;
  }
  return GST_PAD_PROBE_OK;
}

gint payloads_rtp(gconstpointer item, gconstpointer) {
  GObject *element = G_OBJECT(g_value_get_object(static_cast<const GValue *>(item)));
  return G_TYPE_CHECK_INSTANCE_TYPE(element, GST_TYPE_RTP_BASE_PAYLOAD) ? 0 : 1;
}

void add_to(GstElement *payloader) {
  GstRTPHeaderExtension *ext =
      gst_rtp_header_extension_create_from_uri(GST_RTP_HDREXT_BASE "ntp-64");
  if (ext == nullptr) return;
  gst_rtp_header_extension_set_id(ext, kNtpExtensionId);
  g_signal_emit_by_name(payloader, "add-extension", ext);
  gst_object_unref(ext);
  auto *captures = new Captures;
  g_object_set_data_full(G_OBJECT(payloader), "velkor-capture-times", captures,
                         [](gpointer p) { delete static_cast<Captures *>(p); });
  GstPad *sink = gst_element_get_static_pad(payloader, "sink");
  gst_pad_add_probe(sink, GST_PAD_PROBE_TYPE_BUFFER, take_capture_time, captures, nullptr);
  gst_object_unref(sink);
  GstPad *src = gst_element_get_static_pad(payloader, "src");
  gst_pad_add_probe(src,
                    GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                    send_capture_time, captures, nullptr);
  gst_object_unref(src);
}

}  // namespace

void add_ntp_extension(GstRTSPMedia *media) {
  GstElement *bin = gst_rtsp_media_get_element(media);
  GstIterator *it =
      gst_iterator_filter(gst_bin_iterate_recurse(GST_BIN(bin)), payloads_rtp, nullptr);
  gst_iterator_foreach(
      it, [](const GValue *item, gpointer) { add_to(GST_ELEMENT(g_value_get_object(item))); },
      nullptr);
  gst_iterator_free(it);
  gst_object_unref(bin);
}

}  // namespace velkor::server
