/* SPDX-License-Identifier: LGPL-2.1-or-later */
#include "ntp_extension.h"

#include <gst/rtp/rtp.h>

namespace velkor::server {
namespace {

// Seconds from the NTP era 0 (1900) to the Unix epoch (RFC 5905 6).
constexpr guint64 kNtpToUnixSeconds = 2208988800ULL;

// rtphdrextntp64 writes the buffer's "timestamp/x-ntp" reference (ns since
// 1900), or nothing without one: it gets the capture time that the stamp
// wrote, its first "timestamp/x-unix".
GstPadProbeReturn add_ntp_time(GstPad *, GstPadProbeInfo *info, gpointer) {
  static GstCaps *const unix_caps = gst_caps_new_empty_simple("timestamp/x-unix");
  static GstCaps *const ntp_caps = gst_caps_new_empty_simple("timestamp/x-ntp");
  GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  const GstReferenceTimestampMeta *capture =
      gst_buffer_get_reference_timestamp_meta(buffer, unix_caps);
  if (capture == nullptr || gst_buffer_get_reference_timestamp_meta(buffer, ntp_caps) != nullptr)
    return GST_PAD_PROBE_OK;
  const GstClockTime unix_time = capture->timestamp;
  buffer = gst_buffer_make_writable(buffer);
  gst_buffer_add_reference_timestamp_meta(
      buffer, ntp_caps, unix_time + kNtpToUnixSeconds * GST_SECOND, GST_CLOCK_TIME_NONE);
  GST_PAD_PROBE_INFO_DATA(info) = buffer;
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
  GstPad *sink = gst_element_get_static_pad(payloader, "sink");
  gst_pad_add_probe(sink, GST_PAD_PROBE_TYPE_BUFFER, add_ntp_time, nullptr, nullptr);
  gst_object_unref(sink);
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
