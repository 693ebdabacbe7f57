/* SPDX-License-Identifier: LGPL-2.1-or-later */
// Privacy masks: the default mask palette on /dev/cam0, then a black, a red
// and a blurred mask drawn into the driver's global privacy masks and left
// there, so that the final picture shows them.
#include <gst/velkorlib/gstvelkorlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "camsim/camsim.h"
#include "demo_sections.h"

namespace {

struct DemoMask {
  const char *color;
  gint32 x1, y1, x2, y2;  // corners in the frame of the maximum resolution
};

void print_chip5(const GstVelkorImageMask *mask) {
  GstVelkor5ImageMask *rec = gst_velkor5_imagemask_create(mask);
  if (rec == nullptr) return;
  std::printf("    chip-5 record: top_left %08x bot_right %08x cfg %08x\n", rec->top_left,
              rec->bot_right, rec->cfg);
  gst_velkor5_imagemask_free(rec);
}

}  // namespace

void demo_masks(const DemoContext &) {
  std::printf("Privacy masks\n");
  int fd = gst_velkor_lib_open_device("video/x-raw-rgb", 1);
  if (fd < 0) {
    std::printf("  /dev/cam0 cannot be opened\n");
    return;
  }
  std::printf("  default palette on /dev/cam0: result %d\n",
              gst_velkor_lib_set_default_palette(fd));
  close(fd);
  gint max_width = 0, max_height = 0;
  gst_velkor_lib_get_current_max_resolution(&max_width, &max_height, 1);
  std::printf("  corners in the %dx%d frame of the maximum resolution, driver type %d\n", max_width,
              max_height, gst_velkor_lib_get_driver_type());

  // Below the overlays, the blurred one across three edges of the colour bars.
  static const DemoMask kMasks[] = {
      {"black", 160, 600, 560, 880},
      {"Red", 700, 600, 1100, 880},
      {"blurred", 1150, 560, 1750, 960},
  };
  // Releasing a mask object removes its mask from the driver, so the objects
  // live as long as the program.
  static std::vector<GstVelkorImageMask *> kept;
  for (const DemoMask &m : kMasks) {
    GstVelkorImageMask *mask = gst_velkor_imagemask_create(TRUE, m.color);
    if (mask == nullptr) {
      std::printf("  %s: the driver gives no global privacy mask\n", m.color);
      continue;
    }
    gst_velkor_imagemask_set_channel(mask, 0);
    gst_velkor_imagemask_add_coordinate(mask, m.x1, m.y1);
    gst_velkor_imagemask_add_coordinate(mask, m.x2, m.y2);
    std::printf("  global mask %d: %s (%d, %d) to (%d, %d)\n", mask->mask_index, mask->color, m.x1,
                m.y1, m.x2, m.y2);
    print_chip5(mask);
    gst_velkor_imagemask_draw_global_privacymask(mask);
    kept.push_back(mask);
  }

  // A mask that goes away again: created, drawn and released.
  GstVelkorImageMask *grey = gst_velkor_imagemask_create(TRUE, "grey");
  if (grey != nullptr) {
    gst_velkor_imagemask_add_coordinate(grey, 100, 100);
    gst_velkor_imagemask_add_coordinate(grey, 400, 300);
    gst_velkor_imagemask_draw_global_privacymask(grey);
    std::printf("  global mask %d: grey, drawn and released again\n", grey->mask_index);
    gst_velkor_imagemask_remove(grey);
  }

  std::vector<CamsimMask> held(32);
  held.resize(static_cast<size_t>(std::min(camsim_masks(held.data(), 32), 32)));
  std::printf("  the driver holds %zu masks:\n", held.size());
  for (const CamsimMask &m : held)
    std::printf("    %d: top_left %08x bot_right %08x cfg %08x channel %u\n", m.number, m.top_left,
                m.bot_right, m.cfg, m.channel);
}
