/* SPDX-License-Identifier: LGPL-2.1-or-later */
// The MPEG-4 Visual headers that the library writes, read back by GStreamer's
// MPEG-4 parser (an implementation independent of this library).
#define GST_USE_UNSTABLE_API  // the codec parsers' interface may change between releases
#include <gst/codecparsers/gstmpeg4parser.h>
#include <gst/velkorlib/gstvelkorlib.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "identity_sources.h"
#include "velkor_log_capture.h"

namespace {

using Bytes = std::vector<guint8>;

// The start code packets of the bytes, in order.
std::vector<GstMpeg4Packet> packets(const std::vector<guint8> &bytes) {
  std::vector<GstMpeg4Packet> out;
  guint offset = 0;
  while (offset < bytes.size()) {
    GstMpeg4Packet p{};
    GstMpeg4ParseResult r = gst_mpeg4_parse(&p, FALSE, nullptr, bytes.data(), offset, bytes.size());
    // NO_PACKET_END still delivers a packet: it is the last one, with no start code behind it to
    // end it. Any other failure ends the list, so callers notice it as a missing packet.
    if (r != GST_MPEG4_PARSER_OK && r != GST_MPEG4_PARSER_NO_PACKET_END) break;
    out.push_back(p);
    // The packet's offset counts from the start of the buffer, so offset plus size is where the
    // next start code begins. For an open-ended last packet the sum means nothing, and the next
    // line leaves the loop before it is used.
    offset = p.offset + static_cast<guint>(p.size);
    if (r == GST_MPEG4_PARSER_NO_PACKET_END || p.size == 0) break;
  }
  return out;
}

TEST(Mpeg4ParseTest, ConfigurationReadsBack) {
  // 8191 is the largest value that the 13-bit size fields can hold, and 17x15 shows that sizes are
  // not rounded to whole macroblocks.
  struct Case {
    guint32 profile_and_level, width, height;
  } cases[] = {{0xF5, 1920, 1080}, {0x03, 352, 288},  {0x08, 176, 144}, {0xF5, 1080, 1920},
               {0x01, 640, 480},   {0xF4, 1280, 720}, {0xF3, 720, 576}, {0xF5, 2592, 1944},
               {0xF5, 8191, 8191}, {0x03, 17, 15}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    std::vector<guint8> bytes(31);
    ASSERT_EQ(mpeg_insert_es_config(bytes.data(), c.profile_and_level, c.width, c.height), 31);
    const std::vector<GstMpeg4Packet> ps = packets(bytes);
    // A payload that happened to contain 00 00 01 would raise this count. The third packet, the
    // video object start code, carries no fields and is not parsed further.
    ASSERT_EQ(ps.size(), 4u);
    EXPECT_EQ(ps[0].type, GST_MPEG4_VISUAL_OBJ_SEQ_START);
    EXPECT_EQ(ps[1].type, GST_MPEG4_VISUAL_OBJ);
    EXPECT_EQ(ps[2].type, GST_MPEG4_VIDEO_OBJ_FIRST);
    EXPECT_EQ(ps[3].type, GST_MPEG4_VIDEO_LAYER_FIRST);

    GstMpeg4VisualObjectSequence vos{};
    ASSERT_EQ(gst_mpeg4_parse_visual_object_sequence(&vos, ps[0].data + ps[0].offset, ps[0].size),
              GST_MPEG4_PARSER_OK);
    EXPECT_EQ(vos.profile_and_level_indication, c.profile_and_level);

    // Filled before the layer is parsed, because the layer parser takes the visual object as an
    // input.
    GstMpeg4VisualObject vo{};
    GstMpeg4VideoSignalType signal{};
    ASSERT_EQ(gst_mpeg4_parse_visual_object(&vo, &signal, ps[1].data + ps[1].offset, ps[1].size),
              GST_MPEG4_PARSER_OK);
    EXPECT_EQ(vo.is_identifier, 0);
    EXPECT_EQ(vo.type, GST_MPEG4_VIDEO_ID);
    EXPECT_EQ(signal.type, 1);
    // Format 5 means an unspecified video format, and range 1 means full-range samples.
    EXPECT_EQ(signal.format, 5);
    EXPECT_EQ(signal.range, 1);
    EXPECT_EQ(signal.color_description, 0);

    GstMpeg4VideoObjectLayer vol{};
    ASSERT_EQ(gst_mpeg4_parse_video_object_layer(&vol, &vo, ps[3].data + ps[3].offset, ps[3].size),
              GST_MPEG4_PARSER_OK);
    EXPECT_EQ(vol.width, c.width);
    EXPECT_EQ(vol.height, c.height);
    EXPECT_EQ(vol.video_object_type_indication, 1);  // simple object
    EXPECT_EQ(vol.is_object_layer_identifier, 1);
    EXPECT_EQ(vol.verid, 2);
    EXPECT_EQ(vol.priority, 1);
    EXPECT_EQ(vol.aspect_ratio_info, GST_MPEG4_SQUARE);
    EXPECT_EQ(vol.chroma_format, GST_MPEG4_CHROMA_4_2_0);
    EXPECT_EQ(vol.low_delay, 1);
    EXPECT_EQ(vol.vbv_parameters, 0);
    EXPECT_EQ(vol.shape, GST_MPEG4_RECTANGULAR);
    // Time increments run from 0 to 999 at this resolution, which takes 10 bits; the parser
    // derives that width from the resolution.
    EXPECT_EQ(vol.vop_time_increment_resolution, 1000);
    EXPECT_EQ(vol.vop_time_increment_bits, 10);
    EXPECT_EQ(vol.fixed_vop_rate, 0);
    EXPECT_EQ(vol.interlaced, 0);
    EXPECT_EQ(vol.obmc_disable, 1);
    EXPECT_EQ(vol.sprite_enable, GST_MPEG4_SPRITE_UNUSED);
    EXPECT_EQ(vol.quant_type, 0);
    EXPECT_EQ(vol.quarter_sample, 0);
    EXPECT_EQ(vol.complexity_estimation_disable, 1);
    EXPECT_EQ(vol.resync_marker_disable, 0);
    EXPECT_EQ(vol.data_partitioned, 0);
    EXPECT_EQ(vol.scalability, 0);
  }
}

TEST(Mpeg4ParseTest, GroupOfVopTimeCodeReadsBack) {
  // Two days in steps of 997 s vary hours, minutes and seconds together and cross midnight: 86739
  // s must read back as 00:05:39.
  for (gint32 seconds = 0; seconds < 2 * 86400; seconds += 997) {
    SCOPED_TRACE(seconds);
    std::vector<guint8> bytes(7);
    ASSERT_EQ(mpeg_insert_gov_header(bytes.data(), seconds), 7);
    const std::vector<GstMpeg4Packet> ps = packets(bytes);
    // One packet also proves that the time code's bits form no second start code.
    ASSERT_EQ(ps.size(), 1u);
    ASSERT_EQ(ps[0].type, GST_MPEG4_GROUP_OF_VOP);
    GstMpeg4GroupOfVOP gov{};
    ASSERT_EQ(gst_mpeg4_parse_group_of_vop(&gov, ps[0].data + ps[0].offset, ps[0].size),
              GST_MPEG4_PARSER_OK);
    EXPECT_EQ(gov.hours, seconds / 3600 % 24);
    EXPECT_EQ(gov.minutes, seconds / 60 % 60);
    EXPECT_EQ(gov.seconds, seconds % 60);
    EXPECT_EQ(gov.closed, 1);
    EXPECT_EQ(gov.broken_link, 0);
  }
}

// A channel's user data set for each identity, split start code by start code:
// an identity whose item would hold 00 00 01 is left out, with a warning,
// rather than cut the set at a false start code.
TEST(Mpeg4ParseTest, UserDataSetSplitsOnlyAtItsStartCodes) {
  // The reset comes before ReleaseFile, whose constructor sets up the path redirection that a
  // reset would drop.
  camsim_reset();
  velkor::testing::ReleaseFile file;
  const char *const kWarning =
      "camera identity left out of the MPEG-4 user data: it holds 00 00 01";
  // The identity holds the hardware id, major and minor release, the low byte of the build and the
  // serial number in that order. Release 5.0, build 0 and a serial from 01 therefore give 01 A2 05
  // 00 00 01 23, with a false start code across three fields.
  struct Case {
    const char *what, *serno, *hwid;  // nullptr: not in the boot block
    const char *variables;
    bool identity_kept;
  } cases[] = {
      {"sample camera", "0A1B2C3D4E5F", "1A2", "RELEASE=\"5.51\"\nBUILD=\"300\"\n", true},
      // Zero runs with no 01 behind them are stuffing before the next start code.
      {"no sources", nullptr, nullptr, "", true},
      {"release 0.0, build 0", "0A1B2C3D4E5F", "1A2", "RELEASE=\"0.0\"\nBUILD=\"0\"\n", true},
      {"minor 0, build 0, serial from 01", "0123456789AB", "1A2", "RELEASE=\"5.0\"\nBUILD=\"0\"\n",
       false},
      {"hardware id 0, major 1", "0A1B2C3D4E5F", "0", "RELEASE=\"1.2\"\n", false},
      {"hardware id 1 behind the kind 00", "0A1B2C3D4E5F", "1", "RELEASE=\"5.51\"\n", false},
  };
  const GstVelkorTimeVal tv{0, 0};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the parameters of the case before, so that a nullptr entry really is absent from the
    // boot block.
    bootblock_sim_reset();
    if (c.serno != nullptr) bootblock_sim_set_param("SERNO", c.serno);
    if (c.hwid != nullptr) bootblock_sim_set_param("HWID", c.hwid);
    file.write(c.variables);
    // Drops what the previous case stored for the channel, so each case builds its set from its
    // own sources.
    gst_velkor_lib_user_data_destroy(1);
    gchar *trigger = const_cast<gchar *>("trigger");
    gst_velkor_lib_user_data_set(GST_VELKOR_USER_DATA_TRIGGER, &trigger, 1);

    // The items as the comment header writes them on their own.
    GstVelkorUserData copy;
    // Uses the same time as the insertion below; otherwise the two time items would differ.
    gst_velkor_lib_user_data_get(&copy, &tv, 1);
    std::vector<Bytes> items;
    for (gint kind :
         {GST_VELKOR_USER_DATA_IDENTITY, GST_VELKOR_USER_DATA_TIME, GST_VELKOR_USER_DATA_TRIGGER}) {
      // 255 bytes are room for one item; the resize then trims it to the length that the writer
      // returned.
      Bytes item(255);
      item.resize(gst_velkor_lib_create_comment_header(GST_VELKOR_CONTAINER_MPEG4, kind,
                                                       item.data(), &copy));
      // The order identity, time, trigger is the order in which the set must hold the items, since
      // they are compared by index below.
      if (kind != GST_VELKOR_USER_DATA_IDENTITY || c.identity_kept) items.push_back(item);
    }
    gst_velkor_lib_user_data_free(&copy);

    // Starts capturing only now, so that just the warnings of the insertion are compared and not
    // those of the item writer above.
    velkor::testing::LogCapture log;
    Bytes out(300, 0xEE);
    out.resize(gst_velkor_lib_insert_user_data(out.data(), 1, &tv, GST_VELKOR_CONTAINER_MPEG4, 1));
    EXPECT_EQ(log.messages(GST_LEVEL_WARNING),
              c.identity_kept ? std::vector<std::string>{} : std::vector<std::string>{kWarning});
    const std::vector<GstMpeg4Packet> ps = packets(out);
    // Fails if an identity with a false start code slips in, as the parser would then find an
    // additional packet.
    ASSERT_EQ(ps.size(), items.size());
    size_t length = 0;
    for (size_t i = 0; i < ps.size(); ++i) {
      EXPECT_EQ(ps[i].type, GST_MPEG4_USER_DATA) << i;
      // The packet begins with the start code's last byte, B2; the last one
      // has no end but that of the set.
      const guint8 *packet = ps[i].data + ps[i].offset;
      const size_t size = ps[i].size != G_MAXUINT ? ps[i].size : out.size() - ps[i].offset;
      // Skipping the B2 byte leaves the bare item, since the comment header on its own has no
      // start code.
      EXPECT_EQ(Bytes(packet + 1, packet + size), items[i]) << i;
      // Each item costs 4 bytes more in the set, for 00 00 01 B2. The sum must equal the whole
      // output, so no stray bytes lie between or behind the items.
      length += 4 + items[i].size();
    }
    EXPECT_EQ(out.size(), length);
  }
  gst_velkor_lib_user_data_destroy(1);
}

}  // namespace
