/* SPDX-License-Identifier: LGPL-2.1-or-later */
// velkorstamp on arbitrary frames: the first byte chooses the caps (H.264
// byte-stream, avc with a NAL length of 1, 2 or 4 bytes, avc3, MPEG-4 or
// JPEG) and whether the full item set goes in, the rest is the frame.  What
// comes out is the frame with at most one span replaced by an item set, the
// same whether the frame's memory ends with it or runs on with stale bytes,
// and stamping that once more changes nothing where the form is exact (JPEG,
// avc).
#include <algorithm>

#include <gst/velkorlib/gstvelkorlib.h>

#include "element_support.h"

namespace {

using velkor::fuzz::buffer_bytes;

constexpr size_t kItemsMax = 512;

const char *const kCaps[] = {
    "video/x-h264,stream-format=byte-stream,alignment=au",
    "video/x-h264,stream-format=avc,alignment=au,codec_data=(buffer)0142001efce10000",
    "video/x-h264,stream-format=avc,alignment=au,codec_data=(buffer)0142001efde10000",
    "video/x-h264,stream-format=avc,alignment=au,codec_data=(buffer)0142001effe10000",
    "video/x-h264,stream-format=avc3,alignment=au,codec_data=(buffer)0142001effe10000",
    "video/mpeg,mpegversion=4,systemstream=false",
    "image/jpeg",
};

// The frame in memory of its own size (a read past it is an ASan finding),
// or in memory four times its size, the rest filled with a pattern, as a
// pool's buffers are (a stale byte of it in the output is a finding).
GstBuffer *frame_buffer(const std::vector<uint8_t> &frame, bool roomy) {
  GstBuffer *buffer;
  if (roomy || frame.empty()) {
    const size_t capacity = 4 * frame.size() + 64;
    buffer = gst_buffer_new_allocate(nullptr, capacity, nullptr);
    gst_buffer_memset(buffer, 0, 0xA5, capacity);
    gst_buffer_fill(buffer, 0, frame.data(), frame.size());
    gst_buffer_set_size(buffer, frame.size());
  } else {
    // A block of exactly the frame's size (a GstMemory of the allocator
    // has padding behind its data).
    buffer = gst_buffer_new_wrapped(g_memdup2(frame.data(), frame.size()), frame.size());
  }
  GST_BUFFER_PTS(buffer) = GST_SECOND;
  static GstStaticCaps unix_caps = GST_STATIC_CAPS("timestamp/x-unix");
  GstCaps *caps = gst_static_caps_get(&unix_caps);
  gst_buffer_add_reference_timestamp_meta(buffer, caps, 1700000000 * GST_SECOND,
                                          GST_CLOCK_TIME_NONE);
  gst_caps_unref(caps);
  return buffer;
}

std::vector<uint8_t> push(GstHarness *h, const std::vector<uint8_t> &frame, bool roomy) {
  GstBuffer *out = gst_harness_push_and_pull(h, frame_buffer(frame, roomy));
  FUZZ_CHECK(out != nullptr);
  std::vector<uint8_t> bytes = buffer_bytes(out);
  gst_buffer_unref(out);
  return bytes;
}

// out is in with one span (possibly empty) replaced by at most kItemsMax bytes.
void check_one_splice(const std::vector<uint8_t> &in, const std::vector<uint8_t> &out) {
  const size_t common = std::min(in.size(), out.size());
  size_t prefix = 0, suffix = 0;
  while (prefix < common && in[prefix] == out[prefix]) prefix++;
  while (suffix < common - prefix && in[in.size() - 1 - suffix] == out[out.size() - 1 - suffix])
    suffix++;
  FUZZ_CHECK(out.size() - prefix - suffix <= kItemsMax);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  velkor::fuzz::init_gstreamer();
  velkor::fuzz::load_plugin();
  gchar *trigger = const_cast<gchar *>("fuzz");
  gst_velkor_lib_user_data_set(GST_VELKOR_USER_DATA_TRIGGER, &trigger, 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const size_t format = data[0] % G_N_ELEMENTS(kCaps);
  const bool full = (data[0] & 0x80) == 0;
  const std::vector<uint8_t> frame(data + 1, data + size);

  GstHarness *h = gst_harness_new("velkorstamp");
  g_object_set(h->element, "full", full, nullptr);
  gst_harness_set_src_caps_str(h, kCaps[format]);
  std::vector<uint8_t> once = push(h, frame, false);
  check_one_splice(frame, once);
  FUZZ_CHECK(push(h, frame, true) == once);
  std::vector<uint8_t> twice = push(h, once, false);
  check_one_splice(once, twice);
  if (format != 0 && format != 5) FUZZ_CHECK(twice == once);
  gst_harness_teardown(h);
  return 0;
}
