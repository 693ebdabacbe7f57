/* SPDX-License-Identifier: LGPL-2.1-or-later */
// The JPEG header, read back by libjpeg, and the H.264 QP tables and NAL headers.
#include <gst/velkorlib/gstvelkorlib.h>
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "bootblock/bootblock.h"
#include "identity_sources.h"
#include "velkor_log_capture.h"
#include "velkor_precondition_capture.h"

namespace {

using velkor::testing::LogCapture;
using velkor::testing::ReleaseFile;
using Bytes = std::vector<guint8>;

// The longest header expected here: the 657 bytes without trigger text, less their 34 bytes of
// user data, plus the 289 bytes the tests reserve for user data (657 - 34 + 289 = 912).
constexpr size_t kMaxHeader = 912;
constexpr GstVelkorTimeVal kTime{0x59682F00, 999999};
// The scan header that ends every header; the scan data follows it directly.
const Bytes kScanHeader = {0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00,
                           0x02, 0x11, 0x03, 0x11, 0x00, 0x3F, 0x00};

// The driver's stream configuration record: rotation at 4, width at 16, height at 20.
Bytes stream_config(guint32 rotation, gint32 width, gint32 height) {
  // The filler is not zero, so a width, height or rotation read from a wrong offset comes out as
  // 0x5A5A5A5A and spoils the expected bytes.
  Bytes config(440, 0x5A);
  std::memcpy(&config[4], &rotation, 4);
  std::memcpy(&config[16], &width, 4);
  std::memcpy(&config[20], &height, 4);
  return config;
}

// ctx.write_pos points into buffer, so it means something only while the buffer of this object
// lives.
struct Written {
  Bytes header;
  GstVelkorEncodeContext ctx;
  Bytes buffer;  // the whole output buffer, guard bytes included
};

// Runs the header writer once on a fresh context and takes the header's length from how far
// write_pos moved. Channel 1 is the default because the fixture clears the user data of that
// channel.
Written write_header(const Bytes &config, gint32 compression, gint aspect_code = 7,
                     gint square_pixels = 1, gint32 channel = 1) {
  Written w;
  w.buffer.assign(kMaxHeader + 64, 0xEE);
  // The context starts as a pattern rather than zeros, so that a field expected to be 0, such as
  // clear_word, passes only if the writer sets it.
  std::memset(&w.ctx, 0xA5, sizeof w.ctx);
  w.ctx.write_pos = w.buffer.data();
  // This is only a number to subtract from, larger than the real buffer; the tests look at how
  // much the writer takes off it.
  w.ctx.space_left = 100000;
  gst_velkor_lib_jpeg_header(&w.ctx, config.data(), compression, aspect_code, square_pixels, &kTime,
                             channel);
  w.header.assign(w.buffer.data(), w.ctx.write_pos);
  return w;
}

// JPEG stores its 16-bit numbers high byte first: 0x04 0x38 gives 1080. The caller must make sure
// that at + 1 is inside the vector.
guint read_u16(const Bytes &b, size_t at) {
  return static_cast<guint>(b[at] << 8 | b[at + 1]);
}

// Trigger text set for channel 1 stays in the library between calls, so the fixture destroys that
// user data both before and after a test. Otherwise one test's text would lengthen the next test's
// header.
class JpegHeaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    camsim_reset();
    velkor::testing::use_sample_identity(file);
    gst_velkor_lib_user_data_destroy(1);
  }
  void TearDown() override { gst_velkor_lib_user_data_destroy(1); }

  static void set_trigger(const char *text) {
    gchar *t = const_cast<gchar *>(text);
    gst_velkor_lib_user_data_set(GST_VELKOR_USER_DATA_TRIGGER, &t, 1);
  }

  ReleaseFile file;
};

// The offsets follow from the parts: 20 bytes up to the end of the JFIF segment, 34 of user data,
// two DQT segments of 69 each (marker 2, length 2, table id 1, values 64) and 465 from
// jpeg_header2, which makes 657.
TEST_F(JpegHeaderTest, LayoutWithoutTriggerData) {
  Written w = write_header(stream_config(0, 1920, 1080), 50);
  const Bytes &h = w.header;
  ASSERT_EQ(h.size(), 657u);
  // The writer takes two bytes more off space_left than it writes: 659 for 657 here, 914 for 912
  // with the long trigger text.
  EXPECT_EQ(w.ctx.space_left, 100000u - 659u);
  EXPECT_EQ(w.ctx.clear_word, 0u);
  EXPECT_EQ(w.ctx.quality_index, 50u);
  EXPECT_EQ(w.buffer[657], 0xEE) << "written past the header";

  // Start of image and JFIF segment, square pixels.
  EXPECT_EQ(Bytes(h.begin(), h.begin() + 20), Bytes(jpeg_header1, jpeg_header1 + 20));
  // The user data of channel 1, as the insertion writes it.
  Bytes items(289);
  // The insertion is called on its own with the same time and channel, so the header is compared
  // with the library's own items and not with bytes typed in here.
  ASSERT_EQ(gst_velkor_lib_insert_user_data(items.data(), 1, &kTime, 0, 1), 34u);
  EXPECT_EQ(Bytes(h.begin() + 20, h.begin() + 54), Bytes(items.begin(), items.begin() + 34));
  // Two DQT segments, then the frame header with 1080 x 1920 and the rest of jpeg_header2.
  EXPECT_EQ(Bytes(h.begin() + 54, h.begin() + 59), (Bytes{0xFF, 0xDB, 0x00, 0x43, 0x00}));
  // The second table starts 69 bytes after the first, at 54 + 69 = 123. Its length field 0x43 is
  // 67: the field itself, the id and 64 values.
  EXPECT_EQ(Bytes(h.begin() + 123, h.begin() + 128), (Bytes{0xFF, 0xDB, 0x00, 0x43, 0x01}));
  EXPECT_EQ(read_u16(h, 197), 1080u);
  EXPECT_EQ(read_u16(h, 199), 1920u);
  Bytes tail(h.begin() + 192, h.end());
  Bytes template_tail(jpeg_header2, jpeg_header2 + 465);
  // The four size bytes are the only ones that may differ from the template. They are checked
  // above, then copied across so that the remaining 461 bytes can be compared in one go.
  std::copy(tail.begin() + 5, tail.begin() + 9, template_tail.begin() + 5);
  EXPECT_EQ(tail, template_tail);
  // The shared template must still hold its own 480 x 640 afterwards; a writer that patched the
  // size into jpeg_header2 itself would fail here.
  EXPECT_EQ(read_u16(Bytes(jpeg_header2, jpeg_header2 + 9), 5), 480u);
  EXPECT_EQ(read_u16(Bytes(jpeg_header2, jpeg_header2 + 9), 7), 640u);
  EXPECT_EQ(Bytes(h.end() - 14, h.end()), kScanHeader);
}

// A text of 300 characters does not fit in full. The user data stops at 289 bytes, so the header
// ends at kMaxHeader, with the scan header still in its last 14 bytes.
TEST_F(JpegHeaderTest, TriggerDataLengthensTheHeader) {
  set_trigger(std::string(300, 'z').c_str());
  LogCapture log;
  Written w = write_header(stream_config(0, 640, 480), 30);
  EXPECT_EQ(w.header.size(), kMaxHeader);
  EXPECT_EQ(w.ctx.space_left, 100000u - 914u);
  EXPECT_EQ(Bytes(w.header.end() - 14, w.header.end()), kScanHeader);
  // Setting the trigger again replaces the long text: the header falls from 912 to 663 bytes, six
  // more than with no trigger set at all.
  set_trigger("");
  EXPECT_EQ(write_header(stream_config(0, 640, 480), 30).header.size(), 663u);
}

// An out-of-range compression must give the same output as the nearest end of the range. Each case
// is therefore written twice, once with the raw value and once with the clamped one, and the two
// results are compared.
TEST_F(JpegHeaderTest, CompressionIsClampedTo2To99) {
  const Bytes config = stream_config(0, 320, 240);
  const struct {
    gint32 compression, q;
  } cases[] = {{-5, 2},  {0, 2},    {1, 2},     {2, 2},          {50, 50},
               {99, 99}, {100, 99}, {1000, 99}, {G_MININT32, 2}, {G_MAXINT32, 99}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.compression);
    Written w = write_header(config, c.compression);
    Written ref = write_header(config, c.q);
    EXPECT_EQ(w.ctx.quality_index, static_cast<guint32>(c.q));
    EXPECT_EQ(w.header, ref.header);
    // The reciprocal tables live in the context and not in the header bytes, so they need a
    // comparison of their own.
    EXPECT_EQ(0, std::memcmp(w.ctx.luma_recip, ref.ctx.luma_recip, sizeof w.ctx.luma_recip));
    EXPECT_EQ(0, std::memcmp(w.ctx.chroma_recip, ref.ctx.chroma_recip, sizeof w.ctx.chroma_recip));
  }
  // The ends of the scale: every value 255 at 99, values 1 to 5 at 2.
  Bytes worst = write_header(config, 99).header;
  // Compression 99 is libjpeg quality 1, a scale of 5000 percent. Even the smallest luma base
  // value, 10, becomes 500 and is cut to 255, the most a one-byte table entry holds.
  EXPECT_EQ(Bytes(worst.begin() + 59, worst.begin() + 123), Bytes(64, 255));
  Bytes best = write_header(config, 2).header;
  // Compression 2 is quality 98, a scale of 4 percent. The largest base value gives (121 * 4 + 50)
  // / 100 = 5, and the smallest would give 0 but is raised to 1, as a divisor must not be 0.
  auto [lo, hi] = std::minmax_element(best.begin() + 59, best.begin() + 123);
  EXPECT_EQ(*lo, 1);
  EXPECT_EQ(*hi, 5);
}

TEST_F(JpegHeaderTest, QuantisationAt50IsTheAnnexKTables) {
  // T.81 Tables K.1 and K.2 in zigzag order.
  const Bytes luma = {16, 11, 12,  14,  12,  10, 16, 14,  13,  14,  18,  17,  16, 19,  24,  40,
                      26, 24, 22,  22,  24,  49, 35, 37,  29,  40,  58,  51,  61, 60,  57,  51,
                      56, 55, 64,  72,  92,  78, 64, 68,  87,  69,  55,  56,  80, 109, 81,  87,
                      95, 98, 103, 104, 103, 62, 77, 113, 121, 112, 100, 120, 92, 101, 103, 99};
  // Only the first 14 zigzag places of the chroma table differ from 99, so the rest comes from the
  // fill.
  Bytes chroma(64, 99);
  const guint8 chroma_head[] = {17, 18, 18, 24, 21, 24, 47, 26, 26, 47, 99, 66, 56, 66};
  std::copy(std::begin(chroma_head), std::end(chroma_head), chroma.begin());
  Bytes h = write_header(stream_config(0, 320, 240), 50).header;
  EXPECT_EQ(Bytes(h.begin() + 59, h.begin() + 123), luma);
  EXPECT_EQ(Bytes(h.begin() + 128, h.begin() + 192), chroma);
}

// The expected numbers fit 2^20 / (8 * Q) at place 0, with the fraction dropped: Q is 16 for luma
// at compression 50, so 2^20 / 128 = 8192.
TEST_F(JpegHeaderTest, Reciprocals) {
  const Bytes config = stream_config(0, 320, 240);
  GstVelkorEncodeContext at50 = write_header(config, 50).ctx;
  EXPECT_EQ(at50.luma_recip[0], 8192u);
  // Away from place 0 a DCT scale factor joins the divisor. Place 1 has Q 11 and 2^20 / (8 * 11 *
  // 1.38704) = 8590.7; place 4 has Q 12 and the factor squared, giving 5677.4. Both lose their
  // fraction, and the Q values show that the places run in zigzag order.
  EXPECT_EQ(at50.luma_recip[1], 8590u);
  EXPECT_EQ(at50.luma_recip[4], 5677u);
  // chroma z = 0: Q 17.
  EXPECT_EQ(at50.chroma_recip[0], static_cast<guint32>(0.125f / 136.0f * 8388608.0f));
  // The two ends of the range: Q is 1 at compression 2, giving 2^20 / 8, and 255 at 99, giving
  // 2^20 / 2040 = 514 for luma and chroma alike.
  EXPECT_EQ(write_header(config, 2).ctx.luma_recip[0], 131072u);
  EXPECT_EQ(write_header(config, 99).ctx.luma_recip[0], 514u);
  EXPECT_EQ(write_header(config, 99).ctx.chroma_recip[0], 514u);
}

struct DensityCase {
  guint32 rotation;
  gint32 width, height;
  gint square_pixels, aspect_code;
  guint8 x, y;
};

// Without square pixels, code 0 stands for 12:11 and code 1 for 10:11; other codes give 1:1. A
// half-height picture doubles y, and rotation 1 or 3 then swaps the pair: 704 x 288 with code 0
// goes from 12:11 to 12:22 and, turned, to 22:12. With square pixels the half-height picture gives
// 1:2.
TEST_F(JpegHeaderTest, PixelAspectInTheDensity) {
  const DensityCase cases[] = {
      {0, 704, 288, 0, 0, 12, 22},
      {1, 704, 288, 0, 0, 22, 12},
      {3, 704, 288, 0, 0, 22, 12},
      {2, 704, 288, 0, 0, 12, 22},
      {0, 704, 240, 0, 1, 10, 22},
      {1, 704, 240, 0, 1, 22, 10},
      {0, 720, 576, 0, 1, 10, 11},
      {1, 720, 576, 0, 1, 11, 10},
      {0, 720, 576, 0, 0, 12, 11},
      {3, 720, 576, 0, 0, 11, 12},
      {0, 720, 576, 0, 7, 1, 1},
      {0, 704, 288, 0, -1, 1, 1},
      {0, 704, 240, 1, 0, 1, 2},
      {1, 704, 240, 1, 0, 2, 1},
      {0, 1920, 1080, 1, 1, 1, 1},
      // Half-height bounds: 640 to 768 wide, 240 to 288 high.
      {0, 640, 240, 1, 0, 1, 2},
      {0, 768, 288, 1, 0, 1, 2},
      {0, 639, 240, 1, 0, 1, 1},
      {0, 769, 288, 1, 0, 1, 1},
      {0, 704, 239, 1, 0, 1, 1},
      {0, 704, 289, 1, 0, 1, 1},
  };
  for (const DensityCase &c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " rot " +
                 std::to_string(c.rotation) + " sq " + std::to_string(c.square_pixels) + " code " +
                 std::to_string(c.aspect_code));
    Bytes h = write_header(stream_config(c.rotation, c.width, c.height), 50, c.aspect_code,
                           c.square_pixels)
                  .header;
    // The densities start at byte 14: start of image 2, marker 2, length 2, the JFIF name 5,
    // version 2 and units 1. Each is two bytes, of which the high one is 0 in these cases.
    EXPECT_EQ(Bytes(h.begin() + 14, h.begin() + 18), (Bytes{0, c.x, 0, c.y}));
    bool swapped = c.rotation == 1 || c.rotation == 3;
    // The frame size swaps with the density. The header stores height first, so a quarter turn
    // puts the configured width at 197.
    EXPECT_EQ(read_u16(h, 197), static_cast<guint>(swapped ? c.width : c.height));
    EXPECT_EQ(read_u16(h, 199), static_cast<guint>(swapped ? c.height : c.width));
  }
}

// ---- Read back with libjpeg ----

struct JpegError {
  // This must stay the first member: libjpeg only knows the address of mgr, and on_jpeg_error
  // casts that address back to the whole JpegError.
  jpeg_error_mgr mgr;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// Replaces libjpeg's default error_exit, which ends the process. Such a handler must not return to
// libjpeg, so it saves the message and jumps back to the setjmp in read_jpeg.
void on_jpeg_error(j_common_ptr cinfo) {
  auto *err = reinterpret_cast<JpegError *>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  longjmp(err->jump, 1);
}

// What read_jpeg found. ok turns true only at its very end, so after an error the text in error is
// the part to look at.
struct Decoded {
  bool ok = false;
  std::string error;
  JDIMENSION width = 0, height = 0;
  int components = 0;
  int sampling[3][2] = {};
  guint16 xdensity = 0, ydensity = 0;
  std::vector<Bytes> comments;
  std::vector<std::vector<unsigned>> quant;  // per table, natural order
  Bytes pixels;                              // RGB, when decoded
};

Decoded read_jpeg(const Bytes &data, bool decode) {
  Decoded d;
  jpeg_decompress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = on_jpeg_error;
  // The jump target has to be set before the first libjpeg call that can fail. When on_jpeg_error
  // jumps here, setjmp returns 1 and the decoder is torn down.
  if (setjmp(err.jump)) {
    d.error = err.message;
    jpeg_destroy_decompress(&cinfo);
    return d;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
  // Must come before the header is read, since libjpeg otherwise skips comment segments. The limit
  // 0xFFFF is above the largest possible segment, so none is cut short.
  jpeg_save_markers(&cinfo, JPEG_COM, 0xFFFF);
  jpeg_read_header(&cinfo, TRUE);
  d.width = cinfo.image_width;
  d.height = cinfo.image_height;
  d.components = cinfo.num_components;
  for (int i = 0; i < cinfo.num_components && i < 3; ++i) {
    d.sampling[i][0] = cinfo.comp_info[i].h_samp_factor;
    d.sampling[i][1] = cinfo.comp_info[i].v_samp_factor;
  }
  d.xdensity = cinfo.X_density;
  d.ydensity = cinfo.Y_density;
  for (jpeg_saved_marker_ptr m = cinfo.marker_list; m != nullptr; m = m->next)
    d.comments.emplace_back(m->data, m->data + m->data_length);
  for (int t = 0; t < 2; ++t) {
    std::vector<unsigned> q;
    // A table the file does not define becomes an empty vector, which keeps the index in quant
    // equal to the table number.
    if (cinfo.quant_tbl_ptrs[t] != nullptr)
      for (int k = 0; k < 64; ++k) q.push_back(cinfo.quant_tbl_ptrs[t]->quantval[k]);
    d.quant.push_back(q);
  }
  if (decode) {
    // The output format can be chosen only between reading the header and starting to decompress;
    // the output sizes used below are settled by the start.
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    size_t stride = cinfo.output_width * cinfo.output_components;
    d.pixels.resize(stride * cinfo.output_height);
    while (cinfo.output_scanline < cinfo.output_height) {
      JSAMPROW row = d.pixels.data() + stride * cinfo.output_scanline;
      jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
  }
  jpeg_destroy_decompress(&cinfo);
  d.ok = true;
  return d;
}

// libjpeg's own encoding of a test picture at quality 100 - compression, with
// its default 2x2 luma sampling and the standard Huffman tables.
Bytes libjpeg_encode(int width, int height, int compression,
                     std::vector<std::vector<unsigned>> *quant = nullptr) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr jerr;
  // The default error manager stays in place here, so a failure while encoding ends the test
  // program instead of returning.
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  // With a null pointer and size 0, libjpeg allocates the output with malloc and lets it grow. The
  // caller owns it, hence the free after the copy is made.
  unsigned char *out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &out, &size);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  // Compression runs against quality: 10 means quality 90. TRUE keeps the table values at 255 or
  // below, as baseline JPEG needs.
  jpeg_set_quality(&cinfo, 100 - compression, TRUE);
  if (quant != nullptr) {
    quant->clear();
    for (int t = 0; t < 2; ++t) {
      std::vector<unsigned> q;
      for (int k = 0; k < 64; ++k) q.push_back(cinfo.quant_tbl_ptrs[t]->quantval[k]);
      quant->push_back(q);
    }
  }
  jpeg_start_compress(&cinfo, TRUE);
  Bytes row(static_cast<size_t>(width) * 3);
  while (cinfo.next_scanline < cinfo.image_height) {
    int y = static_cast<int>(cinfo.next_scanline);
    for (int x = 0; x < width; ++x) {
      row[3 * x] = static_cast<guint8>(x * 255 / width);
      row[3 * x + 1] = static_cast<guint8>(y * 255 / height);
      // The product wraps to eight bits, which gives blue a fine pattern beside the smooth ramps:
      // x = 47, y = 16 gives 63 * 16 = 1008, stored as 240.
      row[3 * x + 2] = static_cast<guint8>((x ^ y) * 16);
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&cinfo, &r, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  Bytes encoded(out, out + size);
  free(out);
  return encoded;
}

// The entropy-coded data (with the end of image marker) behind the scan header.
Bytes scan_data(const Bytes &jpeg) {
  // Starts behind the two-byte start of image and steps over one segment at a time. A length
  // counts its own two bytes but not the marker, hence the extra 2. Without a scan header the
  // result is empty.
  for (size_t i = 2; i + 3 < jpeg.size(); i += 2 + read_u16(jpeg, i + 2)) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA)
      return Bytes(jpeg.begin() + i + 2 + read_u16(jpeg, i + 2), jpeg.end());
  }
  return {};
}

// Combines a quarter turn, a half-height picture and a trigger text. 704 x 288 must come back as
// 288 x 704 with density 22:12. An end of image marker behind the header is enough, as no pixels
// are decoded.
TEST_F(JpegHeaderTest, LibjpegReadsTheHeader) {
  set_trigger("camera 1: motion in zone A");
  Written w = write_header(stream_config(1, 704, 288), 50, 0, 0);
  Bytes jpeg = w.header;
  jpeg.push_back(0xFF);
  jpeg.push_back(0xD9);
  Decoded d = read_jpeg(jpeg, false);
  ASSERT_TRUE(d.ok) << d.error;
  EXPECT_EQ(d.width, 288u);
  EXPECT_EQ(d.height, 704u);
  ASSERT_EQ(d.components, 3);
  EXPECT_EQ(d.sampling[0][0], 2);
  EXPECT_EQ(d.sampling[0][1], 2);
  EXPECT_EQ(d.sampling[1][0], 1);
  EXPECT_EQ(d.sampling[1][1], 1);
  EXPECT_EQ(d.sampling[2][0], 1);
  EXPECT_EQ(d.sampling[2][1], 1);
  EXPECT_EQ(d.xdensity, 22);
  EXPECT_EQ(d.ydensity, 12);

  // The comment segments are the user data items, byte for byte.
  Bytes items(289);
  guint n = gst_velkor_lib_insert_user_data(items.data(), 1, &kTime, 0, 1);
  std::vector<Bytes> expected;
  // Walks the items by their length fields. The payload starts after marker and length at at + 4
  // and ends at at + 2 + length, which is the part libjpeg hands back for a comment.
  for (size_t at = 0; at < n; at += 2 + read_u16(items, at + 2))
    expected.emplace_back(items.begin() + at + 4, items.begin() + at + 2 + read_u16(items, at + 2));
  ASSERT_EQ(expected.size(), 3u);
  EXPECT_EQ(d.comments, expected);
}

// The header stores its tables in zigzag order, but libjpeg puts them into natural order while
// reading, the order in which its encoder also holds them. The two sets can thus be compared
// directly, from quality 98 down to 1.
TEST_F(JpegHeaderTest, QuantisationTablesMatchLibjpegAtEveryCompression) {
  for (int q = 2; q <= 99; ++q) {
    SCOPED_TRACE(q);
    std::vector<std::vector<unsigned>> reference;
    libjpeg_encode(16, 16, q, &reference);
    Bytes jpeg = write_header(stream_config(0, 16, 16), q).header;
    jpeg.push_back(0xFF);
    jpeg.push_back(0xD9);
    Decoded d = read_jpeg(jpeg, false);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.quant, reference);
  }
}

// libjpeg's scan data decodes behind this header only if frame size, sampling and Huffman tables
// agree with those it was encoded with. Equal pixels also need equal quantisation tables.
TEST_F(JpegHeaderTest, LibjpegDecodesARealScanBehindTheHeader) {
  for (int q : {10, 50, 85}) {
    SCOPED_TRACE(q);
    Bytes reference = libjpeg_encode(48, 32, q);
    Bytes scan = scan_data(reference);
    ASSERT_FALSE(scan.empty());
    Bytes ours = write_header(stream_config(0, 48, 32), q).header;
    ours.insert(ours.end(), scan.begin(), scan.end());
    Decoded want = read_jpeg(reference, true);
    Decoded got = read_jpeg(ours, true);
    ASSERT_TRUE(want.ok) << want.error;
    ASSERT_TRUE(got.ok) << got.error;
    EXPECT_EQ(got.pixels, want.pixels);
  }
}

TEST_F(JpegHeaderTest, UpdatingTheTimeChangesOnlyTheTimeBytes) {
  set_trigger("t");
  Bytes frame = write_header(stream_config(0, 640, 480), 50).header;
  Bytes before = frame;
  // 560000 microseconds are stored as hundredths, 56. The time block is four bytes of seconds,
  // high byte first, and the hundredths, both twice, then a 0x01.
  GstVelkorTimeVal later{0x01020304, 560000};
  ASSERT_EQ(gst_velkor_lib_update_jpeg_timestamp(frame.data(), static_cast<guint>(frame.size()),
                                                 &later, 1),
            1u);
  const Bytes block = {0x01, 0x02, 0x03, 0x04, 56, 0x01, 0x02, 0x03, 0x04, 56, 0x01};
  for (size_t i = 0; i < frame.size(); ++i) {
    // The block covers bytes 26 to 36. Bytes outside it, the trigger text included, must be as
    // they were before the update.
    if (i >= 26 && i < 37)
      EXPECT_EQ(frame[i], block[i - 26]) << i;
    else
      EXPECT_EQ(frame[i], before[i]) << i;
  }
}

// ---- H.264 QP tables and NAL headers ----

TEST(QpTables, CompressionToQp) {
  // Compression 0 to 100 maps to QP 20 to 44 in row 0 and to QP 14 to 44 in row 1, so the rows
  // differ at the low end and meet at the top.
  const struct {
    gint32 compression;
    guint8 table;
    guint qp;
  } cases[] = {{0, 0, 20},  {0, 1, 14},  {100, 0, 44}, {100, 1, 44}, {50, 0, 33},
               {50, 1, 32}, {16, 0, 28}, {99, 1, 44},  {1, 1, 14}};
  for (const auto &c : cases)
    EXPECT_EQ(gst_velkor_lib_h264_get_qp(c.compression, c.table), c.qp)
        << c.compression << " row " << int(c.table);
  EXPECT_EQ(QP_TABLE_V4, QP_TABLE_V5);
  EXPECT_NE(QP_TABLE_V3, QP_TABLE_V4);
}

TEST(QpTables, QpToCompressionAnswersFromTheRowAsked) {
  // Both rows in one process, asked in turn.
  const guint8 row0[52] = {0,  0,  0,  0,  0,  0,  0,   0,   0,   0,   0,   0,   0,
                           0,  0,  0,  0,  0,  0,  0,   0,   1,   2,   3,   5,   7,
                           8,  10, 16, 25, 30, 32, 38,  44,  51,  58,  63,  67,  72,
                           77, 84, 89, 92, 95, 98, 100, 100, 100, 100, 100, 100, 100};
  const guint8 row1[52] = {0,  0,  0,  0,  0,  0,  0,   0,   0,   0,   0,   0,   0,
                           0,  0,  2,  4,  6,  8,  10,  12,  14,  17,  19,  21,  23,
                           25, 27, 29, 34, 38, 42, 47,  51,  55,  60,  64,  68,  72,
                           77, 81, 85, 90, 94, 98, 100, 100, 100, 100, 100, 100, 100};
  // The same QP is asked of row 1 and then of row 0. An answer kept from the first call would give
  // 12 again instead of 0.
  EXPECT_EQ(gst_velkor_lib_h264_get_compression(20, 1), 12u);
  EXPECT_EQ(gst_velkor_lib_h264_get_compression(20, 0), 0u);
  for (guint8 qp = 0; qp < 52; ++qp) {
    EXPECT_EQ(gst_velkor_lib_h264_get_compression(qp, 0), row0[qp]) << "row 0 QP " << int(qp);
    EXPECT_EQ(gst_velkor_lib_h264_get_compression(qp, 1), row1[qp]) << "row 1 QP " << int(qp);
  }
  EXPECT_EQ(gst_velkor_lib_h264_get_compression(60, 0), 100u);
  EXPECT_EQ(gst_velkor_lib_h264_get_compression(255, 1), 100u);
  // The cast wraps 300 to 44, so the answer is row 0's entry for QP 44, not the 100 given above
  // the table.
  EXPECT_EQ(gst_velkor_lib_h264_get_compression(static_cast<guint8>(300), 0), 98u);

  // Round trips: the compression found gives the QP back.
  for (guint8 table = 0; table < 2; ++table)
    for (guint qp = gst_velkor_lib_h264_get_qp(0, table); qp <= 44; ++qp)
      EXPECT_EQ(gst_velkor_lib_h264_get_qp(
                    static_cast<gint32>(gst_velkor_lib_h264_get_compression(qp, table)), table),
                qp);
}

TEST(QpTables, Thresholds) {
  const struct {
    guint qp;
    guint32 skip, sub;
  } cases[] = {{0, 0, 10},    {21, 0, 10},   {22, 0, 15},   {26, 0, 20},    {30, 0, 60},
               {31, 50, 60},  {33, 100, 60}, {36, 150, 60}, {37, 200, 60},  {38, 200, 70},
               {40, 250, 80}, {44, 300, 80}, {49, 300, 90}, {50, 400, 100}, {51, 400, 100}};
  for (const auto &c : cases) {
    // Both start at 1, a value none of the cases expects, so an expected 0 must really have been
    // written.
    guint32 skip = 1, sub = 1;
    gst_velkor_lib_h264_set_thresholds(&skip, &sub, c.qp);
    EXPECT_EQ(skip, c.skip) << c.qp;
    EXPECT_EQ(sub, c.sub) << c.qp;
  }
}

TEST(QpTables, QpOutsideTheThresholdTablesIsRefused) {
  // A precondition warning; the caller's values stay.
  guint32 skip = 7, sub = 7;
  velkor::testing::PreconditionCapture warnings;
  gst_velkor_lib_h264_set_thresholds(&skip, &sub, 52);
  warnings.expect_one("gst_velkor_lib_h264_set_thresholds", "qp < 52");
  EXPECT_EQ(skip, 7u);
  EXPECT_EQ(sub, 7u);
}

// Two steps: prepare moves the write position past five bytes before the slice data is written,
// and put fills them in afterwards. They hold the start code and one NAL byte: 0x65 is type 5, an
// IDR slice, and 0x41 is type 1, a non-IDR slice.
TEST(NalHeader, PrepareThenPut) {
  for (gint non_idr : {0, 1}) {
    Bytes out(16, 0xEE);
    GstVelkorEncodeContext ctx{};
    ctx.write_pos = out.data();
    ctx.space_left = 16;
    gst_velkor_lib_h264_prepare_nal_header(&ctx);
    EXPECT_EQ(ctx.write_pos, out.data() + 5);
    EXPECT_EQ(ctx.space_left, 11u);
    *ctx.write_pos = 0x88;  // the slice data
    gst_velkor_lib_h264_put_nal_header(out.data(), non_idr);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 6),
              (Bytes{0x00, 0x00, 0x00, 0x01, static_cast<guint8>(non_idr ? 0x41 : 0x65), 0x88}));
  }
}

// The message names the C function, not its C++ signature.
TEST(QpTablesDeathTest, ArgumentsOutOfRangeStop) {
  const std::string range =
      ":gst_velkor_lib_h264_get_qp: assertion failed: "
      "\\(compression < 101 && compression > -1\\)";
  const std::string table = ": assertion failed: \\(table == QP_TABLE_V3 \\|\\| ";
  // 101 and -1 are the nearest values outside the range. EXPECT_DEATH runs the call in a child
  // process, so the abort does not end the test program.
  EXPECT_DEATH(gst_velkor_lib_h264_get_qp(101, 0), range);
  EXPECT_DEATH(gst_velkor_lib_h264_get_qp(-1, 0), range);
  EXPECT_DEATH(gst_velkor_lib_h264_get_qp(50, 2), ":gst_velkor_lib_h264_get_qp" + table);
  EXPECT_DEATH(gst_velkor_lib_h264_get_compression(30, 2),
               ":gst_velkor_lib_h264_get_compression" + table);
}

}  // namespace
