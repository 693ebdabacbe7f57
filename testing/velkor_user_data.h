/* SPDX-License-Identifier: LGPL-2.1-or-later */
// The user data that the library writes into coded streams, read back with
// GStreamer's parsers: H.264 user data unregistered SEI messages (ITU-T H.264
// D.1.6) whose UUID is sixteen AA bytes, and MPEG-4 user data (ISO/IEC
// 14496-2 6.2.2.1, start code 00 00 01 B2) of the items that begin 0A.
// Programs that include it link gstreamer-codecparsers-1.0.
#pragma once

#ifndef GST_USE_UNSTABLE_API
#define GST_USE_UNSTABLE_API  // the codec parsers' interface may change between releases
#endif
#include <gst/codecparsers/gsth264parser.h>
#include <gst/codecparsers/gstmpeg4parser.h>

#include <algorithm>
#include <vector>

namespace velkor::testing {

using Bytes = std::vector<guint8>;

struct SeiMessage {
  guint payload_type;
  Bytes uuid, data;  // of a user data unregistered message; else empty
  size_t nal_end;    // offset just past the NAL unit that holds it
};

// Keeps one H.264 parser across access units, so that the SPS of a key frame
// is known when later SEI messages refer to it.
class H264Reader {
 public:
  H264Reader() : parser_(gst_h264_nal_parser_new()) {}
  ~H264Reader() { gst_h264_nal_parser_free(parser_); }
  H264Reader(const H264Reader &) = delete;
  H264Reader &operator=(const H264Reader &) = delete;

  // The SEI messages of data: a byte stream with start codes when
  // nal_length_size is 0, else avc NAL units behind lengths of that size.
  // The parser undoes the emulation prevention.  ok is cleared when an SEI
  // unit does not parse.
  std::vector<SeiMessage> sei_messages(const guint8 *data, size_t size, guint nal_length_size = 0,
                                       bool *ok = nullptr) {
    std::vector<SeiMessage> found;
    if (ok != nullptr) *ok = true;
    GstH264NalUnit nalu;
    guint offset = 0;
    for (;;) {
      const GstH264ParserResult res =
          nal_length_size == 0 ? gst_h264_parser_identify_nalu(parser_, data, offset, size, &nalu)
                               : gst_h264_parser_identify_nalu_avc(parser_, data, offset, size,
                                                                   nal_length_size, &nalu);
      if (res != GST_H264_PARSER_OK && res != GST_H264_PARSER_NO_NAL_END) break;
      offset = nalu.offset + nalu.size;
      if (nalu.type == GST_H264_NAL_SPS) {
        GstH264SPS sps;
        gst_h264_parser_parse_sps(parser_, &nalu, &sps);
        gst_h264_sps_clear(&sps);
      } else if (nalu.type == GST_H264_NAL_SEI) {
        GArray *messages = nullptr;
        if (gst_h264_parser_parse_sei(parser_, &nalu, &messages) != GST_H264_PARSER_OK &&
            ok != nullptr)
          *ok = false;
        for (guint i = 0; messages != nullptr && i < messages->len; i++) {
          const GstH264SEIMessage &m = g_array_index(messages, GstH264SEIMessage, i);
          SeiMessage out{guint(m.payloadType), {}, {}, offset};
          if (m.payloadType == GST_H264_SEI_USER_DATA_UNREGISTERED) {
            const GstH264UserDataUnregistered &u = m.payload.user_data_unregistered;
            out.uuid.assign(u.uuid, u.uuid + 16);
            out.data.assign(u.data, u.data + u.size);
          }
          found.push_back(std::move(out));
        }
        if (messages != nullptr) g_array_unref(messages);
      }
      if (res == GST_H264_PARSER_NO_NAL_END) break;
    }
    return found;
  }

  // The payloads of the library's user data messages in an access unit.
  std::vector<Bytes> user_data(const Bytes &au, guint nal_length_size = 0, bool *ok = nullptr) {
    std::vector<Bytes> found;
    for (SeiMessage &m : sei_messages(au.data(), au.size(), nal_length_size, ok))
      if (m.payload_type == GST_H264_SEI_USER_DATA_UNREGISTERED && m.uuid == Bytes(16, 0xAA))
        found.push_back(std::move(m.data));
    return found;
  }

 private:
  GstH264NalParser *parser_;
};

// The library's user data items of an MPEG-4 frame, each from its 0A to the
// next start code.  before_vop tells whether all of them come before the
// first video object plane.
inline std::vector<Bytes> mpeg4_user_data(const Bytes &frame, bool *before_vop = nullptr) {
  std::vector<Bytes> found;
  GstMpeg4Packet packet;
  guint offset = 0;
  bool vop_seen = false, before = true;
  // ERROR (a start code too near the end) leaves packet as it was: stop there
  // as at NO_PACKET; a packet without an end is the last.
  for (GstMpeg4ParseResult r = GST_MPEG4_PARSER_OK; r == GST_MPEG4_PARSER_OK;) {
    r = gst_mpeg4_parse(&packet, FALSE, nullptr, frame.data(), offset, frame.size());
    if (r != GST_MPEG4_PARSER_OK && r != GST_MPEG4_PARSER_NO_PACKET_END) break;
    if (packet.type == GST_MPEG4_VIDEO_OBJ_PLANE) vop_seen = true;
    if (packet.type == GST_MPEG4_USER_DATA && packet.offset + 1 < frame.size() &&
        frame[packet.offset + 1] == 0x0A) {
      // The last packet has no end: its size is then G_MAXUINT.
      const gsize end =
          packet.size >= frame.size() - packet.offset ? frame.size() : packet.offset + packet.size;
      found.emplace_back(frame.begin() + packet.offset + 1, frame.begin() + end);
      if (vop_seen) before = false;
    }
    offset = packet.offset + 1;
  }
  if (before_vop != nullptr) *before_vop = before;
  return found;
}

}  // namespace velkor::testing
