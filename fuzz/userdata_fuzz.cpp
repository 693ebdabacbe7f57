/* SPDX-License-Identifier: LGPL-2.1-or-later */
// Trigger data of any length and content through the user data insertion of
// the three containers, and any payload through the SEI writer; every output
// within the longest length that the library documents, and read back.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gst/velkorlib/h264.h>
#include <gst/velkorlib/userdata.h>

#include "bootblock/bootblock.h"
#include "fuzz_support.h"

namespace {

constexpr size_t kMaxJpegItems = 289;
constexpr size_t kMaxMpegItems = 294;
constexpr size_t kMaxSeiPayload = 285;

// Longest SEI NAL unit for a payload of length bytes: start code, NAL header,
// payload type, the payload size bytes, the UUID, the payload with an
// emulation prevention byte at most every two bytes, the trailing bits.
size_t longest_sei(size_t length) {
  return 4 + 1 + 1 + ((length + 16) / 255 + 1) + 16 + length + length / 2 + 1;
}

using velkor::fuzz::Buffer;

// Reads an SEI NAL unit back (ITU-T H.264 clauses 7.3.2.3 and 7.4.1) and
// returns the payload behind the UUID.
std::vector<uint8_t> read_sei(const guint8 *nal, size_t length) {
  FUZZ_CHECK(length >= 4 + 1 + 1 + 1 + 16 + 1);
  FUZZ_CHECK(nal[0] == 0 && nal[1] == 0 && nal[2] == 0 && nal[3] == 1);
  FUZZ_CHECK(nal[4] == 0x06 && nal[5] == 0x05);
  FUZZ_CHECK(nal[length - 1] == 0x80);
  // Emulation prevention undone; no start code prefix may be left inside.
  std::vector<uint8_t> rbsp;
  int zeros = 0;
  for (size_t i = 5; i + 1 < length; ++i) {
    const uint8_t b = nal[i];
    FUZZ_CHECK(!(zeros >= 2 && b < 3));
    if (zeros >= 2 && b == 3) {
      zeros = 0;
      continue;
    }
    zeros = b == 0 ? zeros + 1 : 0;
    rbsp.push_back(b);
  }
  size_t p = 1, payload_size = 0;
  while (p < rbsp.size() && rbsp[p] == 0xFF) payload_size += rbsp[p++];
  FUZZ_CHECK(p < rbsp.size());
  payload_size += rbsp[p++];
  FUZZ_CHECK(payload_size >= 16 && rbsp.size() - p == payload_size);
  for (size_t i = 0; i < 16; ++i) FUZZ_CHECK(rbsp[p + i] == 0xAA);
  return std::vector<uint8_t>(rbsp.begin() + p + 16, rbsp.end());
}

void check_sei(const uint8_t *payload, size_t length) {
  Buffer out(longest_sei(length));
  const guint32 n = h264_insert_sei(out.bytes, payload, static_cast<guint32>(length));
  if (length == 0) {
    FUZZ_CHECK(n == 0);
    return;
  }
  FUZZ_CHECK(n <= out.size);
  FUZZ_CHECK(read_sei(out.bytes, n) == std::vector<uint8_t>(payload, payload + length));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  velkor::fuzz::init_gstreamer();
  bootblock_sim_reset();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider in(data, size);
  const GstVelkorTimeVal tv = {in.ConsumeIntegral<gint32>(), in.ConsumeIntegral<gint32>()};
  const bool with_trigger = in.ConsumeBool();
  const std::vector<uint8_t> rest = in.ConsumeRemainingBytes<uint8_t>();

  // The SEI writer takes any payload.
  check_sei(rest.data(), rest.size());

  // Trigger data is a string: it ends at the first NUL.
  const std::string bytes(rest.begin(), rest.end());
  const std::string text = bytes.substr(0, bytes.find('\0'));
  gchar *trigger = with_trigger ? const_cast<gchar *>(text.c_str()) : nullptr;
  gst_velkor_lib_user_data_set(GST_VELKOR_USER_DATA_TRIGGER, &trigger, 1);

  {
    Buffer out(kMaxJpegItems);
    const guint n =
        gst_velkor_lib_insert_user_data(out.bytes, 1, &tv, GST_VELKOR_CONTAINER_JPEG, 1);
    FUZZ_CHECK(n <= out.size);
    // Time (17 bytes) and identity (17 bytes) items, then the trigger item.
    const size_t item = with_trigger ? 6 + std::min<size_t>(text.size(), 255 - 6) : 0;
    FUZZ_CHECK(n == 17 + 17 + item);
    if (with_trigger) {
      const guint8 *t = out.bytes + 34;
      FUZZ_CHECK(t[0] == 0xFF && t[1] == 0xFE && size_t(t[2] << 8 | t[3]) == item - 2);
      FUZZ_CHECK(std::memcmp(t + 6, text.data(), item - 6) == 0);
    }
  }
  for (gint full = 0; full <= 1; ++full) {
    Buffer out(longest_sei(kMaxSeiPayload));
    const guint n =
        gst_velkor_lib_insert_user_data(out.bytes, full, &tv, GST_VELKOR_CONTAINER_H264, 1);
    FUZZ_CHECK(n <= out.size);
    if (n == 0) {
      FUZZ_CHECK(!with_trigger && !full);
      continue;
    }
    const std::vector<uint8_t> payload = read_sei(out.bytes, n);
    FUZZ_CHECK(payload.size() <= kMaxSeiPayload);
    if (with_trigger) {
      // The trigger item comes last: length, tag, kind, the text cut to 255 bytes.
      const size_t item = 4 + std::min<size_t>(text.size(), 255 - 4);
      FUZZ_CHECK(payload.size() >= item);
      const uint8_t *t = payload.data() + payload.size() - item;
      FUZZ_CHECK(size_t(t[0] << 8 | t[1]) == item - 2 && t[2] == 0x0A && t[3] == 3);
      FUZZ_CHECK(std::memcmp(t + 4, text.data(), item - 4) == 0);
    }
  }
  for (gint full = 0; full <= 1; ++full) {
    Buffer out(kMaxMpegItems);
    const guint n =
        gst_velkor_lib_insert_user_data(out.bytes, full, &tv, GST_VELKOR_CONTAINER_MPEG4, 1);
    FUZZ_CHECK(n <= out.size);
    if (!full) {
      FUZZ_CHECK(n == 0);
      continue;
    }
    // Identity (4 + 13) and time (4 + 14) items, then the trigger item.
    const size_t item = with_trigger ? 4 + 2 + std::min<size_t>(text.size(), 255 - 2) : 0;
    FUZZ_CHECK(n == 17 + 18 + item);
  }

  // A finished JPEG frame of any content: only its time item is rewritten.
  if (rest.empty()) return 0;
  std::vector<guint8> frame(rest);
  const guint found =
      gst_velkor_lib_update_jpeg_timestamp(frame.data(), guint(frame.size()), &tv, 1);
  size_t changed = 0;
  for (size_t i = 0; i < frame.size(); ++i) changed += frame[i] != rest[i];
  FUZZ_CHECK(found || changed == 0);
  FUZZ_CHECK(changed <= 17);
  return 0;
}
