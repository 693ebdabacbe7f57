/* SPDX-License-Identifier: LGPL-2.1-or-later */
// The SPS, PPS, MPEG-4 and JPEG header writers over their whole argument
// ranges: each output within its documented longest length (the buffers end
// there, so AddressSanitizer stops any write past it) and read back.
#define GST_USE_UNSTABLE_API
#include <gst/codecparsers/gsth264parser.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <gst/velkorlib/gstvelkorheaders.h>
#include <gst/velkorlib/h264.h>
#include <gst/velkorlib/mpeg4.h>
#include <gst/velkorlib/userdata.h>

#include "bootblock/bootblock.h"
#include "fuzz_support.h"

namespace {

// The two JPEG lengths belong together: 657 fixed bytes plus a trigger item of at most 255 (6 in
// front, 249 of text) make 912.
constexpr size_t kLongestSps = 40, kPps = 8;
constexpr size_t kEsConfig = 31, kGovHeader = 7, kTimestamp = 12;
constexpr size_t kJpegHeader = 657, kLongestJpegHeader = 912;
constexpr size_t kNalHeader = 5;

using velkor::fuzz::Buffer;

// The SPS writer must answer 0 for a profile outside 0..2 or a size that is not positive, so the
// draws reach past both ends of those ranges. Accepted sizes up to 8192 are also parsed back,
// because a length that fits does not prove the fields right.
void check_sps(FuzzedDataProvider &in) {
  const guint32 level = in.ConsumeIntegral<guint32>();
  // Mostly sizes a camera has, sometimes any 32-bit value.
  const bool any_size = in.ConsumeIntegralInRange<int>(0, 7) == 0;
  const gint32 width =
      any_size ? in.ConsumeIntegral<gint32>() : in.ConsumeIntegralInRange<gint32>(1, 8192);
  const gint32 height =
      any_size ? in.ConsumeIntegral<gint32>() : in.ConsumeIntegralInRange<gint32>(1, 8192);
  const gint rotation = in.ConsumeIntegral<gint>();
  const guint32 video_standard =
      in.ConsumeBool() ? in.ConsumeIntegralInRange<guint32>(0, 5) : in.ConsumeIntegral<guint32>();
  const gint32 driver_type = in.ConsumeIntegralInRange<gint32>(-1, 2);
  const gint profile = in.ConsumeIntegralInRange<gint>(-2, 3);

  Buffer sps(kLongestSps);
  const gint32 n = h264_insert_sps(sps.bytes, level, width, height, rotation, video_standard,
                                   driver_type, profile);
  const bool known = profile >= 0 && profile <= 2 && width > 0 && height > 0;
  FUZZ_CHECK(known ? n > 0 && size_t(n) <= kLongestSps : n == 0);
  Buffer pps(kPps);
  // Unlike the SPS, the PPS has one fixed length for every profile drawn, including those the SPS
  // writer refuses.
  FUZZ_CHECK(h264_insert_pps(pps.bytes, profile) == gint32(kPps));
  if (!known || width > 8192 || height > 8192) return;

  // GStreamer's own parser reads the size back.
  GstH264NalParser *parser = gst_h264_nal_parser_new();
  GstH264NalUnit nalu;
  FUZZ_CHECK(gst_h264_parser_identify_nalu_unchecked(parser, sps.bytes, 0, guint(n), &nalu) ==
             GST_H264_PARSER_OK);
  GstH264SPS parsed;
  FUZZ_CHECK(gst_h264_parser_parse_sps(parser, &nalu, &parsed) == GST_H264_PARSER_OK);
  FUZZ_CHECK(parsed.level_idc == (level & 0xFF));
  // A cropped size is expected rounded up to even: 1919 gives 1919 + 1 = 1920, while 1080 stays.
  // Without cropping the coded size must equal the request exactly.
  if (parsed.frame_cropping_flag) {
    FUZZ_CHECK(parsed.crop_rect_width == width + width % 2);
    FUZZ_CHECK(parsed.crop_rect_height == height + height % 2);
  } else {
    FUZZ_CHECK(parsed.width == width && parsed.height == height);
  }
  gst_h264_sps_clear(&parsed);
  gst_h264_nal_parser_free(parser);
}

void check_mpeg4(FuzzedDataProvider &in) {
  Buffer config(kEsConfig);
  FUZZ_CHECK(mpeg_insert_es_config(config.bytes, in.ConsumeIntegral<guint32>(),
                                   in.ConsumeIntegral<guint32>(),
                                   in.ConsumeIntegral<guint32>()) == gint(kEsConfig));
  // Visual object sequence, visual object, video object, video object layer.
  static const guint8 kStartCodes[] = {0xB0, 0xB5, 0x00, 0x20};
  size_t found = 0;
  // The byte behind each 00 00 01 prefix must be the next expected code, so order counts as well
  // as presence. FUZZ_CHECK evaluates its condition once, which lets found++ sit inside it; the
  // limit of 4 keeps the index within kStartCodes.
  for (size_t i = 0; i + 3 < kEsConfig && found < 4; ++i)
    if (config.bytes[i] == 0 && config.bytes[i + 1] == 0 && config.bytes[i + 2] == 1)
      FUZZ_CHECK(config.bytes[i + 3] == kStartCodes[found++]);
  FUZZ_CHECK(found == 4);

  Buffer gov(kGovHeader);
  FUZZ_CHECK(mpeg_insert_gov_header(gov.bytes, in.ConsumeIntegral<gint32>()) == gint(kGovHeader));
  FUZZ_CHECK(gov.bytes[0] == 0 && gov.bytes[1] == 0 && gov.bytes[2] == 1 && gov.bytes[3] == 0xB3);

  GstVelkorUserData user_data{};
  const GstVelkorTimeVal tv = {in.ConsumeIntegral<gint32>(), in.ConsumeIntegral<gint32>()};
  gst_velkor_lib_fill_user_time(&user_data, &tv);
  Buffer time(kTimestamp);
  FUZZ_CHECK(mpeg_create_header_timestamp(time.bytes, &user_data) == gint(kTimestamp));
}

// Walks the header's segments from SOI to SOS; returns the SOF0 segment.
const guint8 *walk_jpeg(const guint8 *p, size_t length) {
  FUZZ_CHECK(p[0] == 0xFF && p[1] == 0xD8);
  const guint8 *sof = nullptr;
  size_t i = 2;
  for (;;) {
    FUZZ_CHECK(i + 4 <= length && p[i] == 0xFF);
    // The big-endian length counts its own two bytes but not the marker: 00 11 means 17, and the
    // next segment starts 19 bytes on. The minimum of 2 moves each step at least 4 bytes, so the
    // walk must end.
    const size_t segment = size_t(p[i + 2]) << 8 | p[i + 3];
    FUZZ_CHECK(segment >= 2 && i + 2 + segment <= length);
    if (p[i + 1] == 0xC0) sof = p + i;
    if (p[i + 1] == 0xDA) {
      // Scan data follows SOS directly, so a stray byte behind the segment would be decoded as
      // picture.
      FUZZ_CHECK(i + 2 + segment == length);
      break;
    }
    i += 2 + segment;
  }
  FUZZ_CHECK(sof != nullptr);
  return sof;
}

void check_jpeg(FuzzedDataProvider &in) {
  guint8 config[440];
  // The fields not set below keep a fixed pattern, so a failing input behaves the same on every
  // run.
  for (guint8 &b : config) b = 0xA5;
  const guint32 rotation = in.ConsumeIntegralInRange<guint32>(0, 4);
  const gint32 width = in.ConsumeIntegral<gint32>(), height = in.ConsumeIntegral<gint32>();
  std::memcpy(config + 4, &rotation, 4);
  std::memcpy(config + 16, &width, 4);
  std::memcpy(config + 20, &height, 4);
  const gint32 compression = in.ConsumeIntegral<gint32>();
  const gint aspect_code = in.ConsumeIntegral<gint>();
  const gint square_pixels = in.ConsumeIntegralInRange<gint>(0, 1);
  const GstVelkorTimeVal tv = {in.ConsumeIntegral<gint32>(), in.ConsumeIntegral<gint32>()};
  std::string trigger = in.ConsumeRandomLengthString(400);
  // A null text means no trigger item, while an empty string still gives one of 6 bytes. The text
  // ends at the first NUL drawn, hence strlen below and not trigger.size().
  gchar *text = in.ConsumeBool() ? trigger.data() : nullptr;
  gst_velkor_lib_user_data_set(GST_VELKOR_USER_DATA_TRIGGER, &text, 1);

  Buffer out(kLongestJpegHeader);
  GstVelkorEncodeContext ctx{};
  ctx.write_pos = out.bytes;
  // The context claims 1 MiB of room, so the end of the 912-byte allocation is what catches an
  // overlong header.
  ctx.space_left = 1u << 20;
  gst_velkor_lib_jpeg_header(&ctx, config, compression, aspect_code, square_pixels, &tv, 1);
  const size_t n = size_t(ctx.write_pos - out.bytes);
  const size_t item = text != nullptr ? 6 + std::min<size_t>(std::strlen(text), 249) : 0;
  FUZZ_CHECK(n == kJpegHeader + item && n <= kLongestJpegHeader);
  FUZZ_CHECK(ctx.quality_index >= 2 && ctx.quality_index <= 99);
  const guint8 *sof = walk_jpeg(out.bytes, n);
  const bool rotated = rotation == 1 || rotation == 3;
  // SOF0 keeps lines and samples per line in 16 bits each, so only the low half of a size
  // survives: 65546 reads back as 10. With rotation 1, a 640x480 picture has 640 lines of 480
  // samples.
  const guint32 lines = guint32(sof[5] << 8 | sof[6]), samples = guint32(sof[7] << 8 | sof[8]);
  FUZZ_CHECK(lines == (guint32(rotated ? width : height) & 0xFFFF));
  FUZZ_CHECK(samples == (guint32(rotated ? height : width) & 0xFFFF));
  for (int i = 0; i < 64; ++i) FUZZ_CHECK(ctx.luma_recip[i] != 0 && ctx.chroma_recip[i] != 0);

  // The slice NAL header goes into the 5 bytes that prepare reserves.
  Buffer nal(kNalHeader);
  // The context is reused with its write position moved to the small buffer. Prepare must advance
  // it by exactly 5; the bytes are filled in afterwards through the buffer's start.
  ctx.write_pos = nal.bytes;
  gst_velkor_lib_h264_prepare_nal_header(&ctx);
  FUZZ_CHECK(ctx.write_pos == nal.bytes + kNalHeader);
  gst_velkor_lib_h264_put_nal_header(nal.bytes, in.ConsumeIntegral<gint>());
  FUZZ_CHECK(nal.bytes[0] == 0 && nal.bytes[1] == 0 && nal.bytes[2] == 0 && nal.bytes[3] == 1);
}

void check_qp_tables(FuzzedDataProvider &in) {
  const guint8 table = in.ConsumeBool() ? QP_TABLE_V3 : QP_TABLE_V4;
  const gint32 compression = in.ConsumeIntegralInRange<gint32>(0, 100);
  const guint qp = gst_velkor_lib_h264_get_qp(compression, table);
  FUZZ_CHECK(qp <= 51);
  // The lowest compression of that QP maps back to it.
  const guint lowest = gst_velkor_lib_h264_get_compression(static_cast<guint8>(qp), table);
  // The 101 compressions share at most 52 QPs, so the way back cannot always return the starting
  // value, only one no higher with the same QP.
  FUZZ_CHECK(lowest <= guint(compression) &&
             gst_velkor_lib_h264_get_qp(gint32(lowest), table) == qp);
  FUZZ_CHECK(gst_velkor_lib_h264_get_compression(in.ConsumeIntegral<guint8>(), table) <= 100);
  guint32 skip = 0, sub = 0;
  // Neither threshold is compared; the call is only run for each QP from 0 to 51.
  gst_velkor_lib_h264_set_thresholds(&skip, &sub, in.ConsumeIntegralInRange<guint>(0, 51));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  velkor::fuzz::init_gstreamer();
  bootblock_sim_reset();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // All checks draw from one provider, so reordering them or their draws changes what a saved
  // input means. Once the data runs out, a draw gives the lowest value of its range: an empty
  // input has profile -2, which the SPS writer must refuse.
  FuzzedDataProvider in(data, size);
  check_sps(in);
  check_mpeg4(in);
  check_qp_tables(in);
  check_jpeg(in);
  return 0;
}
