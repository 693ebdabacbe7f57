/* SPDX-License-Identifier: LGPL-2.1-or-later */
// MPEG-4 Visual configuration, group of VOP and marker-protected time headers.
#include <gst/velkorlib/gstvelkorlib.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "hexbytes.h"

namespace {

using velkor::testing::hex;
using velkor::testing::to_hex;

// Compares the MPEG-4 header writers with fixed bytes, one test per writer. Each case fills a
// buffer slightly larger than the header with 0xEE, checks the returned length, which is the same
// for all inputs, and then the first byte behind it to catch an overrun.
TEST(Mpeg4HeaderTest, ConfigurationVectors) {
  struct Case {
    guint32 profile_and_level, width, height;
    const char *expected;
  } cases[] = {
      {0xF5, 1920, 1080,
       "00 00 01 B0 F5 00 00 01 B5 0E CF 00 00 01 00 00 00 01 20 00 C8 8D 88 1F 45 3C 04 87 14 "
       "10 3F"},
      {0x03, 352, 288,
       "00 00 01 B0 03 00 00 01 B5 0E CF 00 00 01 00 00 00 01 20 00 C8 8D 88 1F 45 0B 04 24 14 "
       "10 3F"},
      // Only the low 8 bits of the profile and the low 13 bits of the size count.
      {0x1F5, 1920 + 8192, 1080 + 8192,
       "00 00 01 B0 F5 00 00 01 B5 0E CF 00 00 01 00 00 00 01 20 00 C8 8D 88 1F 45 3C 04 87 14 "
       "10 3F"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.width);
    std::vector<guint8> buf(40, 0xEE);
    EXPECT_EQ(mpeg_insert_es_config(buf.data(), c.profile_and_level, c.width, c.height), 31);
    EXPECT_EQ(to_hex(buf.data(), 31), to_hex(hex(c.expected)));
    EXPECT_EQ(buf[31], 0xEE);
  }
}

TEST(Mpeg4HeaderTest, GroupOfVopVectors) {
  // The 24 bits behind B3 are 5 for hours, 6 for minutes, a marker 1, 6 for seconds, closed 1,
  // broken link 0 and the stuffing 0111. For 12:34:56 that is 01100 100010 1 111000 1 0 0111, or
  // 64 5E 27. Full days drop out, so 86400 equals 0.
  struct Case {
    gint32 seconds;
    const char *expected;
  } cases[] = {
      {0, "00 00 01 B3 00 10 27"},     {3661, "00 00 01 B3 08 30 67"},
      {86399, "00 00 01 B3 BF 7E E7"}, {86400, "00 00 01 B3 00 10 27"},
      {45296, "00 00 01 B3 64 5E 27"},  // 12:34:56
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.seconds);
    std::vector<guint8> buf(8, 0xEE);
    EXPECT_EQ(mpeg_insert_gov_header(buf.data(), c.seconds), 7);
    EXPECT_EQ(to_hex(buf.data(), 7), to_hex(hex(c.expected)));
    EXPECT_EQ(buf[7], 0xEE);
  }
}

// The 88 time bits get a marker 1 after bytes 2, 4, 5, 7, 9 and 10 and end in the bits 01, which
// makes 96 bits. Bytes 03 04 thus move right by one bit behind the first marker and become 81 82.
// Even an all-zero time then has no run of more than 16 zeros, too few for the 23 zeros of a start
// code.
TEST(Mpeg4HeaderTest, MarkerProtectedTime) {
  struct Case {
    const char *block;
    const char *expected;
  } cases[] = {
      {"01 02 03 04 05 06 07 08 09 0A 0B", "01 02 81 82 41 60 C0 F0 80 98 54 2D"},
      {"00 00 00 00 00 00 00 00 00 00 00", "00 00 80 00 40 20 00 10 00 08 04 01"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.block);
    GstVelkorUserData data{};
    const std::vector<guint8> block = hex(c.block);
    // Copies as many bytes as the field holds, so each block in the table must be at least that
    // long.
    std::memcpy(data.timestamp, block.data(), sizeof data.timestamp);
    std::vector<guint8> buf(13, 0xEE);
    EXPECT_EQ(mpeg_create_header_timestamp(buf.data(), &data), 12);
    EXPECT_EQ(to_hex(buf.data(), 12), to_hex(hex(c.expected)));
    EXPECT_EQ(buf[12], 0xEE);
  }
}

}  // namespace
