/* SPDX-License-Identifier: LGPL-2.1-or-later */
// User data and the JPEG header: the camera identity from the boot block and
// the release variables file, trigger data on channel 1, and the header of a
// JPEG frame with the user data in its comment segments.
#include <glib/gstdio.h>
#include <gst/velkorlib/gstvelkorlib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "camsim/camsim.h"
#include "common/sample_camera.h"
#include "demo_sections.h"

namespace {

// Reads up to two payload bytes, so the segment passed in must have them. The comment segments
// share marker FE and are told apart by their second payload byte: 0 is the identity, 1 the time,
// and other values count as trigger data.
const char *segment_name(guint8 marker, const guint8 *payload) {
  switch (marker) {
    case 0xE0:
      return "APP0 JFIF";
    case 0xFE:
      return payload[1] == 0 ? "COM identity" : payload[1] == 1 ? "COM time" : "COM trigger data";
    case 0xDB:
      // The first byte of a DQT payload holds the precision in its high half and the table number
      // in its low half, so 0 means an 8-bit table 0.
      return payload[0] == 0 ? "DQT luminance" : "DQT chrominance";
    case 0xC0:
      return "SOF0";
    case 0xC4:
      return "DHT";
    case 0xDA:
      return "SOS";
  }
  return "?";
}

// Walks the marker segments from SOI to SOS.
void print_segments(const guint8 *h, size_t size) {
  std::printf("    %4d  FFD8  SOI\n", 0);
  // Starts behind the two SOI bytes. The condition keeps the marker and the length field inside
  // the buffer before they are read.
  for (size_t at = 2; at + 4 <= size;) {
    guint8 marker = h[at + 1];
    // The length is big-endian and counts its own two bytes but not the marker's two. With FF E0
    // 00 10 at offset 2 it is 16, the printed size is 18 and the next segment starts at 2 + 2 + 16
    // = 20.
    size_t length = static_cast<size_t>(h[at + 2] << 8 | h[at + 3]);
    std::printf("    %4zu  FF%02X  %-17s %3zu bytes\n", at, marker,
                segment_name(marker, h + at + 4), length + 2);
    at += 2 + length;
    // Entropy-coded data follows SOS without a length field, so a further step would no longer
    // land on a marker.
    if (marker == 0xDA) break;
  }
}

}  // namespace

void demo_user_data(const DemoContext &) {
  std::printf("User data and the JPEG header\n");

  // The camera's identity sources, as the simulated platform holds them.
  std::string dir = std::string(g_get_tmp_dir()) + "/velkor-demo-release";
  g_mkdir_with_parents(dir.c_str(), 0700);
  velkor::tools::set_up_sample_camera(dir);

  gchar *trigger = g_strdup("motion in zone A");
  gst_velkor_lib_user_data_set(GST_VELKOR_USER_DATA_TRIGGER, &trigger, 1);
  g_free(trigger);

  GstVelkorTimeVal tv{1500000000, 250000};
  GstVelkorUserData copy;
  gst_velkor_lib_user_data_get(&copy, &tv, 1);
  std::printf("  channel 1 identity: %s\n", demo_hex(copy.identity, sizeof copy.identity).c_str());
  std::printf("  channel 1 time:     %s\n",
              demo_hex(copy.timestamp, sizeof copy.timestamp).c_str());
  std::printf("  channel 1 trigger data: \"%s\"\n", copy.trigger_data);
  gst_velkor_lib_user_data_free(&copy);

  // A JPEG header for the JPEG node's stream configuration, compression 30.
  std::vector<guint8> config(440, 0);
  const guint32 rotation = 0;
  const gint32 width = 1280, height = 720;
  std::memcpy(&config[4], &rotation, 4);
  std::memcpy(&config[16], &width, 4);
  std::memcpy(&config[20], &height, 4);
  std::vector<guint8> frame(912);
  GstVelkorEncodeContext ctx{};
  ctx.write_pos = frame.data();
  ctx.space_left = static_cast<guint32>(frame.size());
  gst_velkor_lib_jpeg_header(&ctx, config.data(), 30, 0, 1, &tv, 1);
  size_t size = static_cast<size_t>(ctx.write_pos - frame.data());
  std::printf("  JPEG header, %dx%d, compression 30: %zu bytes\n", width, height, size);
  print_segments(frame.data(), size);
  std::printf("  luminance reciprocals (2^23 scale): %u %u %u ...\n", ctx.luma_recip[0],
              ctx.luma_recip[1], ctx.luma_recip[2]);
  GstVelkorTimeVal later{1500000001, 0};
  std::printf(
      "  time rewritten in place: %s\n",
      gst_velkor_lib_update_jpeg_timestamp(frame.data(), static_cast<guint>(size), &later, 1)
          ? "yes"
          : "no");

  // The same user data in the other two containers.
  std::vector<guint8> out(600);
  std::printf("  H.264 SEI unit with the full set: %u bytes\n",
              gst_velkor_lib_insert_user_data(out.data(), 1, &tv, GST_VELKOR_CONTAINER_H264, 1));
  std::printf("  MPEG-4 user data with the full set: %u bytes\n",
              gst_velkor_lib_insert_user_data(out.data(), 1, &tv, GST_VELKOR_CONTAINER_MPEG4, 1));

  std::printf(
      "  H.264 QP for compression 0 / 50 / 100: row 0 %u %u %u, row 1 %u %u %u\n",
      gst_velkor_lib_h264_get_qp(0, QP_TABLE_V3), gst_velkor_lib_h264_get_qp(50, QP_TABLE_V3),
      gst_velkor_lib_h264_get_qp(100, QP_TABLE_V3), gst_velkor_lib_h264_get_qp(0, QP_TABLE_V4),
      gst_velkor_lib_h264_get_qp(50, QP_TABLE_V4), gst_velkor_lib_h264_get_qp(100, QP_TABLE_V4));
  std::printf("  compression for QP 30: row 0 %u, row 1 %u\n",
              gst_velkor_lib_h264_get_compression(30, QP_TABLE_V3),
              gst_velkor_lib_h264_get_compression(30, QP_TABLE_V4));

  camsim_redirect_path(velkor::tools::kReleaseVariables, nullptr);
  g_unlink((dir + "/release-variables").c_str());
  g_rmdir(dir.c_str());
}
