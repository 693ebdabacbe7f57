/* SPDX-License-Identifier: LGPL-2.1-or-later */
// Any sequence of image mask create, copy, add coordinate, colour, channel,
// draw, remove and free, with the camera driver's global privacy masks
// checked after every step against what the live objects hold.
#include <algorithm>
#include <set>
#include <vector>

#include <gst/velkorlib/gstvelkor5mask.h>
#include <gst/velkorlib/gstvelkormask.h>

#include "fuzz_support.h"

namespace {

constexpr int kMaskLimit = 16;
const char *const kColors[] = {"white", "black", "red", "grey", "blurred",
                               "Black", "pink",  "",    nullptr};

std::vector<CamsimMask> driver_masks() {
  std::vector<CamsimMask> out(64);
  out.resize(size_t(std::min(camsim_masks(out.data(), 64), 64)));
  return out;
}

// Every live object stands for a mask the driver holds, and the driver holds
// no mask that no live object stands for.
void check_driver(const std::vector<GstVelkorImageMask *> &live) {
  std::set<gint32> held, driver;
  for (const GstVelkorImageMask *m : live) held.insert(m->mask_index);
  for (const CamsimMask &m : driver_masks()) {
    driver.insert(m.number);
    // Corner words carry 14-bit x and y, cfg en, palette_idx and blur only.
    FUZZ_CHECK((m.top_left & ~0x3FFF3FFFu) == 0 && (m.bot_right & ~0x3FFF3FFFu) == 0);
    FUZZ_CHECK((m.cfg & ~0x5Fu) == 0);
  }
  FUZZ_CHECK(held == driver);
  velkor::fuzz::check_driver_released();
}

guint list_length(const GstVelkorImageMask *m) {
  return g_slist_length(m->coordinates);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  velkor::fuzz::init_gstreamer();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider in(data, size);
  camsim_reset();
  camsim_set_mask_limit(kMaskLimit);
  std::vector<GstVelkorImageMask *> live;

  while (in.remaining_bytes() > 0) {
    const int op = in.ConsumeIntegralInRange<int>(0, 8);
    GstVelkorImageMask *mask =
        live.empty() ? nullptr : live[in.ConsumeIntegralInRange<size_t>(0, live.size() - 1)];
    if (op == 0 || live.empty()) {
      const gboolean enable = in.ConsumeBool();
      const char *color = in.PickValueInArray(kColors);
      const int before = int(driver_masks().size());
      GstVelkorImageMask *created = gst_velkor_imagemask_create(enable, color);
      // The driver gives a mask while it has one free.
      FUZZ_CHECK((created != nullptr) == (before < kMaskLimit));
      if (created != nullptr) live.push_back(created);
    } else if (op == 1) {
      GstVelkorImageMask *copy = gst_velkor_imagemask_copy(mask);
      FUZZ_CHECK(copy != nullptr && list_length(copy) == list_length(mask));
      live.push_back(copy);
    } else if (op == 2) {
      gst_velkor_imagemask_add_coordinate(mask, in.ConsumeIntegral<gint32>(),
                                          in.ConsumeIntegral<gint32>());
    } else if (op == 3) {
      const char *color = in.PickValueInArray(kColors);
      if (color != nullptr) gst_velkor_imagemask_set_color(mask, color);
      gst_velkor_imagemask_set_enable(mask, in.ConsumeBool());
    } else if (op == 4) {
      gst_velkor_imagemask_set_channel(mask, in.ConsumeIntegralInRange<guint32>(0, 2));
    } else if (op == 5 && in.ConsumeBool()) {
      const guint before = list_length(mask);
      gint error = -1;
      const GstVelkorMaskRefusal refusal = gst_velkor_imagemask_draw_global_privacymask_checked(
          mask, in.ConsumeIntegralInRange<gint32>(-1, 2), &error);
      // The checked draw takes the first two corners out whatever the answer.
      FUZZ_CHECK(list_length(mask) == (before >= 2 ? before - 2 : 0));
      FUZZ_CHECK((refusal == GST_VELKOR_MASK_REFUSED_CORNERS) == (before < 2));
      FUZZ_CHECK(refusal != GST_VELKOR_MASK_DONE || error == 0);
    } else if (op == 5) {
      const guint before = list_length(mask);
      gst_velkor_imagemask_draw_global_privacymask(mask);
      // Drawing takes the first two corners out, when the camera answered.
      const guint after = list_length(mask);
      FUZZ_CHECK(after == before || (before >= 2 && after == before - 2) ||
                 (before == 1 && after == 0));
    } else if (op == 6) {
      GstVelkor5ImageMask *record = gst_velkor5_imagemask_create(mask);
      FUZZ_CHECK((record != nullptr) == (list_length(mask) >= 2));
      if (record != nullptr) {
        FUZZ_CHECK((record->top_left & ~0x3FFF3FFFu) == 0);
        FUZZ_CHECK((record->bot_right & ~0x3FFF3FFFu) == 0);
        FUZZ_CHECK((record->cfg & ~0x1Fu) == 0);
        gst_velkor5_imagemask_free(gst_velkor5_imagemask_copy(record));
        gst_velkor5_imagemask_free(record);
      }
    } else {
      live.erase(std::find(live.begin(), live.end(), mask));
      if (op == 7)
        gst_velkor_imagemask_free(mask);
      else
        gst_velkor_imagemask_remove(mask);
    }
    check_driver(live);
  }
  for (GstVelkorImageMask *m : live) gst_velkor_imagemask_free(m);
  live.clear();
  check_driver(live);
  return 0;
}
