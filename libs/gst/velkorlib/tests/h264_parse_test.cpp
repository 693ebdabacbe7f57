/* SPDX-License-Identifier: LGPL-2.1-or-later */
// The SPS, PPS and SEI units that the library writes, read back by GStreamer's
// H.264 bitstream parser (an implementation independent of this library).
#define GST_USE_UNSTABLE_API  // the codec parsers' interface may change between releases
#include <gst/codecparsers/gsth264parser.h>
#include <gst/velkorlib/gstvelkorlib.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "velkor_user_data.h"

namespace {

// Pixel shape that a picture size of a video standard must announce.
struct AspectCase {
  // Passed unchanged to h264_insert_sps. The table uses 0 to 6, and the same size can give
  // different shapes: 1440x1080 announces 4:3 samples under 5 but square ones under 2.
  guint32 video_standard;
  gint32 width, height;
  // sar_width and sar_height count only when aspect_ratio_idc is 255, the code for a ratio written
  // out in full. Rows with another code hold 0, and the test doesn't compare them.
  guint32 aspect_ratio_idc, sar_width, sar_height;
};

// Every line of the pixel shape rules, with the sizes around their limits,
// sizes that are and are not multiples of 16, portrait and landscape.
const AspectCase kAspectCases[] = {
    {0, 288, 704, 255, 22, 12},   {0, 576, 720, 255, 11, 12}, {0, 288, 288, 255, 11, 12},
    {0, 1080, 1920, 255, 11, 12}, {0, 704, 288, 255, 12, 22}, {0, 720, 576, 2, 0, 0},
    {0, 768, 576, 2, 0, 0},       {0, 769, 576, 1, 0, 0},     {0, 704, 289, 2, 0, 0},
    {0, 1920, 1080, 1, 0, 0},     {0, 352, 288, 2, 0, 0},     {0, 176, 144, 2, 0, 0},
    {1, 240, 704, 255, 22, 10},   {1, 480, 720, 255, 11, 10}, {1, 1080, 1920, 255, 11, 10},
    {1, 704, 240, 255, 10, 22},   {1, 720, 480, 3, 0, 0},     {1, 721, 480, 1, 0, 0},
    {1, 352, 240, 3, 0, 0},       {1, 1280, 720, 1, 0, 0},    {5, 1440, 1080, 255, 4, 3},
    {5, 1080, 1440, 255, 3, 4},   {5, 1920, 1080, 1, 0, 0},   {5, 1440, 1088, 1, 0, 0},
    {2, 1440, 1080, 1, 0, 0},     {2, 288, 704, 1, 0, 0},     {2, 1920, 1080, 1, 0, 0},
    {3, 1280, 720, 1, 0, 0},      {4, 800, 600, 1, 0, 0},     {6, 720, 576, 1, 0, 0},
    {2, 2592, 1944, 1, 0, 0},     {2, 3840, 2160, 1, 0, 0},   {3, 321, 241, 1, 0, 0},
    {4, 17, 15, 1, 0, 0},         {2, 16, 16, 1, 0, 0},       {2, 1, 1, 1, 0, 0},
    {2, 4096, 4096, 1, 0, 0},     {2, 600, 800, 1, 0, 0},     {1, 1, 2, 255, 11, 10},
};

// video_format and colour_primaries (= matrix_coefficients) of ITU-T H.264
// Tables E-2 and E-3 that each video standard announces.
struct Signal {
  guint8 video_format, colour_primaries;
};
// Driver type 1 is tested first because it overrides the standard: standard 0 with driver type 1
// gives {5, 1}, not {1, 5}. The other driver types in the sweep (0, -1 and 2) have no effect here.
Signal expected_signal(guint32 video_standard, gint32 driver_type) {
  if (driver_type == 1) return {5, 1};
  if (video_standard == 0) return {1, 5};
  if (video_standard == 1) return {2, 6};
  return {5, 1};
}

// Each test gets its own parser. The parser keeps the parameter sets it has read, and a PPS can be
// parsed only after the SPS it refers to, so both must go through the same parser in that order.
class H264ParseTest : public ::testing::Test {
 protected:
  void SetUp() override { parser_ = gst_h264_nal_parser_new(); }
  void TearDown() override { gst_h264_nal_parser_free(parser_); }

  // Finds the next NAL unit of the Annex B bytes from offset.
  GstH264NalUnit next_nal(const std::vector<guint8> &bytes, guint offset) {
    GstH264NalUnit nalu{};
    GstH264ParserResult r =
        gst_h264_parser_identify_nalu(parser_, bytes.data(), offset, bytes.size(), &nalu);
    // NO_NAL_END is the normal result for the last unit in the buffer, as no start code follows
    // it; its size then runs to the end of the bytes. A failure here doesn't stop the test, so
    // callers assert the unit's type before using it.
    EXPECT_TRUE(r == GST_H264_PARSER_OK || r == GST_H264_PARSER_NO_NAL_END) << r;
    return nalu;
  }

  GstH264NalParser *parser_ = nullptr;
};

TEST_F(H264ParseTest, ParameterSetsReadBackOverTheSweep) {
  const gint profiles[] = {0, 1, 2};
  // Indexed by the profile number given to the library, so it must stay in step with profiles: 0
  // is Baseline (66), 1 Main (77) and 2 High (100).
  const guint8 profile_idc[] = {66, 77, 100};
  const guint32 levels[] = {10, 22, 31, 40, 42, 51};
  int checked = 0;
  for (const AspectCase &c : kAspectCases)
    for (gint profile : profiles)
      for (guint32 level : levels)
        for (gint32 driver_type : {0, 1, -1, 2}) {
          SCOPED_TRACE("standard " + std::to_string(c.video_standard) + " " +
                       std::to_string(c.width) + "x" + std::to_string(c.height) + " profile " +
                       std::to_string(profile) + " level " + std::to_string(level) +
                       " driver type " + std::to_string(driver_type));
          // Neither insert call is told the buffer's capacity, so 64 bytes must be enough for both
          // units together.
          std::vector<guint8> bytes(64);
          const gint32 sps_size = h264_insert_sps(bytes.data(), level, c.width, c.height, 0,
                                                  c.video_standard, driver_type, profile);
          ASSERT_GT(sps_size, 0);
          const gint32 pps_size = h264_insert_pps(bytes.data() + sps_size, profile);
          // Cuts off the unused zero bytes, so that the end of the PPS can be compared with
          // bytes.size().
          bytes.resize(static_cast<size_t>(sps_size + pps_size));

          GstH264NalUnit nalu = next_nal(bytes, 0);
          ASSERT_EQ(nalu.type, GST_H264_NAL_SPS);
          EXPECT_EQ(nalu.sc_offset, 0u);
          // The parser finds this end by searching for the next start code, which checks the
          // length returned by h264_insert_sps independently.
          EXPECT_EQ(nalu.offset + nalu.size, static_cast<guint>(sps_size));
          GstH264SPS sps;
          ASSERT_EQ(gst_h264_parser_parse_sps(parser_, &nalu, &sps), GST_H264_PARSER_OK);
          EXPECT_EQ(sps.profile_idc, profile_idc[profile]);
          EXPECT_EQ(sps.level_idc, level);
          EXPECT_EQ(sps.constraint_set0_flag | sps.constraint_set1_flag | sps.constraint_set2_flag |
                        sps.constraint_set3_flag,
                    0);
          EXPECT_EQ(sps.chroma_format_idc, 1);
          EXPECT_EQ(sps.bit_depth_luma_minus8, 0);
          EXPECT_EQ(sps.frame_mbs_only_flag, 1);
          EXPECT_EQ(sps.num_ref_frames, 1u);
          EXPECT_EQ(sps.pic_order_cnt_type, 0);
          // The field stores the logarithm minus 4, so 9 means 13 bits: the picture order count's
          // low part wraps at 8192.
          EXPECT_EQ(sps.log2_max_pic_order_cnt_lsb_minus4, 9);
          // Coded in whole macroblocks, cropped to the picture (to an even
          // size: 4:2:0 crops in pairs of luma samples).
          EXPECT_EQ(sps.width, (c.width + 15) / 16 * 16);
          // A height of 1080 gives 1095 / 16 = 68 macroblocks, thus 1088 coded lines.
          EXPECT_EQ(sps.height, (c.height + 15) / 16 * 16);
          EXPECT_EQ(sps.frame_cropping_flag, c.width % 16 != 0 || c.height % 16 != 0);
          if (sps.frame_cropping_flag) {
            EXPECT_EQ(sps.frame_crop_left_offset, 0u);
            EXPECT_EQ(sps.frame_crop_top_offset, 0u);
            EXPECT_EQ(sps.crop_rect_x, 0);
            EXPECT_EQ(sps.crop_rect_y, 0);
            // An odd size is rounded up, so no picture sample is lost: 321 is coded as 336 and
            // cropped by 7 pairs to 322.
            EXPECT_EQ(sps.crop_rect_width, c.width + c.width % 2);
            EXPECT_EQ(sps.crop_rect_height, c.height + c.height % 2);
          } else {
            EXPECT_EQ(sps.width, c.width);
            EXPECT_EQ(sps.height, c.height);
          }

          ASSERT_EQ(sps.vui_parameters_present_flag, 1);
          const GstH264VUIParams &vui = sps.vui_parameters;
          // Driver type 1 replaces the table's shape with square samples, and also moves the
          // expected chroma position from 0 to 1 further down.
          const bool square = driver_type == 1;
          EXPECT_EQ(vui.aspect_ratio_info_present_flag, 1);
          EXPECT_EQ(vui.aspect_ratio_idc, square ? 1u : c.aspect_ratio_idc);
          if (!square && c.aspect_ratio_idc == 255) {
            EXPECT_EQ(vui.sar_width, c.sar_width);
            EXPECT_EQ(vui.sar_height, c.sar_height);
          }
          const Signal signal = expected_signal(c.video_standard, driver_type);
          EXPECT_EQ(vui.overscan_info_present_flag, 0);
          EXPECT_EQ(vui.video_signal_type_present_flag, 1);
          EXPECT_EQ(vui.video_format, signal.video_format);
          EXPECT_EQ(vui.video_full_range_flag, 1);
          EXPECT_EQ(vui.colour_description_present_flag, 1);
          EXPECT_EQ(vui.colour_primaries, signal.colour_primaries);
          EXPECT_EQ(vui.transfer_characteristics, 1);
          EXPECT_EQ(vui.matrix_coefficients, signal.colour_primaries);
          EXPECT_EQ(vui.chroma_loc_info_present_flag, 1);
          EXPECT_EQ(vui.chroma_sample_loc_type_top_field, square ? 1 : 0);
          EXPECT_EQ(vui.chroma_sample_loc_type_bottom_field, square ? 1 : 0);
          EXPECT_EQ(vui.timing_info_present_flag, 0);
          EXPECT_EQ(vui.nal_hrd_parameters_present_flag, 0);
          EXPECT_EQ(vui.vcl_hrd_parameters_present_flag, 0);
          EXPECT_EQ(vui.pic_struct_present_flag, 0);
          EXPECT_EQ(vui.bitstream_restriction_flag, 1);
          EXPECT_EQ(vui.motion_vectors_over_pic_boundaries_flag, 1);
          // A logarithm in quarter samples: 8 allows about 64 luma samples horizontally, and 7
          // about 32 vertically.
          EXPECT_EQ(vui.log2_max_mv_length_horizontal, 8u);
          EXPECT_EQ(vui.log2_max_mv_length_vertical, 7u);
          EXPECT_EQ(vui.num_reorder_frames, 0u);
          // Must not be below num_ref_frames, which is 1. With no reordered frames, one buffer is
          // enough.
          EXPECT_EQ(vui.max_dec_frame_buffering, 1u);

          nalu = next_nal(bytes, nalu.offset + nalu.size);
          ASSERT_EQ(nalu.type, GST_H264_NAL_PPS);
          EXPECT_EQ(nalu.offset + nalu.size, bytes.size());
          GstH264PPS pps;
          ASSERT_EQ(gst_h264_parser_parse_pps(parser_, &nalu, &pps), GST_H264_PARSER_OK);
          // Baseline doesn't allow CABAC, so only profiles 1 and 2 set the flag; the 8x8 transform
          // needs High.
          EXPECT_EQ(pps.entropy_coding_mode_flag, profile != 0);
          EXPECT_EQ(pps.transform_8x8_mode_flag, profile == 2);
          EXPECT_EQ(pps.num_slice_groups_minus1, 0);
          EXPECT_EQ(pps.pic_init_qp_minus26, 0);
          EXPECT_EQ(pps.deblocking_filter_control_present_flag, 1);
          gst_h264_pps_clear(&pps);
          gst_h264_sps_clear(&sps);
          ++checked;
        }
  // Keeps the test from passing without having checked a single combination.
  EXPECT_GT(checked, 0);
}

// Payloads that need emulation prevention in many places, and sizes around
// the ends of the one-, two- and three-byte payloadSize codes.
std::vector<guint8> payload(size_t size, int pattern) {
  std::vector<guint8> p(size);
  for (size_t i = 0; i < size; ++i) {
    switch (pattern) {
      case 0:  // all zero
        p[i] = 0;
        break;
      case 1:  // 00 00 00, 00 00 01, 00 00 02, 00 00 03, ...
        // Every third byte steps through 0, 1, 2, 3: indexes 2, 5, 8 and 11 get those values, then
        // index 14 starts again at 0.
        p[i] = i % 3 == 2 ? static_cast<guint8>(i / 3 % 4) : 0;
        break;
      case 2:  // zeros with a 04 or FF now and then: no escape needed there
        // Index 4 gets 04 and index 9 gets FF. The four zeros before each still need an escape
        // after the second one.
        p[i] = i % 5 == 4 ? (i % 2 ? 0xFF : 0x04) : 0;
        break;
      default:  // text
        p[i] = static_cast<guint8>('a' + i % 26);
        break;
    }
  }
  return p;
}

TEST_F(H264ParseTest, SeiReadsBackAsUserDataUnregistered) {
  const size_t sizes[] = {1,   2,   3,   4,   238, 239, 240, 253, 254,
                          255, 256, 493, 494, 495, 509, 510, 511, 1000};
  for (size_t size : sizes)
    for (int pattern = 0; pattern < 4; ++pattern) {
      SCOPED_TRACE("payload of " + std::to_string(size) + " bytes, pattern " +
                   std::to_string(pattern));
      const std::vector<guint8> data = payload(size, pattern);
      std::vector<guint8> bytes(size * 3 / 2 + 32);
      const guint32 n = h264_insert_sei(bytes.data(), data.data(), static_cast<guint32>(size));
      ASSERT_LE(n, bytes.size());
      bytes.resize(n);

      // Clause 7.4.1: no 00 00 00, 00 00 01 or 00 00 02 inside the NAL unit.
      for (size_t i = 4; i + 2 < bytes.size(); ++i)
        ASSERT_FALSE(bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] <= 2) << "at " << i;

      GstH264NalUnit nalu = next_nal(bytes, 0);
      ASSERT_EQ(nalu.type, GST_H264_NAL_SEI);
      EXPECT_EQ(nalu.ref_idc, 0);
      EXPECT_EQ(nalu.offset + nalu.size, bytes.size());
      bool ok = false;
      const auto messages = velkor::testing::H264Reader().sei_messages(bytes.data(), n, 0, &ok);
      ASSERT_TRUE(ok);
      ASSERT_EQ(messages.size(), 1u);
      ASSERT_EQ(messages[0].payload_type, guint(GST_H264_SEI_USER_DATA_UNREGISTERED));
      EXPECT_EQ(messages[0].uuid, std::vector<guint8>(16, 0xAA));
      EXPECT_EQ(messages[0].data, data);
    }
}

}  // namespace
