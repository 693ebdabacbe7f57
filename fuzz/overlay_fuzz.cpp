/* SPDX-License-Identifier: LGPL-2.1-or-later */
// Overlay image files of any header, length and truncation, loaded into the
// simulated driver's overlay memory for a fuzzed frame and position, with or
// without a text band beside them.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include <gst/velkorlib/gstvelkoroverlay.h>

#include "fuzz_support.h"

namespace {

using velkor::fuzz::check_driver_released;

constexpr size_t kHeaderSize = 78;
// Enough for a few overlays of a large image; bigger allocations are refused
// as a driver out of memory refuses them.
constexpr size_t kDriverMemory = 32u << 20;

// What gst_velkor_lib_overlay_size must answer for a file of these bytes.
guint32 expected_overlay_size(const std::vector<uint8_t> &file) {
  if (file.size() < kHeaderSize) return 0;
  const uint8_t *h = file.data();
  if (h[0] != 'o' || h[1] != 'g' || h[4] >= 3 || h[5] != 16) return 0;
  const guint32 size = static_cast<guint32>(file.size());
  return h[4] == 2 ? size * 2 : size;
}

void check_slots(const GstVelkorOverlayProp &prop, const guint32 *slots) {
  int filled = 0;
  for (int i = 0; i < GST_VELKOR_OVERLAY_SLOTS; ++i) {
    if (slots[i] == 0) continue;
    ++filled;
    FUZZ_CHECK(camsim_overlay_size(slots[i]) != 0);
    FUZZ_CHECK(camsim_overlay_guard_intact(slots[i]));
  }
  FUZZ_CHECK(prop.allocated == filled);
  FUZZ_CHECK(camsim_overlay_count() == filled);
  FUZZ_CHECK(camsim_live_mappings() == 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  velkor::fuzz::init_gstreamer();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static velkor::fuzz::MemFile image("overlay-image");
  FuzzedDataProvider in(data, size);

  camsim_reset();
  camsim_set_overlay_memory(kDriverMemory);
  const int fd = open("/dev/cam0", O_RDWR);
  FUZZ_CHECK(fd >= 0);

  GstVelkorOverlayProp prop{};
  guint32 slots[GST_VELKOR_OVERLAY_SLOTS] = {};
  gst_velkor_lib_overlay_init(fd, &prop, nullptr, nullptr);
  prop.frame_width = in.ConsumeIntegral<gint32>();
  prop.frame_height = in.ConsumeIntegral<gint32>();
  prop.image_x = in.ConsumeIntegral<gint32>();
  prop.image_y = in.ConsumeIntegral<gint32>();
  prop.monochrome = in.ConsumeIntegralInRange<guint32>(0, 2);
  const bool text_first = in.ConsumeBool();
  const bool text_after = in.ConsumeBool();
  prop.position = in.ConsumeIntegralInRange<guint32>(0, 2);
  prop.text_outside = in.ConsumeBool();
  prop.text_size = in.ConsumeIntegralInRange<guint8>(0, 7);
  prop.text_color = in.ConsumeIntegralInRange<guint8>(0, 5);
  prop.bg_color = in.ConsumeIntegralInRange<guint8>(0, 5);
  const std::string text = in.ConsumeRandomLengthString(sizeof prop.text - 1);
  std::memcpy(prop.text, text.c_str(), text.size() + 1);
  const std::vector<uint8_t> file = in.ConsumeRemainingBytes<uint8_t>();
  image.set(file.data(), file.size());
  prop.image_file = const_cast<gchar *>(image.path());

  FUZZ_CHECK(gst_velkor_lib_overlay_size(image.path()) == expected_overlay_size(file));

  const auto render = [&](guint32 type) {
    prop.overlay_type = type;
    gst_velkor_lib_render_overlay(&prop, slots);
    check_slots(prop, slots);
  };
  if (text_first) render(GST_VELKOR_OVERLAY_TYPE_TEXT);
  render(GST_VELKOR_OVERLAY_TYPE_IMAGE);
  FUZZ_CHECK(prop.image_moved == 0);
  if (slots[GST_VELKOR_OVERLAY_SLOT_IMAGE] != 0 && file.size() >= kHeaderSize) {
    // The image's memory holds its padded rows.
    const guint64 w = (guint64(file[6] | file[7] << 8) + 15) & ~guint64(15);
    const guint64 h = (guint64(file[8] | file[9] << 8) + 3) & ~guint64(3);
    FUZZ_CHECK(camsim_overlay_size(slots[GST_VELKOR_OVERLAY_SLOT_IMAGE]) >= w * h * 2);
  }
  if (text_after) {
    render(GST_VELKOR_OVERLAY_TYPE_TEXT);
    // A second image render reuses the slots the first one filled.
    render(GST_VELKOR_OVERLAY_TYPE_IMAGE);
  }

  for (guint32 slot = 0; slot < GST_VELKOR_OVERLAY_SLOTS; ++slot)
    gst_velkor_lib_remove_overlay(slots, slot, &prop);
  FUZZ_CHECK(prop.allocated == 0);
  FUZZ_CHECK(prop.text_conf == nullptr);
  FUZZ_CHECK(camsim_overlay_count() == 0);
  close(fd);
  check_driver_released();
  return 0;
}
