/* SPDX-License-Identifier: LGPL-2.1-or-later */
// Overlays: a text band at the top of /dev/cam0's frame and the sample image
// overlay, which the new band pushes down below itself.  Both stay allocated,
// so the final picture shows them.
#include <gst/velkorlib/gstvelkorlib.h>

#include <cstdio>

#include "demo_sections.h"

namespace {

// What an overlay element keeps for its stream; it lives on after the section
// because the driver keeps showing the overlays.
GstVelkorOverlayProp prop;
guint32 slots[GST_VELKOR_OVERLAY_SLOTS];

void print_slots() {
  std::printf("  slots %u %u %u %u, %u allocated\n", slots[0], slots[1], slots[2], slots[3],
              prop.allocated);
}

}  // namespace

void demo_overlays(const DemoContext &ctx) {
  std::printf("Overlays\n");
  gint width = 0, height = 0;
  if (GstCaps *caps = gst_velkor_lib_get_default_caps("video/x-h264", 1)) {
    GstStructure *s = gst_caps_get_structure(caps, 0);
    gst_structure_get_int(s, "width", &width);
    gst_structure_get_int(s, "height", &height);
    gst_caps_unref(caps);
  }
  const gint fd = gst_velkor_lib_open_device("video/x-h264", 1);
  if (fd < 0 || width <= 0 || height <= 0) {
    std::printf("  no capture device\n");
    return;
  }
  std::printf("  text overlay library: %d\n",
              gst_velkor_lib_overlay_init(fd, &prop, nullptr, nullptr));
  prop.frame_width = width;
  prop.frame_height = height;
  prop.position = 0;
  prop.text_size = 4;
  prop.text_color = gst_velkor_lib_color_c2d("white");
  prop.bg_color = gst_velkor_lib_color_c2d("semitransparent");
  g_strlcpy(prop.text, "Velkor camera 1  -  text band over a semitransparent background",
            sizeof prop.text);
  prop.image_file = const_cast<gchar *>(ctx.overlay_file.c_str());
  prop.image_x = 42;
  prop.image_y = 10;

  prop.overlay_type = GST_VELKOR_OVERLAY_TYPE_TEXT;
  gst_velkor_lib_render_overlay(&prop, slots);
  std::printf("  text band of %d rows at the top of %dx%d, drawn %u pixels wide\n",
              (prop.text_size + 2) * 8, width, height, prop.text_result);
  std::printf("  image overlay moved out of the band's way: %s (now at row %d)\n",
              prop.image_moved ? "yes" : "no", prop.image_y);
  print_slots();

  prop.overlay_type = GST_VELKOR_OVERLAY_TYPE_IMAGE;
  gst_velkor_lib_render_overlay(&prop, slots);
  std::printf("  image overlay %s: %ux%u at %d,%d, keyed pixels transparent\n",
              ctx.overlay_file.c_str(), prop.image_width, prop.image_height, prop.image_x,
              prop.image_y);
  print_slots();
}
