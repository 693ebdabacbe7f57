#include "h264.h"

#include <algorithm>
#include <bit>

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
  // A byte-aligned byte string.
  void bytes(const guint8 *data, guint32 n) {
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
constexpr guint32 kNalSei = 6;
constexpr guint32 kSeiUserDataUnregistered = 5;

// Writes the payload with emulation_prevention_three_byte inserted where
// clause 7.4.1 needs one: after two zero bytes that a byte of 3 or less follows.
void put_escaped(NalWriter &w, const guint8 *payload, guint32 length) {
  guint32 i = 0;
  while (i < length) {
    if (i + 2 < length && payload[i] == 0 && payload[i + 1] == 0 && payload[i + 2] <= 3) {
      w.u(8, 0x00);
      w.u(8, 0x00);
      w.u(8, 0x03);  // emulation_prevention_three_byte
      i += 2;
    } else {
      w.u(8, payload[i]);
      ++i;
    }
  }
}

}  // namespace

extern "C" {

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
