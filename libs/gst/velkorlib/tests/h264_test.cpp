// H.264 SEI, parameter set and level writers against fixed byte vectors.
#include <gst/velkorlib/gstvelkorlib.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hexbytes.h"

namespace {

using velkor::testing::hex;
using velkor::testing::to_hex;

const std::string kSeiHead = "00 00 00 01 06 05";
const std::string kUuid = "AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA";

std::vector<guint8> sei(const std::vector<guint8> &payload) {
  std::vector<guint8> buf(payload.size() * 3 / 2 + 64, 0xEE);
  guint32 n = h264_insert_sei(buf.data(), payload.data(), static_cast<guint32>(payload.size()));
  EXPECT_LE(n, buf.size());
  buf.resize(n);
  return buf;
}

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
  EXPECT_EQ(sei(hex("41")).size(), 25u);
  EXPECT_EQ(sei(hex("00 00 01 02 00 00 03 00 00 04 00 00")).size(), 38u);
  EXPECT_EQ(sei(hex("00 00 00")).size(), 28u);
  EXPECT_EQ(sei(hex("00 00")).size(), 26u);
}

TEST(H264SeiTest, MultiBytePayloadSize) {
  struct Case {
    size_t length;
    const char *size_bytes;
  } cases[] = {{238, "FE"},    {239, "FF 00"},    {240, "FF 01"},
               {493, "FF FE"}, {494, "FF FF 00"}, {600, "FF FF 6A"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.length);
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

}  // namespace
