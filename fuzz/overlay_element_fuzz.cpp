/* SPDX-License-Identifier: LGPL-2.1-or-later */
// velkoroverlay with an arbitrary overlay image file (its image property)
// behind the simulated camera's source: whatever the file holds, the
// pipeline ends (at EOS or with an error) and the driver is left with no
// overlay, descriptor or mapping.
#include <gst/velkorlib/gstvelkoroverlay.h>

#include "element_support.h"

constexpr size_t kDriverMemory = 4u << 20;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  velkor::fuzz::init_gstreamer();
  velkor::fuzz::load_plugin();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static velkor::fuzz::MemFile image("overlay-image");
  FuzzedDataProvider in(data, size);
  const int x = in.ConsumeIntegralInRange<int>(0, 700);
  const int y = in.ConsumeIntegralInRange<int>(0, 400);
  const bool text = in.ConsumeBool();
  const std::vector<uint8_t> file = in.ConsumeRemainingBytes<uint8_t>();
  image.set(file.data(), file.size());

  camsim_reset();
  // The simulated driver paints every overlay pixel of every frame; a few
  // megabytes of overlay memory keep a frame within a second, and larger
  // images are refused as a driver out of memory refuses them.
  camsim_set_overlay_memory(kDriverMemory);
  gchar *description = g_strdup_printf(
      "velkorsrc is-live=false num-buffers=2 resolution=320x240 ! velkoroverlay name=o "
      "image-x=%d image-y=%d text=%s ! fakesink",
      x, y, text ? "GATE" : "\"\"");
  GstElement *pipeline = gst_parse_launch(description, nullptr);
  g_free(description);
  FUZZ_CHECK(pipeline != nullptr);
  GstElement *overlay = gst_bin_get_by_name(GST_BIN(pipeline), "o");
  g_object_set(overlay, "image", image.path(), nullptr);
  gst_object_unref(overlay);
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstBus *bus = gst_element_get_bus(pipeline);
  GstMessage *msg = gst_bus_timed_pop_filtered(bus, 60 * GST_SECOND,
                                               GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  FUZZ_CHECK(msg != nullptr);
  gst_message_unref(msg);
  gst_object_unref(bus);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  FUZZ_CHECK(camsim_overlay_count() == 0);
  velkor::fuzz::check_driver_released();
  return 0;
}
