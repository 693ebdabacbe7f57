/* SPDX-License-Identifier: LGPL-2.1-or-later */
// Internal: the bit writers of the H.264 and MPEG-4 header writers.  Both
// write most significant bit first and insert no emulation prevention.
#pragma once

#include <glib.h>

namespace velkor {

// Appends the low n bits (0 to 32) of value.  While a byte is incomplete its
// bits sit right-aligned in buffer[*byte_index], *free_bits (1 to 8) of it
// still free; old content of a byte is shifted out before the byte is final.
// value must fit in n bits: higher bits would spoil the current byte.
void h264_put_bits(guint32 value, guint32 n, guint8 *buffer, guint32 *byte_index,
                   guint32 *free_bits);

// Left-aligns the bits of an incomplete last byte (zeros after them) and
// returns the length of what was written, in bytes.
guint32 h264_finish(guint8 *buffer, guint32 byte_index, guint32 free_bits);

struct MpegBitWriter {
  guint8 *buffer;
  guint32 capacity;      // in bits, as the caller states it; not checked
  guint32 bit_position;  // bits written so far
};

// Appends the low n bits of value; nothing for n <= 0.
void mpeg_put_bits(MpegBitWriter *writer, guint32 value, gint n);
// next_start_code() stuffing (ISO/IEC 14496-2 clause 5.2.4): a 0 bit, then 1
// bits up to the byte boundary.
void mpeg_put_stuffing(MpegBitWriter *writer);
// Bytes touched so far.
inline guint32 mpeg_length(const MpegBitWriter &writer) {
  return (writer.bit_position + 7) / 8;
}

}  // namespace velkor
