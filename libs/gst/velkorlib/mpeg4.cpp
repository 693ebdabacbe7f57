/* SPDX-License-Identifier: LGPL-2.1-or-later */
#include "mpeg4.h"

#include "bitwriter.h"

namespace velkor {

// Writes the low n bits of value, most significant first. A byte is cleared when its first bit is
// reached, so the buffer may hold old data, but a writer must start on a byte boundary. For n
// above 32 the leading bits are written as 0, which avoids shifting a 32-bit value by 32 or more.
void mpeg_put_bits(MpegBitWriter *writer, guint32 value, gint n) {
  for (gint i = n - 1; i >= 0; --i) {
    const guint32 pos = writer->bit_position;
    guint8 &byte = writer->buffer[pos / 8];
    if (pos % 8 == 0) byte = 0;
    const guint32 bit = i < 32 ? (value >> i) & 1 : 0;
    byte |= static_cast<guint8>(bit << (7 - pos % 8));
    ++writer->bit_position;
  }
}

// Aligns the writer with a 0 bit followed by 1 bits. An already aligned writer still gets a whole
// byte, 0x7F, because the 0 bit is written unconditionally.
void mpeg_put_stuffing(MpegBitWriter *writer) {
  mpeg_put_bits(writer, 0, 1);
  while (writer->bit_position % 8 != 0) mpeg_put_bits(writer, 1, 1);
}

}  // namespace velkor

namespace {

using velkor::mpeg_put_bits;
using velkor::mpeg_put_stuffing;

// Start codes of ISO/IEC 14496-2 Table 6-3.
constexpr guint32 kVisualObjectSequenceStartCode = 0x000001B0;
constexpr guint32 kVisualObjectStartCode = 0x000001B5;
constexpr guint32 kVideoObjectStartCode = 0x00000100;  // video object 0
constexpr guint32 kVideoObjectLayerStartCode = 0x00000120;
constexpr guint32 kGroupOfVopStartCode = 0x000001B3;

}  // namespace

extern "C" {

gint mpeg_insert_es_config(guint8 *buffer, guint32 profile_and_level, guint32 width,
                           guint32 height) {
  const guint32 profile_and_level_indication = profile_and_level & 0xFF;
  // Sizes wrap at 13 bits: 8191 is the largest that survives, and 8192 would be written as 0.
  const guint32 video_object_layer_width = width & 0x1FFF;
  const guint32 video_object_layer_height = height & 0x1FFF;

  // visual_object_sequence() up to its first visual_object(), then
  // visual_object() up to its video_object_layer() (clauses 6.2.2, 6.2.3)
  velkor::MpegBitWriter vos{buffer, 15 * 8, 0};
  mpeg_put_bits(&vos, kVisualObjectSequenceStartCode, 32);
  mpeg_put_bits(&vos, profile_and_level_indication, 8);
  mpeg_put_bits(&vos, kVisualObjectStartCode, 32);
  mpeg_put_bits(&vos, 0, 1);  // is_visual_object_identifier
  mpeg_put_bits(&vos, 1, 4);  // visual_object_type: video ID
  // A 1 here announces the format, range and colour_description fields that follow; the 0 in the
  // last of them means no colour codes come after it.
  mpeg_put_bits(&vos, 1, 1);  // video_signal_type
  mpeg_put_bits(&vos, 5, 3);  // video_format: unspecified
  mpeg_put_bits(&vos, 1, 1);  // video_range
  mpeg_put_bits(&vos, 0, 1);  // colour_description
  // 83 bits are written so far, so the stuffing adds 5 (01111) and the video object start code
  // begins at byte 11. With its 4 bytes the first part is 15 bytes long.
  mpeg_put_stuffing(&vos);
  mpeg_put_bits(&vos, kVideoObjectStartCode, 32);

  // video_object_layer() (clause 6.2.3), simple object, rectangular, 1 ms ticks
  const guint32 vol_offset = velkor::mpeg_length(vos);
  velkor::MpegBitWriter vol{buffer + vol_offset, 256, 0};
  mpeg_put_bits(&vol, kVideoObjectLayerStartCode, 32);
  mpeg_put_bits(&vol, 0, 1);      // random_accessible_vol
  mpeg_put_bits(&vol, 1, 8);      // video_object_type_indication: simple object
  mpeg_put_bits(&vol, 1, 1);      // is_object_layer_identifier
  // The version decides the syntax further down: with a value other than 1, sprite_enable takes
  // two bits and quarter_sample, newpred_enable and reduced_resolution_vop_enable are present.
  // Changing it means changing those fields too.
  mpeg_put_bits(&vol, 2, 4);      // video_object_layer_verid
  mpeg_put_bits(&vol, 1, 3);      // video_object_layer_priority
  mpeg_put_bits(&vol, 1, 4);      // aspect_ratio_info: square pixels
  mpeg_put_bits(&vol, 1, 1);      // vol_control_parameters
  mpeg_put_bits(&vol, 1, 2);      // chroma_format: 4:2:0
  mpeg_put_bits(&vol, 1, 1);      // low_delay
  mpeg_put_bits(&vol, 0, 1);      // vbv_parameters
  mpeg_put_bits(&vol, 0, 2);      // video_object_layer_shape: rectangular
  mpeg_put_bits(&vol, 1, 1);      // marker_bit
  // With 1000 ticks per second, each VOP header carries its time increment in 10 bits, the width
  // needed for 0 to 999.
  mpeg_put_bits(&vol, 1000, 16);  // vop_time_increment_resolution
  mpeg_put_bits(&vol, 1, 1);      // marker_bit
  mpeg_put_bits(&vol, 0, 1);      // fixed_vop_rate
  mpeg_put_bits(&vol, 1, 1);      // marker_bit
  mpeg_put_bits(&vol, video_object_layer_width, 13);
  mpeg_put_bits(&vol, 1, 1);  // marker_bit
  mpeg_put_bits(&vol, video_object_layer_height, 13);
  mpeg_put_bits(&vol, 1, 1);  // marker_bit
  mpeg_put_bits(&vol, 0, 1);  // interlaced
  mpeg_put_bits(&vol, 1, 1);  // obmc_disable
  mpeg_put_bits(&vol, 0, 2);  // sprite_enable
  mpeg_put_bits(&vol, 0, 1);  // not_8_bit
  mpeg_put_bits(&vol, 0, 1);  // quant_type
  mpeg_put_bits(&vol, 0, 1);  // quarter_sample
  mpeg_put_bits(&vol, 1, 1);  // complexity_estimation_disable
  mpeg_put_bits(&vol, 0, 1);  // resync_marker_disable
  mpeg_put_bits(&vol, 0, 1);  // data_partitioned
  mpeg_put_bits(&vol, 0, 1);  // newpred_enable
  mpeg_put_bits(&vol, 0, 1);  // reduced_resolution_vop_enable
  mpeg_put_bits(&vol, 0, 1);  // scalability
  // 121 bits plus 7 of stuffing make 16 bytes, which with the 15 before them gives 31.
  mpeg_put_stuffing(&vol);
  return static_cast<gint>(vol_offset + velkor::mpeg_length(vol));
}

gint mpeg_insert_gov_header(guint8 *buffer, gint32 seconds) {
  // The hour wraps after a day: 90061 seconds becomes 1:01:01, since 90061 / 3600 is 25 and 25 %
  // 24 is 1.
  const guint32 time_code_hours = static_cast<guint32>(seconds / 3600 % 24);
  const guint32 time_code_minutes = static_cast<guint32>(seconds / 60 % 60);
  const guint32 time_code_seconds = static_cast<guint32>(seconds % 60);

  // group_of_VideoObjectPlane() (clause 6.2.4)
  velkor::MpegBitWriter gov{buffer, 7 * 8, 0};
  mpeg_put_bits(&gov, kGroupOfVopStartCode, 32);
  mpeg_put_bits(&gov, time_code_hours, 5);
  mpeg_put_bits(&gov, time_code_minutes, 6);
  mpeg_put_bits(&gov, 1, 1);  // marker_bit
  mpeg_put_bits(&gov, time_code_seconds, 6);
  mpeg_put_bits(&gov, 1, 1);  // closed_gov
  mpeg_put_bits(&gov, 0, 1);  // broken_link
  // 52 bits plus 0111 fill exactly 7 bytes.
  mpeg_put_stuffing(&gov);
  return static_cast<gint>(velkor::mpeg_length(gov));
}

gint mpeg_create_header_timestamp(guint8 *buffer, const GstVelkorUserData *user_data) {
  const guint8 *t = user_data->timestamp;
  // Marker bits keep a run of zero bytes in the time block from forming a
  // start code inside the user data.
  velkor::MpegBitWriter w{buffer, 96, 0};
  // At most two time bytes, 16 bits, stand between marker bits, well short of the 23 zero bits
  // that open a start code. The 88 time bits, 6 markers and 2 stuffing bits add up to 12 bytes.
  mpeg_put_bits(&w, t[0], 8);
  mpeg_put_bits(&w, t[1], 8);
  mpeg_put_bits(&w, 1, 1);
  mpeg_put_bits(&w, t[2], 8);
  mpeg_put_bits(&w, t[3], 8);
  mpeg_put_bits(&w, 1, 1);
  mpeg_put_bits(&w, t[4], 8);
  mpeg_put_bits(&w, 1, 1);
  mpeg_put_bits(&w, t[5], 8);
  mpeg_put_bits(&w, t[6], 8);
  mpeg_put_bits(&w, 1, 1);
  mpeg_put_bits(&w, t[7], 8);
  mpeg_put_bits(&w, t[8], 8);
  mpeg_put_bits(&w, 1, 1);
  mpeg_put_bits(&w, t[9], 8);
  mpeg_put_bits(&w, 1, 1);
  mpeg_put_bits(&w, t[10], 8);
  mpeg_put_stuffing(&w);
  return static_cast<gint>(velkor::mpeg_length(w));
}

}  // extern "C"
