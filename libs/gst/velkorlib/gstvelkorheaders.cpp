/* SPDX-License-Identifier: LGPL-2.1-or-later */
#include "gstvelkorheaders.h"

#include <array>
#include <cstddef>
#include <cstring>

#include "velkorcheck.h"
#include "velkordriver.h"

extern "C" {

// Layout: SOI; APP0 marker, length 16, "JFIF\0", version 1.02, density units
// 0 (aspect ratio only), Xdensity, Ydensity, no thumbnail.
const guint8 jpeg_header1[20] = {
    0xFF, 0xD8,                                // SOI
    0xFF, 0xE0, 0x00, 0x10,                    // APP0, length
    0x4A, 0x46, 0x49, 0x46, 0x00,              // "JFIF"
    0x01, 0x02, 0x00, 0x00, 0x01, 0x00, 0x01,  // version, units, Xdensity, Ydensity
    0x00, 0x00,                                // thumbnail width, height
};

// clang-format off
const guint8 jpeg_header2[465] = {
    // SOF0 (T.81 B.2.2): length 17, precision 8, height 480, width 640,
    // components Y 2x2 table 0, Cb 1x1 table 1, Cr 1x1 table 1.
    0xFF, 0xC0, 0x00, 0x11, 0x08, 0x01, 0xE0, 0x02, 0x80, 0x03, 0x01, 0x22, 0x00, 0x02, 0x11, 0x01,
    0x03, 0x11, 0x01,
    // DHT DC luminance, T.81 Table K.3.
    0xFF, 0xC4, 0x00, 0x1F, 0x00, 0x00, 0x01, 0x05, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A,
    0x0B,
    // DHT AC luminance, T.81 Table K.5.
    0xFF, 0xC4, 0x00, 0xB5, 0x10, 0x00, 0x02, 0x01, 0x03, 0x03, 0x02, 0x04, 0x03, 0x05, 0x05, 0x04,
    0x04, 0x00, 0x00, 0x01, 0x7D, 0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41,
    0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xA1, 0x08, 0x23, 0x42, 0xB1,
    0xC1, 0x15, 0x52, 0xD1, 0xF0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0A, 0x16, 0x17, 0x18, 0x19,
    0x1A, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x43, 0x44,
    0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x63, 0x64,
    0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x83, 0x84,
    0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0xA2,
    0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9,
    0xBA, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7,
    0xD8, 0xD9, 0xDA, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xF1, 0xF2, 0xF3,
    0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA,
    // DHT DC chrominance, T.81 Table K.4.
    0xFF, 0xC4, 0x00, 0x1F, 0x01, 0x00, 0x03, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A,
    0x0B,
    // DHT AC chrominance, T.81 Table K.6.
    0xFF, 0xC4, 0x00, 0xB5, 0x11, 0x00, 0x02, 0x01, 0x02, 0x04, 0x04, 0x03, 0x04, 0x07, 0x05, 0x04,
    0x04, 0x00, 0x01, 0x02, 0x77, 0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12,
    0x41, 0x51, 0x07, 0x61, 0x71, 0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xA1, 0xB1, 0xC1,
    0x09, 0x23, 0x33, 0x52, 0xF0, 0x15, 0x62, 0x72, 0xD1, 0x0A, 0x16, 0x24, 0x34, 0xE1, 0x25, 0xF1,
    0x17, 0x18, 0x19, 0x1A, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x43,
    0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x63,
    0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x82,
    0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99,
    0x9A, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7,
    0xB8, 0xB9, 0xBA, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xD2, 0xD3, 0xD4, 0xD5,
    0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xF2, 0xF3,
    0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA,
    // SOS (T.81 B.2.3): length 12, components Y tables 0/0, Cb 1/1, Cr 1/1,
    // spectral selection 0 to 63, no successive approximation.
    0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3F, 0x00,
};
// clang-format on

// T.81 Table K.1 (luminance) then Table K.2 (chrominance), natural order.
const guint32 std_quant_tbl[128] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99,

    17, 18, 24, 47, 99,  99,  99,  99,  18, 21, 26, 66, 99,  99,  99,  99,
    24, 26, 56, 99, 99,  99,  99,  99,  47, 66, 99, 99, 99,  99,  99,  99,
    99, 99, 99, 99, 99,  99,  99,  99,  99, 99, 99, 99, 99,  99,  99,  99,
    99, 99, 99, 99, 99,  99,  99,  99,  99, 99, 99, 99, 99,  99,  99,  99,
};

// T.81 Figure A.6, as the zigzag position of each natural index.
const guint32 zigzag[64] = {
    0,  1,  5,  6,  14, 15, 27, 28, 2,  4,  7,  13, 16, 26, 29, 42, 3,  8,  12, 17, 25, 30,
    41, 43, 9,  11, 18, 24, 31, 40, 44, 53, 10, 19, 23, 32, 39, 45, 52, 54, 20, 22, 33, 38,
    46, 51, 55, 60, 21, 34, 37, 47, 50, 56, 59, 61, 35, 36, 48, 49, 57, 58, 62, 63,
};

// 1 / (8 s(u) s(v)) with s(0) = 1, s(k) = sqrt(2) cos(k pi / 16), for the
// coefficient (u, v) at each zigzag position, to six decimals: the factor of
// the encoder's scaled forward DCT.
const gfloat velkor_scale[64] = {
    0.125f,    0.09012f,  0.09012f,  0.095671f, 0.064973f, 0.095671f, 0.106304f, 0.068975f,
    0.068975f, 0.106304f, 0.125f,    0.076641f, 0.073223f, 0.076641f, 0.125f,    0.159095f,
    0.09012f,  0.081361f, 0.081361f, 0.09012f,  0.159095f, 0.23097f,  0.114701f, 0.095671f,
    0.090404f, 0.095671f, 0.114701f, 0.23097f,  0.453064f, 0.16652f,  0.121766f, 0.106304f,
    0.106304f, 0.121766f, 0.16652f,  0.453064f, 0.326641f, 0.176777f, 0.135299f, 0.125f,
    0.135299f, 0.176777f, 0.326641f, 0.34676f,  0.196424f, 0.159095f, 0.159095f, 0.196424f,
    0.34676f,  0.385299f, 0.23097f,  0.202489f, 0.23097f,  0.385299f, 0.453064f, 0.293969f,
    0.293969f, 0.453064f, 0.576641f, 0.426777f, 0.576641f, 0.837153f, 0.837153f, 1.642134f,
};

}  // extern "C"

namespace {

constexpr int kMinQuality = 2;
constexpr int kMaxQuality = 99;
constexpr int kQualities = kMaxQuality - kMinQuality + 1;
constexpr size_t kCoefficients = 64;
// Layout: marker FF DB, length (2), table number (1), 64 values.
constexpr size_t kDqtLength = 2 + 1 + kCoefficients;
constexpr size_t kDqtSegment = 2 + kDqtLength;

// Header offsets behind the user data: two DQT segments, then jpeg_header2,
// whose SOF0 carries the height at 5 and the width at 7.
constexpr size_t kUserDataOffset = sizeof jpeg_header1;
constexpr size_t kSofHeight = 5;
constexpr size_t kSofWidth = 7;
constexpr size_t kHeaderFixed = sizeof jpeg_header1 + 2 * kDqtSegment + sizeof jpeg_header2;
static_assert(kHeaderFixed == 623);
// The encoder keeps two bytes behind the header free for the end of image marker.
constexpr guint32 kTrailerReserve = 2;
constexpr size_t kXdensity = 15;
constexpr size_t kYdensity = 17;

// The header behind the user data is the same for every frame of a
// compression but for the frame size: it is kept whole, so that a header
// costs one copy and the size.
struct QualityTables {
  // Luminance DQT, chrominance DQT, jpeg_header2.
  guint8 tail[2 * kDqtSegment + sizeof jpeg_header2];
  guint32 recip[2][kCoefficients];
};

// Every compression value's tables, derived once: a header costs only copies
// on a target whose floating point is done in software.
struct DerivedTables {
  QualityTables quality[kQualities];

  DerivedTables() {
    for (int q = kMinQuality; q <= kMaxQuality; ++q) {
      // The quality scaling of the IJG library at quality 100 - q.
      guint32 scale = q < 50 ? 2 * q : 5000 / (100 - q);
      QualityTables &t = quality[q - kMinQuality];
      std::memcpy(t.tail + 2 * kDqtSegment, jpeg_header2, sizeof jpeg_header2);
      for (int table = 0; table < 2; ++table) {
        guint8 *segment = t.tail + table * kDqtSegment;
        segment[0] = 0xFF;
        segment[1] = 0xDB;
        segment[2] = static_cast<guint8>(kDqtLength >> 8);
        segment[3] = static_cast<guint8>(kDqtLength);
        segment[4] = static_cast<guint8>(table);
        guint8 *values = segment + 5;
        for (size_t k = 0; k < kCoefficients; ++k) {
          guint32 v = (scale * std_quant_tbl[table * kCoefficients + k] + 50) / 100;
          values[zigzag[k]] = static_cast<guint8>(v < 1 ? 1 : v > 255 ? 255 : v);
        }
        // Single precision throughout, as the encoder's own arithmetic rounds.
        for (size_t z = 0; z < kCoefficients; ++z) {
          gfloat r = velkor_scale[z] / static_cast<gfloat>(8 * values[z]);
          t.recip[table][z] = static_cast<guint32>(r * 8388608.0f);
        }
      }
    }
  }
};

const DerivedTables &derived_tables() {
  static const DerivedTables tables;
  return tables;
}

struct Density {
  guint8 x, y;
};

// The pixel's width-to-height shape.  Half-height frames are one field of
// 625- or 525-line video; aspect code 0 is the 12:11 and 1 the 10:11 pixel.
Density pixel_density(gint32 width, gint32 height, guint32 rotation, gint aspect_code,
                      gint square_pixels) {
  bool half_height = width >= 640 && width <= 768 && height >= 240 && height <= 288;
  bool rotated = rotation == 1 || rotation == 3;
  Density d{1, 1};
  if (square_pixels)
    d = half_height ? Density{1, 2} : Density{1, 1};
  else if (aspect_code == 0)
    d = half_height ? Density{12, 22} : Density{12, 11};
  else if (aspect_code == 1)
    d = half_height ? Density{10, 22} : Density{10, 11};
  return rotated ? Density{d.y, d.x} : d;
}

void put_u16(guint8 *p, guint32 value) {
  p[0] = static_cast<guint8>(value >> 8);
  p[1] = static_cast<guint8>(value);
}

}  // namespace

extern "C" {

void gst_velkor_lib_jpeg_header(GstVelkorEncodeContext *ctx, gconstpointer config,
                                gint32 compression, gint aspect_code, gint square_pixels,
                                const GstVelkorTimeVal *tv, gint32 channel) {
  const DerivedTables &derived = derived_tables();
  gint32 q = compression < kMinQuality   ? kMinQuality
             : compression > kMaxQuality ? kMaxQuality
                                         : compression;
  // Three fields of the record are read, not the whole of its 440 bytes.
  using velkor::driver::StreamConfig;
  const auto *record = static_cast<const guint8 *>(config);
  guint32 rotation;
  gint32 width, height;
  std::memcpy(&rotation, record + offsetof(StreamConfig, rotation), sizeof rotation);
  std::memcpy(&width, record + offsetof(StreamConfig, width), sizeof width);
  std::memcpy(&height, record + offsetof(StreamConfig, height), sizeof height);
  bool rotated = rotation == 1 || rotation == 3;
  gint32 frame_height = rotated ? width : height;
  gint32 frame_width = rotated ? height : width;
  Density density = pixel_density(width, height, rotation, aspect_code, square_pixels);

  guint8 *out = ctx->write_pos;
  std::memcpy(out, jpeg_header1, sizeof jpeg_header1);
  out[kXdensity] = density.x;
  out[kYdensity] = density.y;

  guint n = gst_velkor_lib_insert_user_data(out + kUserDataOffset, 1, tv, GST_VELKOR_CONTAINER_JPEG,
                                            channel);

  const QualityTables &t = derived.quality[q - kMinQuality];
  guint8 *p = out + kUserDataOffset + n;
  std::memcpy(p, t.tail, sizeof t.tail);
  // Both tables lie one behind the other in the context as in the derived
  // tables: one copy.
  static_assert(offsetof(GstVelkorEncodeContext, chroma_recip) ==
                offsetof(GstVelkorEncodeContext, luma_recip) + sizeof ctx->luma_recip);
  static_assert(sizeof t.recip == sizeof ctx->luma_recip + sizeof ctx->chroma_recip);
  std::memcpy(reinterpret_cast<guint8 *>(ctx) + offsetof(GstVelkorEncodeContext, luma_recip),
              t.recip, sizeof t.recip);

  guint8 *frame = p + 2 * kDqtSegment;
  put_u16(frame + kSofHeight, static_cast<guint32>(frame_height));
  put_u16(frame + kSofWidth, static_cast<guint32>(frame_width));

  guint32 length = static_cast<guint32>(kHeaderFixed + n);
  ctx->space_left -= length + kTrailerReserve;
  ctx->write_pos += length;
  ctx->clear_word = 0;
  ctx->quality_index = static_cast<guint32>(q);
}

}  // extern "C"

namespace {

constexpr int kCompressions = 101;
constexpr int kQps = 52;

// QP for each compression 0 to 100; row 0 for the QP_TABLE_V3 encoder, row 1
// for QP_TABLE_V4 and QP_TABLE_V5.  Both rows are non-decreasing and leave no
// QP between their ends out.
constexpr guint8 h264_compression_table[2][kCompressions] = {
    {20, 21, 22, 23, 23, 24, 24, 25, 26, 26, 27, 27, 27, 27, 27, 27, 28, 28, 28, 28, 28,
     28, 28, 28, 28, 29, 29, 29, 29, 29, 30, 30, 31, 31, 31, 31, 31, 31, 32, 32, 32, 32,
     32, 32, 33, 33, 33, 33, 33, 33, 33, 34, 34, 34, 34, 34, 34, 34, 35, 35, 35, 35, 35,
     36, 36, 36, 36, 37, 37, 37, 37, 37, 38, 38, 38, 38, 38, 39, 39, 39, 39, 39, 39, 39,
     40, 40, 40, 40, 40, 41, 41, 41, 42, 42, 42, 43, 43, 43, 44, 44, 44},
    {14, 14, 15, 15, 16, 16, 17, 17, 18, 18, 19, 19, 20, 20, 21, 21, 21, 22, 22, 23, 23,
     24, 24, 25, 25, 26, 26, 27, 27, 28, 28, 28, 28, 28, 29, 29, 29, 29, 30, 30, 30, 30,
     31, 31, 31, 31, 31, 32, 32, 32, 32, 33, 33, 33, 33, 34, 34, 34, 34, 34, 35, 35, 35,
     35, 36, 36, 36, 36, 37, 37, 37, 37, 38, 38, 38, 38, 38, 39, 39, 39, 39, 40, 40, 40,
     40, 41, 41, 41, 41, 41, 42, 42, 42, 42, 43, 43, 43, 43, 44, 44, 44},
};

// Encoder thresholds by QP: the skip decision and the sub-block decision.
constexpr guint32 h264_skip_thread_table[kQps] = {
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   50,  50,  100, 150, 150,
    150, 200, 200, 200, 250, 250, 250, 250, 300, 300, 300, 300, 300, 300, 400, 400,
};
constexpr guint32 h264_sub_thr_table[kQps] = {
    10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10,  10,  10, 10,
    10, 10, 10, 10, 15, 20, 20, 20, 20, 30, 40, 50, 60, 60, 60,  60,  60, 60,
    60, 60, 70, 70, 80, 80, 80, 80, 80, 80, 80, 80, 80, 90, 100, 100,
};

// Start code and NAL unit header (H.264 7.3.1): nal_ref_idc 3 with
// nal_unit_type 5 (IDR slice), nal_ref_idc 2 with nal_unit_type 1 (non-IDR slice).
constexpr guint8 kIdrNalHeader[] = {0x00, 0x00, 0x00, 0x01, 0x65};
constexpr guint8 kNonIdrNalHeader[] = {0x00, 0x00, 0x00, 0x01, 0x41};
constexpr guint32 kNalHeaderSize = sizeof kIdrNalHeader;

using ReverseTable = std::array<guint8, kQps>;

// The lowest compression with each QP of the row; 0 below its range, 100 above.
ReverseTable build_reverse_table(const guint8 *row) {
  ReverseTable reverse{};
  int start = 0;
  for (int v = 0; v < kQps; ++v) {
    if (v < row[0]) {
      reverse[v] = 0;
    } else if (v > row[kCompressions - 1]) {
      reverse[v] = 100;
    } else {
      int c = start;
      while (c < kCompressions - 1 && row[c] != v) ++c;
      reverse[v] = static_cast<guint8>(c);
      start = c;
    }
  }
  return reverse;
}

// One table per row, each built on its first use.
const ReverseTable &reverse_table(guint8 table) {
  if (table == 0) {
    static const ReverseTable row0 = build_reverse_table(h264_compression_table[0]);
    return row0;
  }
  static const ReverseTable row1 = build_reverse_table(h264_compression_table[1]);
  return row1;
}

}  // namespace

extern "C" {

guint gst_velkor_lib_h264_get_qp(gint32 compression, guint8 table) {
  VELKOR_ASSERT(compression < 101 && compression > -1);
  VELKOR_ASSERT(table == QP_TABLE_V3 || table == QP_TABLE_V4 || table == QP_TABLE_V5);
  return h264_compression_table[table][compression];
}

guint gst_velkor_lib_h264_get_compression(guint8 qp, guint8 table) {
  if (qp >= kQps) return 100;
  VELKOR_ASSERT(table == QP_TABLE_V3 || table == QP_TABLE_V4 || table == QP_TABLE_V5);
  return reverse_table(table)[qp];
}

void gst_velkor_lib_h264_set_thresholds(guint32 *skip_threshold, guint32 *sub_threshold, guint qp) {
  // The warning quotes the expression: the limit is spelt out for the caller.
  static_assert(kQps == 52);
  VELKOR_RETURN_IF_FAIL(qp < 52);
  *skip_threshold = h264_skip_thread_table[qp];
  *sub_threshold = h264_sub_thr_table[qp];
}

void gst_velkor_lib_h264_prepare_nal_header(GstVelkorEncodeContext *ctx) {
  ctx->write_pos += kNalHeaderSize;
  ctx->space_left -= kNalHeaderSize;
}

void gst_velkor_lib_h264_put_nal_header(guint8 *out, gint non_idr) {
  std::memcpy(out, non_idr ? kNonIdrNalHeader : kIdrNalHeader, kNalHeaderSize);
}

}  // extern "C"
