/* SPDX-License-Identifier: LGPL-2.1-or-later */
// The H.264 and MPEG-4 bit writers, on buffers with arbitrary old content.
#include <gtest/gtest.h>

#include <vector>

#include "bitwriter.h"
#include "hexbytes.h"

namespace {

using velkor::testing::hex;
using velkor::testing::to_hex;

// One write: the low n bits of value. n is signed so that a case can pass a negative count to the
// MPEG writer; the H.264 helper casts it to unsigned, so its cases keep n at 0 or more.
struct Field {
  guint32 value;
  gint n;
};

struct BitCase {
  const char *name;
  std::vector<Field> fields;
  const char *expected;
};

// The bytes of a finished H.264 NAL unit, written over old bytes 0xA5.
std::vector<guint8> h264_write(const std::vector<Field> &fields) {
  // Old bits that a writer fails to clear show up in the result, because 0xA5 has ones in both
  // halves.
  std::vector<guint8> buf(16, 0xA5);
  guint32 byte_index = 0, free_bits = 8;
  for (const Field &f : fields)
    velkor::h264_put_bits(f.value, static_cast<guint32>(f.n), buf.data(), &byte_index, &free_bits);
  // The returned length includes a partly filled last byte, whose free bits become 0: 101 and
  // 1100111 give 10111001 11, finished as B9 C0.
  buf.resize(velkor::h264_finish(buf.data(), byte_index, free_bits));
  return buf;
}

TEST(H264BitWriterTest, FieldsAndFinishing) {
  const BitCase cases[] = {
      {"start code and NAL header", {{1, 32}, {0, 1}, {3, 2}, {7, 5}}, "00 00 00 01 67"},
      {"four bits finished", {{0xF, 4}}, "F0"},
      {"3 bits then a field across the byte end", {{0b101, 3}, {0b1100111, 7}}, "B9 C0"},
      {"field split 2 + 1 over a byte end", {{0b101010, 6}, {0b111, 3}}, "AB 80"},
      {"32 bits not byte-aligned", {{0b1, 1}, {0xDEADBEEF, 32}, {0, 7}}, "EF 56 DF 77 80"},
      {"empty fields change nothing", {{0, 0}, {0x5A, 8}, {0, 0}}, "5A"},
      {"exactly one byte needs no finishing", {{0b1, 1}, {0b0000001, 7}}, "81"},
      {"nothing written", {}, ""},
  };
  for (const BitCase &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(to_hex(h264_write(c.fields)), to_hex(hex(c.expected)));
  }
}

TEST(H264BitWriterTest, StateCountsBytesAndFreeBits) {
  guint8 buf[8];
  guint32 byte_index = 0, free_bits = 8;
  // 101 leaves 8 - 3 = 5 bits free. The next five ones complete 10111111, 0xBF, and a full byte
  // moves the index on at once, so free_bits goes back to 8.
  velkor::h264_put_bits(0b101, 3, buf, &byte_index, &free_bits);
  EXPECT_EQ(byte_index, 0u);
  EXPECT_EQ(free_bits, 5u);
  velkor::h264_put_bits(0b11111, 5, buf, &byte_index, &free_bits);
  EXPECT_EQ(byte_index, 1u);
  EXPECT_EQ(free_bits, 8u);
  EXPECT_EQ(buf[0], 0xBF);
}

std::vector<guint8> mpeg_write(const std::vector<Field> &fields, bool stuffing) {
  std::vector<guint8> buf(16, 0xA5);
  velkor::MpegBitWriter w{buf.data(), 128, 0};
  for (const Field &f : fields) velkor::mpeg_put_bits(&w, f.value, f.n);
  // Stuffing is a 0 bit and then ones up to the byte end, so 101 becomes 1010 1111, AF. It has to
  // come before mpeg_length, which would otherwise miss a stuffing byte added at a boundary.
  if (stuffing) velkor::mpeg_put_stuffing(&w);
  buf.resize(velkor::mpeg_length(w));
  return buf;
}

TEST(MpegBitWriterTest, FieldsAndStuffing) {
  struct MpegCase {
    const char *name;
    std::vector<Field> fields;
    bool stuffing;
    const char *expected;
  } cases[] = {
      {"stuffing at a byte boundary", {}, true, "7F"},
      {"stuffing after 7 bits is one 0 bit", {{0x7F, 7}}, true, "FE"},
      {"stuffing after 3 bits", {{0b101, 3}}, true, "AF"},
      {"stuffing after a full byte", {{0x12, 8}}, true, "12 7F"},
      {"start code and a split field",
       {{0x000001B3, 32}, {0b10101, 5}, {0b1100, 4}},
       false,
       "00 00 01 B3 AE 00"},
      {"non-positive counts write nothing", {{0xFF, 0}, {0xFF, -3}, {0x3, 2}}, false, "C0"},
      {"only the low n bits", {{0xFFFFFFF0, 6}}, false, "C0"},
  };
  for (const MpegCase &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(to_hex(mpeg_write(c.fields, c.stuffing)), to_hex(hex(c.expected)));
  }
}

TEST(MpegBitWriterTest, CountsBitsAndKeepsTheCapacity) {
  guint8 buf[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  // The capacity is stated in bits and the array really holds 32, so the 12-bit write below stays
  // inside it.
  velkor::MpegBitWriter w{buf, 8, 0};
  velkor::mpeg_put_bits(&w, 0, 12);  // past the stated capacity: not checked
  EXPECT_EQ(w.bit_position, 12u);
  EXPECT_EQ(w.capacity, 8u);
  // 12 bits round up to 2 bytes.
  EXPECT_EQ(velkor::mpeg_length(w), 2u);
  EXPECT_EQ(buf[0], 0x00);
  EXPECT_EQ(buf[1], 0x00);
  EXPECT_EQ(buf[2], 0xFF);  // a byte is cleared only when its first bit is written
}

}  // namespace
