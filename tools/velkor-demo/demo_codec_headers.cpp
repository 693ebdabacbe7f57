/* SPDX-License-Identifier: LGPL-2.1-or-later */
// Codec headers: the H.264 codec data of the camera's stream, as an element
// puts it into its caps, and the MPEG-4 and SEI headers of the same stream.
#include <gst/velkorlib/gstvelkorlib.h>

#include <cstdio>
#include <cstring>

#include "demo_sections.h"

namespace {

// 24 bytes a line, the label on the first.
void print_hex(const char *label, const guint8 *data, gsize size) {
  // The i == 0 test lets empty data still print one line with its label. 31 bytes give a line of
  // 24 and a line of 7.
  for (gsize i = 0; i == 0 || i < size; i += 24)
    std::printf("  %-18s %s\n", i == 0 ? label : "",
                demo_hex(data + i, size - i < 24 ? size - i : 24).c_str());
}

// The stream size the driver reports for the H.264 node of channel 1.
void stream_size(gint *width, gint *height) {
  *width = 1920;
  *height = 1080;
  // 1920x1080 stands when there are no caps, and also for a field that the caps lack, since a
  // failed gst_structure_get_int leaves its output alone.
  GstCaps *caps = gst_velkor_lib_get_default_caps("video/x-h264", 1);
  if (caps == nullptr) return;
  // The structure belongs to the caps, so both fields are read before the unref.
  const GstStructure *s = gst_caps_get_structure(caps, 0);
  gst_structure_get_int(s, "width", width);
  gst_structure_get_int(s, "height", height);
  gst_caps_unref(caps);
}

}  // namespace

// The size read from the caps feeds the level, the H.264 codec data and the MPEG-4 headers alike;
// bit rate and frame rate are fixed here.
void demo_codec_headers(const DemoContext &) {
  gint width, height;
  stream_size(&width, &height);
  gchar *profile = gst_velkor_lib_get_default_h264_profile();
  const guint32 bit_rate = 8000, frame_rate = 30;
  // The size goes in as an area in pixels, 1920 * 1080 = 2073600 for the fallback size.
  const guint32 level = h264_get_level(static_cast<guint32>(width * height), bit_rate, frame_rate);

  std::printf("Codec headers\n");
  std::printf("  H.264 stream: %s profile, %dx%d, %u kbit/s, %u frames/s, driver type %d\n",
              profile, width, height, bit_rate, frame_rate, gst_velkor_lib_get_driver_type());
  std::printf("  level_idc %u (at most %u kbit/s)\n", level,
              h264_level_get_max_bit_rate_limit(level));

  GstVelkorCodecDataRequest request = {};
  request.media_type = "video/x-h264";
  request.width = width;
  request.height = height;
  request.video_standard = 2;
  request.bit_rate = bit_rate;
  request.frame_rate = frame_rate;
  request.profile = profile;
  // On success codec_data is one block with the PPS right behind the SPS, so sps_size is also the
  // offset of the PPS. The block is freed here.
  if (gst_velkor_lib_get_codec_data_extended(&request)) {
    print_hex("SPS", request.codec_data, request.sps_size);
    print_hex("PPS", request.codec_data + request.sps_size, request.pps_size);
    g_free(request.codec_data);
  }
  GValue *value = gst_velkor_lib_get_h264_codec_private(&request);
  if (value != nullptr) {
    GstCaps *caps = gst_caps_new_simple("video/x-h264", "stream-format", G_TYPE_STRING, "avc",
                                        "alignment", G_TYPE_STRING, "au", nullptr);
    // The caps take their own copy of the value, so the original still has to be unset and freed
    // below.
    gst_caps_set_value(caps, "codec_data", value);
    GstMapInfo map;
    if (gst_buffer_map(gst_value_get_buffer(value), &map, GST_MAP_READ)) {
      print_hex("codec_data (avcC)", map.data, map.size);
      gst_buffer_unmap(gst_value_get_buffer(value), &map);
    }
    gchar *text = gst_caps_to_string(caps);
    std::printf("  caps: %s\n", text);
    g_free(text);
    gst_caps_unref(caps);
    g_value_unset(value);
    g_free(value);
  }

  const char text[] = "camera 1";
  guint8 sei[64];
  // strlen leaves out the terminating zero, so 8 bytes of text go in.
  const guint32 sei_size = h264_insert_sei(sei, reinterpret_cast<const guint8 *>(text),
                                           static_cast<guint32>(std::strlen(text)));
  print_hex("SEI user data", sei, sei_size);

  guint8 config[31];
  const gint config_size = mpeg_insert_es_config(config, 0xF5, static_cast<guint32>(width),
                                                 static_cast<guint32>(height));
  std::printf("  MPEG-4 stream: advanced simple profile level 5 (F5), %dx%d\n", width, height);
  print_hex("VOS/VO/VOL", config, static_cast<gsize>(config_size));
  guint8 gov[7];
  // Seconds since midnight: 43200 + 2040 + 56 = 45296.
  const gint32 time_of_day = 12 * 3600 + 34 * 60 + 56;
  print_hex("GOV at 12:34:56", gov, static_cast<gsize>(mpeg_insert_gov_header(gov, time_of_day)));
  // request.profile points to this string, so it is freed only after both codec data calls.
  g_free(profile);
}
