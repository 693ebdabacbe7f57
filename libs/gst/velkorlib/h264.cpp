/* SPDX-License-Identifier: LGPL-2.1-or-later */
#include "h264.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "bitwriter.h"

namespace velkor {

void h264_put_bits(guint32 value, guint32 n, guint8 *buffer, guint32 *byte_index,
                   guint32 *free_bits) {
  while (n > 0) {
    const guint32 take = std::min(*free_bits, n);
    guint8 &byte = buffer[*byte_index];
    byte = static_cast<guint8>(byte << take);
    n -= take;
    byte |= static_cast<guint8>(value >> n);
    value &= (1u << n) - 1;  // n < 32 here: take is at least 1
    *free_bits -= take;
    if (*free_bits == 0) {
      *free_bits = 8;
      ++*byte_index;
    }
  }
}

guint32 h264_finish(guint8 *buffer, guint32 byte_index, guint32 free_bits) {
  if (free_bits == 8) return byte_index;
  buffer[byte_index] = static_cast<guint8>(buffer[byte_index] << free_bits);
  return byte_index + 1;
}

}  // namespace velkor

namespace {

// One NAL unit being written: fixed-length fields u(n) and the Exp-Golomb
// codes ue(v) and se(v) of ITU-T H.264 clause 9.1.
class NalWriter {
 public:
  explicit NalWriter(guint8 *buffer) : buffer_(buffer) {}

  void u(guint32 n, guint32 value) {
    velkor::h264_put_bits(value, n, buffer_, &byte_index_, &free_bits_);
  }
  // codeNum k as k + 1 in 2 * floor(log2(k + 1)) + 1 bits; k < 2^32 - 1.
  void ue(guint32 k) {
    const guint32 len = static_cast<guint32>(std::bit_width(k + 1));
    u(len - 1, 0);
    u(len, k + 1);
  }
  // Clause 9.1.1: v > 0 maps to 2v - 1, v <= 0 to -2v.
  void se(gint32 v) {
    ue(v > 0 ? 2 * static_cast<guint32>(v) - 1 : 2 * (0u - static_cast<guint32>(v)));
  }
  // A byte string; copied whole when the writer is at a byte boundary.
  void bytes(const guint8 *data, guint32 n) {
    if (free_bits_ == 8) {
      std::memcpy(buffer_ + byte_index_, data, n);
      byte_index_ += n;
      return;
    }
    for (guint32 i = 0; i < n; ++i) u(8, data[i]);
  }
  // Length of the finished NAL unit in bytes.
  guint32 finish() { return velkor::h264_finish(buffer_, byte_index_, free_bits_); }

 private:
  guint8 *buffer_;
  guint32 byte_index_ = 0;
  guint32 free_bits_ = 8;
};

constexpr guint32 kStartCode = 0x00000001;
constexpr guint32 kNalSei = 6;  // nal_unit_type of Table 7-1
constexpr guint32 kNalSps = 7;
constexpr guint32 kNalPps = 8;
constexpr guint32 kSeiUserDataUnregistered = 5;

// Writes the payload with emulation_prevention_three_byte inserted where
// clause 7.4.1 needs one: after two zero bytes that a byte of 3 or less follows.
// Only a zero byte can start the pattern: the runs between are copied whole.
void put_escaped(NalWriter &w, const guint8 *payload, guint32 length) {
  static constexpr guint8 kEscape[] = {0x00, 0x00, 0x03};  // emulation_prevention_three_byte
  guint32 run = 0;                                         // start of the bytes not yet written
  for (guint32 i = 0; i < length;) {
    const void *zero = std::memchr(payload + i, 0, length - i);
    if (zero == nullptr) break;
    i = static_cast<guint32>(static_cast<const guint8 *>(zero) - payload);
    if (i + 2 < length && payload[i + 1] == 0 && payload[i + 2] <= 3) {
      w.bytes(payload + run, i - run);
      w.bytes(kEscape, sizeof kEscape);
      i += 2;
      run = i;
    } else {
      ++i;
    }
  }
  w.bytes(payload + run, length - run);
}

// level_idc with MaxMBPS (macroblocks/s), MaxFS (macroblocks) and MaxBR
// (1000 bit/s), from ITU-T H.264 Table A-1; level 1b is left out.
struct LevelLimits {
  guint32 level_idc, max_mbps, max_fs, max_br;
};
constexpr LevelLimits kLevels[] = {
    {10, 1485, 99, 64},        {11, 3000, 396, 192},        {12, 6000, 396, 384},
    {13, 11880, 396, 768},     {20, 11880, 396, 2000},      {21, 19800, 792, 4000},
    {22, 20250, 1620, 4000},   {30, 40500, 1620, 10000},    {31, 108000, 3600, 14000},
    {32, 216000, 5120, 20000}, {40, 245760, 8192, 20000},   {41, 245760, 8192, 50000},
    {42, 522240, 8704, 50000}, {50, 589824, 22080, 135000}, {51, 983040, 36864, 240000},
};
// Taken for a stream whose bit rate is not given, and for unknown levels.
constexpr guint32 kDefaultBitRate = 50000;
constexpr guint32 kHighestLevel = 51;

constexpr gint kProfileBaseline = 0, kProfileMain = 1, kProfileHigh = 2;

// profile_idc by profile code (ITU-T H.264 clauses A.2.1, A.2.2, A.2.4).
constexpr guint32 kProfileIdc[] = {66, 77, 100};

// aspect_ratio_idc of Table E-1, with sar_width and sar_height for Extended_SAR.
struct AspectRatio {
  guint32 idc, sar_width = 0, sar_height = 0;
};
constexpr guint32 kSquare = 1, kSar12to11 = 2, kSar10to11 = 3, kExtendedSar = 255;

// The pixel shape of the camera's picture sizes.  Portrait sizes are the
// rotated forms, whose pixels are the landscape shape turned on end; 704 x 288
// and 704 x 240 are single fields, whose pixels are twice as tall.
AspectRatio aspect_ratio(guint32 video_standard, gint32 driver_type, gint32 w, gint32 h) {
  if (driver_type == 1) return {kSquare};
  switch (video_standard) {
    case 0:  // 625 lines, 12:11 pixels up to full D1 width
      if (w <= h && w == 288 && h == 704) return {kExtendedSar, 22, 12};
      if (w <= h) return {kExtendedSar, 11, 12};
      if (w == 704 && h == 288) return {kExtendedSar, 12, 22};
      if (w < 769) return {kSar12to11};
      return {kSquare};
    case 1:  // 525 lines, 10:11 pixels up to full D1 width
      if (w <= h && w == 240 && h == 704) return {kExtendedSar, 22, 10};
      if (w <= h) return {kExtendedSar, 11, 10};
      if (w == 704 && h == 240) return {kExtendedSar, 10, 22};
      if (w < 721) return {kSar10to11};
      return {kSquare};
    case 5:  // 1440 x 1080 carries a 16:9 picture
      if (w == 1440 && h == 1080) return {kExtendedSar, 4, 3};
      if (w == 1080 && h == 1440) return {kExtendedSar, 3, 4};
      return {kSquare};
    default:
      return {kSquare};
  }
}

// video_format (Table E-2) and colour_primaries (Table E-3), which is also
// used as matrix_coefficients (Table E-5).
struct VideoSignal {
  guint32 video_format, colour_primaries;
};
VideoSignal video_signal(guint32 video_standard, gint32 driver_type) {
  if (driver_type == 1) return {5, 1};  // unspecified format, BT.709
  switch (video_standard) {
    case 0:
      return {1, 5};  // PAL, BT.470 System B/G
    case 1:
      return {2, 6};  // NTSC, SMPTE 170M
    default:
      return {5, 1};  // unspecified format, BT.709
  }
}

// Luma samples of the frame cropped off the right or bottom end, in units of
// two (CropUnitX and CropUnitY of 4:2:0 frames, clause 7.4.2.1.1).
guint32 crop_offset(gint32 size) {
  return size % 16 != 0 ? static_cast<guint32>(16 - size % 16) / 2 : 0;
}

}  // namespace

extern "C" {

guint32 h264_get_level(guint32 pixels, guint32 bit_rate, guint32 frame_rate) {
  const guint32 mbs = pixels / 256;
  const guint32 mbps = frame_rate * mbs;
  const guint32 br = bit_rate != 0 ? bit_rate : kDefaultBitRate;
  for (const LevelLimits &l : kLevels)
    if (l.max_mbps >= mbps && l.max_fs >= mbs && l.max_br >= br) return l.level_idc;
  return kHighestLevel;
}

guint32 h264_level_get_max_bit_rate_limit(guint32 level) {
  for (const LevelLimits &l : kLevels)
    if (l.level_idc == (level & 0xFF)) return l.max_br;
  return kDefaultBitRate;
}

gint32 h264_insert_sps(guint8 *buffer, guint32 level, gint32 width, gint32 height, gint,
                       guint32 video_standard, gint32 driver_type, gint profile) {
  if (profile < kProfileBaseline || profile > kProfileHigh || width <= 0 || height <= 0) return 0;
  const guint32 profile_idc = kProfileIdc[profile];
  const guint32 level_idc = level & 0xFF;
  const guint32 pic_width_in_mbs_minus1 = (static_cast<guint32>(width) + 15) / 16 - 1;
  const guint32 pic_height_in_map_units_minus1 = (static_cast<guint32>(height) + 15) / 16 - 1;
  const guint32 frame_cropping_flag = width % 16 != 0 || height % 16 != 0;
  const guint32 frame_crop_right_offset = crop_offset(width);
  const guint32 frame_crop_bottom_offset = crop_offset(height);
  const AspectRatio aspect = aspect_ratio(video_standard, driver_type, width, height);
  const VideoSignal signal = video_signal(video_standard, driver_type);
  const guint32 chroma_sample_loc_type = driver_type == 1 ? 1 : 0;

  // seq_parameter_set_rbsp() (clause 7.3.2.1.1)
  NalWriter w(buffer);
  w.u(32, kStartCode);
  w.u(1, 0);  // forbidden_zero_bit
  w.u(2, 3);  // nal_ref_idc
  w.u(5, kNalSps);
  w.u(8, profile_idc);
  w.u(1, 0);  // constraint_set0_flag
  w.u(1, 0);  // constraint_set1_flag
  w.u(1, 0);  // constraint_set2_flag
  w.u(1, 0);  // constraint_set3_flag
  w.u(1, 0);  // constraint_set4_flag
  w.u(1, 0);  // constraint_set5_flag
  w.u(2, 0);  // reserved_zero_2bits
  w.u(8, level_idc);
  w.ue(0);  // seq_parameter_set_id
  if (profile == kProfileHigh) {
    w.ue(1);    // chroma_format_idc: 4:2:0
    w.ue(0);    // bit_depth_luma_minus8
    w.ue(0);    // bit_depth_chroma_minus8
    w.u(1, 0);  // qpprime_y_zero_transform_bypass_flag
    w.u(1, 0);  // seq_scaling_matrix_present_flag
  }
  w.ue(0);    // log2_max_frame_num_minus4
  w.ue(0);    // pic_order_cnt_type
  w.ue(9);    // log2_max_pic_order_cnt_lsb_minus4
  w.ue(1);    // max_num_ref_frames
  w.u(1, 0);  // gaps_in_frame_num_value_allowed_flag
  w.ue(pic_width_in_mbs_minus1);
  w.ue(pic_height_in_map_units_minus1);
  w.u(1, 1);  // frame_mbs_only_flag
  w.u(1, 1);  // direct_8x8_inference_flag
  w.u(1, frame_cropping_flag);
  if (frame_cropping_flag) {
    w.ue(0);  // frame_crop_left_offset
    w.ue(frame_crop_right_offset);
    w.ue(0);  // frame_crop_top_offset
    w.ue(frame_crop_bottom_offset);
  }
  w.u(1, 1);  // vui_parameters_present_flag

  // vui_parameters() (clause E.1.1)
  w.u(1, 1);  // aspect_ratio_info_present_flag
  w.u(8, aspect.idc);
  if (aspect.idc == kExtendedSar) {
    w.u(16, aspect.sar_width);
    w.u(16, aspect.sar_height);
  }
  w.u(1, 0);  // overscan_info_present_flag
  w.u(1, 1);  // video_signal_type_present_flag
  w.u(3, signal.video_format);
  w.u(1, 1);  // video_full_range_flag
  w.u(1, 1);  // colour_description_present_flag
  w.u(8, signal.colour_primaries);
  w.u(8, 1);                        // transfer_characteristics: BT.709
  w.u(8, signal.colour_primaries);  // matrix_coefficients
  w.u(1, 1);                        // chroma_loc_info_present_flag
  w.ue(chroma_sample_loc_type);     // chroma_sample_loc_type_top_field
  w.ue(chroma_sample_loc_type);     // chroma_sample_loc_type_bottom_field
  w.u(1, 0);                        // timing_info_present_flag
  w.u(1, 0);                        // nal_hrd_parameters_present_flag
  w.u(1, 0);                        // vcl_hrd_parameters_present_flag
  w.u(1, 0);                        // pic_struct_present_flag
  w.u(1, 1);                        // bitstream_restriction_flag
  w.u(1, 1);                        // motion_vectors_over_pic_boundaries_flag
  w.ue(0);                          // max_bytes_per_pic_denom
  w.ue(0);                          // max_bits_per_mb_denom
  w.ue(8);                          // log2_max_mv_length_horizontal
  w.ue(7);                          // log2_max_mv_length_vertical
  w.ue(0);                          // max_num_reorder_frames
  w.ue(1);                          // max_dec_frame_buffering

  w.u(1, 1);  // rbsp_stop_one_bit
  return static_cast<gint32>(w.finish());
}

gint32 h264_insert_pps(guint8 *buffer, gint profile) {
  const bool high = profile == kProfileHigh;
  const guint32 entropy_coding_mode_flag = profile == kProfileMain || high;  // CABAC

  // pic_parameter_set_rbsp() (clause 7.3.2.2)
  NalWriter w(buffer);
  w.u(32, kStartCode);
  w.u(1, 0);  // forbidden_zero_bit
  w.u(2, 3);  // nal_ref_idc
  w.u(5, kNalPps);
  w.ue(0);  // pic_parameter_set_id
  w.ue(0);  // seq_parameter_set_id
  w.u(1, entropy_coding_mode_flag);
  w.u(1, 0);  // bottom_field_pic_order_in_frame_present_flag
  w.ue(0);    // num_slice_groups_minus1
  w.ue(0);    // num_ref_idx_l0_default_active_minus1
  w.ue(0);    // num_ref_idx_l1_default_active_minus1
  w.u(1, 0);  // weighted_pred_flag
  w.u(2, 0);  // weighted_bipred_idc
  w.se(0);    // pic_init_qp_minus26
  w.se(0);    // pic_init_qs_minus26
  w.se(0);    // chroma_qp_index_offset
  w.u(1, 1);  // deblocking_filter_control_present_flag
  w.u(1, 0);  // constrained_intra_pred_flag
  w.u(1, 0);  // redundant_pic_cnt_present_flag
  if (high) {
    w.u(1, 1);  // transform_8x8_mode_flag
    w.u(1, 0);  // pic_scaling_matrix_present_flag
    w.se(0);    // second_chroma_qp_index_offset
  }
  w.u(1, 1);  // rbsp_stop_one_bit
  return static_cast<gint32>(w.finish());
}

guint32 h264_insert_sei(guint8 *buffer, const guint8 *payload, guint32 length) {
  if (length == 0) return 0;
  static constexpr guint8 kUuid[16] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA,
                                       0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
  guint32 payload_size = length + sizeof kUuid;

  NalWriter w(buffer);
  w.u(32, kStartCode);
  w.u(1, 0);  // forbidden_zero_bit
  w.u(2, 0);  // nal_ref_idc
  w.u(5, kNalSei);
  w.u(8, kSeiUserDataUnregistered);  // last_payload_type_byte
  // payloadSize as ff_byte repeats and last_payload_size_byte (clause 7.3.2.3.1)
  for (; payload_size >= 255; payload_size -= 255) w.u(8, 0xFF);
  w.u(8, payload_size);
  w.bytes(kUuid, sizeof kUuid);  // uuid_iso_iec_11578
  put_escaped(w, payload, length);
  w.u(1, 1);  // rbsp_stop_one_bit; finish() adds the alignment zero bits
  return w.finish();
}

}  // extern "C"
