/* SPDX-License-Identifier: LGPL-2.1-or-later */
#include "metadata_pay.h"

#include <gst/rtp/rtp.h>

#include <algorithm>

namespace velkor::server {
namespace {

struct VelkorMetadataPay {
  GstRTPBasePayload parent;
};
struct VelkorMetadataPayClass {
  GstRTPBasePayloadClass parent_class;
};

G_DEFINE_TYPE(VelkorMetadataPay, velkor_metadata_pay, GST_TYPE_RTP_BASE_PAYLOAD)

// Room kept for the header extensions that the base class writes into each
// packet: the one-byte form (RFC 8285 4.2) of an NTP-64 timestamp takes 12.
constexpr guint kExtensionRoom = 16;

gboolean set_caps(GstRTPBasePayload *pay, GstCaps *) {
  gst_rtp_base_payload_set_options(pay, "application", TRUE, kMetadataEncoding, 90000);
  return gst_rtp_base_payload_set_outcaps(pay, nullptr);
}

GstFlowReturn handle_buffer(GstRTPBasePayload *pay, GstBuffer *document) {
  const guint header = gst_rtp_buffer_calc_header_len(0) + kExtensionRoom;
  const guint mtu = GST_RTP_BASE_PAYLOAD_MTU(pay);
  const gsize per_packet = mtu > header + 64 ? mtu - header : 64;
  const gsize size = gst_buffer_get_size(document);
  GstBufferList *list = gst_buffer_list_new_sized(guint(size / per_packet + 1));
  for (gsize offset = 0; offset < size; offset += per_packet) {
    const gsize n = std::min(per_packet, size - offset);
    GstBuffer *packet = gst_rtp_base_payload_allocate_output_buffer(pay, 0, 0, 0);
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    gst_rtp_buffer_map(packet, GST_MAP_WRITE, &rtp);
    gst_rtp_buffer_set_marker(&rtp, offset + n == size);
    gst_rtp_buffer_unmap(&rtp);
    packet = gst_buffer_append(packet,
                               gst_buffer_copy_region(document, GST_BUFFER_COPY_MEMORY, offset, n));
    GST_BUFFER_PTS(packet) = GST_BUFFER_PTS(document);
    gst_buffer_list_add(list, packet);
  }
  gst_buffer_unref(document);
  return gst_rtp_base_payload_push_list(pay, list);
}

void velkor_metadata_pay_class_init(VelkorMetadataPayClass *klass) {
  static GstStaticPadTemplate sink =
      GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS(kMetadataCaps));
  static GstStaticPadTemplate src = GST_STATIC_PAD_TEMPLATE(
      "src", GST_PAD_SRC, GST_PAD_ALWAYS,
      GST_STATIC_CAPS("application/x-rtp, media=(string)application, clock-rate=(int)90000,"
                      " encoding-name=(string)VND.ONVIF.METADATA"));
  GstElementClass *element = GST_ELEMENT_CLASS(klass);
  gst_element_class_add_static_pad_template(element, &sink);
  gst_element_class_add_static_pad_template(element, &src);
  gst_element_class_set_static_metadata(
      element, "RTP metadata document payloader", "Codec/Payloader/Network/RTP",
      "Payloads XML metadata documents, one a frame", "Velkor developers");
  GstRTPBasePayloadClass *base = GST_RTP_BASE_PAYLOAD_CLASS(klass);
  base->set_caps = set_caps;
  base->handle_buffer = handle_buffer;
}

void velkor_metadata_pay_init(VelkorMetadataPay *) {}

}  // namespace

GstElement *metadata_pay_new(const char *name) {
  return GST_ELEMENT(g_object_new(velkor_metadata_pay_get_type(), "name", name, nullptr));
}

}  // namespace velkor::server
