/* SPDX-License-Identifier: LGPL-2.1-or-later */
// H.264 SEI, parameter set and level writers against fixed byte vectors.
#include <gst/velkorlib/gstvelkorlib.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hexbytes.h"

namespace {

using velkor::testing::hex;
using velkor::testing::to_hex;

// Drives the H.264 header writers and compares what they write, byte by byte, with vectors worked
// out from the bit syntax. The helpers sei() and sps() fill a buffer with 0xEE, call the writer
// and cut the buffer to the returned length, so a case only compares byte strings. The PPS and
// longest-SPS tests call their writers directly and check the first byte behind the output for an
// overrun. The level tests are plain table lookups without a buffer.
const std::string kSeiHead = "00 00 00 01 06 05";
const std::string kUuid = "AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA";

// Escaping adds at most one 03 for every two payload bytes, hence the factor 3/2; the extra 64
// bytes hold the start code, the size bytes, the UUID and the trailing 80.
std::vector<guint8> sei(const std::vector<guint8> &payload) {
  std::vector<guint8> buf(payload.size() * 3 / 2 + 64, 0xEE);
  guint32 n = h264_insert_sei(buf.data(), payload.data(), static_cast<guint32>(payload.size()));
  EXPECT_LE(n, buf.size());
  buf.resize(n);
  return buf;
}

// A 03 goes in when two zeros are followed by a byte of 03 or less, and the zero count starts
// again after it: six zeros become 00 00 03 00 00 03 00 00. A 04 needs no escape, nor do two zeros
// before the closing 80. The size byte counts the UUID and the unescaped payload: 12 bytes give 16
// + 12 = 1C although 14 are written.
TEST(H264SeiTest, EmulationPreventionVectors) {
  struct Case {
    const char *payload;
    std::string expected;
  } cases[] = {
      {"41", kSeiHead + " 11 " + kUuid + " 41 80"},
      {"00 00 01 02 00 00 03 00 00 04 00 00",
       kSeiHead + " 1C " + kUuid + " 00 00 03 01 02 00 00 03 03 00 00 04 00 00 80"},
      {"00 00 00", kSeiHead + " 13 " + kUuid + " 00 00 03 00 80"},
      {"00 00", kSeiHead + " 12 " + kUuid + " 00 00 80"},
      {"00 00 00 00 00 00", kSeiHead + " 16 " + kUuid + " 00 00 03 00 00 03 00 00 80"},
      {"00 00 04 00 00 FF", kSeiHead + " 16 " + kUuid + " 00 00 04 00 00 FF 80"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.payload);
    EXPECT_EQ(to_hex(sei(hex(c.payload))), to_hex(hex(c.expected)));
  }
  // Start code and types 6, size 1, UUID 16, payload 1 and trailing byte 1 make 25; the 12-byte
  // payload gains two escapes and reaches 38.
  EXPECT_EQ(sei(hex("41")).size(), 25u);
  EXPECT_EQ(sei(hex("00 00 01 02 00 00 03 00 00 04 00 00")).size(), 38u);
  EXPECT_EQ(sei(hex("00 00 00")).size(), 28u);
  EXPECT_EQ(sei(hex("00 00")).size(), 26u);
}

// The SEI size is coded as one FF for each full 255 and then the remainder, which is written even
// when it is 0. The UUID counts too: 239 + 16 = 255 gives FF 00, and 600 + 16 = 616 = 2 * 255 +
// 106 gives FF FF 6A.
TEST(H264SeiTest, MultiBytePayloadSize) {
  struct Case {
    size_t length;
    const char *size_bytes;
  } cases[] = {{238, "FE"},    {239, "FF 00"},    {240, "FF 01"},
               {493, "FF FE"}, {494, "FF FF 00"}, {600, "FF FF 6A"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.length);
    // A payload of 0x11 holds no zeros, so no escape is inserted and the total length is an exact
    // sum.
    const std::vector<guint8> payload(c.length, 0x11);
    const std::vector<guint8> out = sei(payload);
    const std::vector<guint8> size = hex(c.size_bytes);
    ASSERT_EQ(out.size(), 6 + size.size() + 16 + c.length + 1);
    EXPECT_EQ(to_hex(out.data() + 6, size.size()), c.size_bytes);
    EXPECT_EQ(out[6 + size.size()], 0xAA);
    EXPECT_EQ(out[6 + size.size() + 16], 0x11);
    EXPECT_EQ(out.back(), 0x80);
  }
}

TEST(H264SeiTest, EmptyPayloadWritesNothing) {
  guint8 buf[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
  const guint8 payload[1] = {0x41};
  EXPECT_EQ(h264_insert_sei(buf, payload, 0), 0u);
  for (guint8 b : buf) EXPECT_EQ(b, 0xEE);
}

struct SpsCase {
  gint profile;
  guint32 level;
  gint32 width, height;
  guint32 video_standard;
  gint32 driver_type;
  const char *expected;
};

// Checks that the bytes behind the returned length are still 0xEE, so a return of 0 also proves
// that the writer left the whole buffer alone. The bound of 29 covers the ordinary picture sizes
// used through this helper.
std::vector<guint8> sps(gint profile, guint32 level, gint32 width, gint32 height,
                        guint32 video_standard, gint32 driver_type, gint rotation = 0) {
  std::vector<guint8> buf(64, 0xEE);
  gint32 n = h264_insert_sps(buf.data(), level, width, height, rotation, video_standard,
                             driver_type, profile);
  EXPECT_GE(n, 0);
  EXPECT_LE(n, 29);
  for (size_t i = static_cast<size_t>(n); i < buf.size(); ++i) EXPECT_EQ(buf[i], 0xEE);
  buf.resize(static_cast<size_t>(n));
  return buf;
}

TEST(H264SpsTest, Vectors) {
  // Profiles 0, 1 and 2 appear as profile_idc 42, 4D and 64, followed by the level in hexadecimal
  // (40 is 28). 1080 lines take 68 macroblock rows, 1088 lines, so the SPS crops 4 units of two
  // lines at the bottom. The 1440x1080 case carries the extended SAR 4:3, which stretches its
  // width to 1920.
  const SpsCase cases[] = {
      {0, 40, 1920, 1080, 0, 0,
       "00 00 00 01 67 42 00 28 E2 90 0F 00 44 FC B8 0A 70 50 10 5E 1E 24 45 40"},
      {2, 41, 1280, 720, 2, 1,
       "00 00 00 01 67 64 00 29 AC C5 20 14 01 6E C0 5B 80 80 80 D2 0F 12 22 A0"},
      {1, 30, 720, 576, 0, 0, "00 00 00 01 67 4D 00 1E E2 90 16 82 4D 81 27 05 01 05 E1 E2 44 54"},
      {0, 40, 1440, 1080, 5, 0,
       "00 00 00 01 67 42 00 28 E2 90 0B 40 44 FC BF F8 00 20 00 1B 70 10 10 1E 1E 24 45 40"},
  };
  for (const SpsCase &c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(to_hex(sps(c.profile, c.level, c.width, c.height, c.video_standard, c.driver_type)),
              to_hex(hex(c.expected)));
  }
  // Portrait 525-line video: SAR 11:10 (ff 00 0b 00 0a after the VUI flag).
  const std::vector<guint8> portrait = sps(0, 30, 1080, 1920, 1, 0);
  EXPECT_EQ(portrait.size(), 28u);
}

// The picture size is coded as passed in; a caller that wants a rotated stream has to swap width
// and height itself.
TEST(H264SpsTest, RotationHasNoEffect) {
  const std::vector<guint8> plain = sps(2, 41, 1280, 720, 0, 0, 0);
  for (gint rotation : {90, 180, 270, -1}) EXPECT_EQ(sps(2, 41, 1280, 720, 0, 0, rotation), plain);
}

// No SPS exists for an unknown profile or an empty picture: nothing written.
TEST(H264SpsTest, UndefinedInputsWriteNothing) {
  struct Case {
    gint profile;
    gint32 width, height;
  } cases[] = {{-1, 1920, 1080}, {3, 1920, 1080}, {0, 0, 1080},       {0, 1920, 0},
               {1, -16, 1080},   {2, 1920, -1},   {0, G_MININT32, 16}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.profile) + " " + std::to_string(c.width) + "x" +
                 std::to_string(c.height));
    EXPECT_TRUE(sps(c.profile, 40, c.width, c.height, 0, 0).empty());
  }
}

// The codec data block sizes itself for the longest SPS: high profile,
// 27-bit macroblock counts, the largest cropping and an extended SAR.
TEST(H264SpsTest, LongestSpsOfAnyPictureSize) {
  std::vector<guint8> buf(64, 0xEE);
  // 2147483633 is 15 short of 2^31, so each side rounds up to 2^27 macroblocks with 15 pixels
  // over. The call bypasses sps(), whose bound of 29 bytes this result exceeds.
  EXPECT_EQ(h264_insert_sps(buf.data(), 51, G_MAXINT32 - 14, G_MAXINT32 - 14, 0, 0, 0, 2), 40);
  EXPECT_EQ(buf[40], 0xEE);
}

// CE becomes EE when the entropy coding flag is set, that is CABAC for profiles 1 and 2. Profile 2
// also appends the 8x8 transform flag, no scaling matrix and a zero second chroma offset before
// the stop bit, turning 80 into B0. Unlike the SPS, an unknown profile still gets a PPS, the same
// as profile 0.
TEST(H264PpsTest, Vectors) {
  const std::pair<gint, const char *> cases[] = {
      {0, "00 00 00 01 68 CE 3C 80"}, {1, "00 00 00 01 68 EE 3C 80"},
      {2, "00 00 00 01 68 EE 3C B0"}, {-1, "00 00 00 01 68 CE 3C 80"},
      {3, "00 00 00 01 68 CE 3C 80"},
  };
  for (auto [profile, expected] : cases) {
    SCOPED_TRACE(profile);
    std::vector<guint8> buf(12, 0xEE);
    ASSERT_EQ(h264_insert_pps(buf.data(), profile), 8);
    EXPECT_EQ(to_hex(buf.data(), 8), to_hex(hex(expected)));
    EXPECT_EQ(buf[8], 0xEE);
  }
}

// Picture size, macroblock rate and bit rate must all fit. 176x144 is 99 macroblocks, and at 15/s
// and 64 kbit/s it just meets level 10; one more kbit/s or frame per second moves it to 11. A bit
// rate of 0 yields at least level 41, even for 640x480. Streams beyond every limit, such as
// 3840x2160 at 60/s, get 51.
TEST(H264LevelTest, LowestLevelThatAdmitsTheStream) {
  struct Case {
    guint32 width, height, bit_rate, frame_rate, level;
  } cases[] = {
      {1920, 1080, 8000, 30, 40},
      {1920, 1080, 0, 30, 41},
      {1920, 1080, 8000, 60, 42},
      {1280, 720, 4000, 30, 31},
      {640, 480, 2000, 30, 30},
      {640, 480, 0, 30, 41},
      {176, 144, 64, 15, 10},
      {176, 144, 65, 15, 11},
      {176, 144, 64, 16, 11},
      {352, 288, 768, 30, 13},
      {352, 288, 769, 30, 20},
      {3840, 2160, 0, 30, 51},
      {3840, 2160, 0, 60, 51},
      {2560, 1600, 100000, 30, 50},
      {1920, 1080, 300000, 1, 51},
      // Pixels are not rounded up to whole macroblocks: 722 x 574 counts as 1618
      // macroblocks, not 46 x 36 = 1656 (more than level 3 allows).
      {722, 574, 2000, 25, 30},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " " +
                 std::to_string(c.bit_rate) + " kbit/s " + std::to_string(c.frame_rate) + "/s");
    EXPECT_EQ(h264_get_level(c.width * c.height, c.bit_rate, c.frame_rate), c.level);
  }
}

TEST(H264LevelTest, MaxBitRateOfEveryLevel) {
  // ITU-T H.264 Table A-1, MaxBR in kbit/s.
  const std::pair<guint32, guint32> cases[] = {
      {10, 64},    {11, 192},   {12, 384},   {13, 768},       {20, 2000},
      {21, 4000},  {22, 4000},  {30, 10000}, {31, 14000},     {32, 20000},
      {40, 20000}, {41, 50000}, {42, 50000}, {50, 135000},    {51, 240000},
      {9, 50000},  {52, 50000}, {0, 50000},  {0x133, 240000}, {0x10A, 64},
  };
  // Only the low byte of the level counts: 0x133 reads as 0x33, level 51. A level outside the
  // table gets 50000, the limit of level 41.
  for (auto [level, max_br] : cases)
    EXPECT_EQ(h264_level_get_max_bit_rate_limit(level), max_br) << level;
}

}  // namespace
