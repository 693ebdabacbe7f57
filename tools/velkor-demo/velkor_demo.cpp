/* SPDX-License-Identifier: LGPL-2.1-or-later */
// velkor-demo: drives the library against the simulated camera and prints what
// it finds, as a camera element would see it.
//
//   velkor-demo [--overlay FILE] [--picture OUT.png]
//
// Each area of the library has its own section (demo_sections.h); the
// picture of what the simulated driver shows is written at the end.
#include <glib/gstdio.h>
#include <gst/velkorlib/gstvelkorlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "camsim/camsim.h"
#include "common/options.h"
#include "common/sample_overlay.h"
#include "demo_sections.h"

GST_DEBUG_CATEGORY_STATIC(velkor_demo_debug);
GST_VELKOR_LIB_DEBUG_CATEGORY(velkor_demo_debug);

namespace {

// The sample keyed overlay file, in the temporary directory; empty when it
// cannot be written.
std::string write_sample_overlay() {
  std::string path = std::string(g_get_tmp_dir()) + "/velkor-demo-sample.ovl";
  if (!velkor::tools::write_sample_overlay(path)) {
    std::fprintf(stderr, "velkor-demo: cannot write %s\n", path.c_str());
    return "";
  }
  return path;
}

void print_caps(const char *media_type, gint32 channel) {
  GstCaps *caps = gst_velkor_lib_get_default_caps(media_type, channel);
  if (caps == nullptr) {
    std::printf("  %-22s channel %d: no caps\n", media_type, channel);
    return;
  }
  gchar *text = gst_caps_to_string(caps);
  std::printf("  %-22s channel %d: %s\n", media_type, channel, text);
  g_free(text);
  gst_caps_unref(caps);
}

}  // namespace

int main(int argc, char **argv) {
  gchar *overlay_option = nullptr;
  gchar *picture_option = nullptr;
  const GOptionEntry entries[] = {
      {"overlay", 0, 0, G_OPTION_ARG_FILENAME, &overlay_option,
       "Overlay image file to use (default: a sample keyed overlay)", "FILE"},
      {"picture", 0, 0, G_OPTION_ARG_FILENAME, &picture_option,
       "PNG file for the picture the driver shows (default: velkor-demo.png)", "OUT.png"},
      {}};
  g_option_context_free(velkor::tools::parse_options(
      &argc, &argv, "velkor-demo",
      "Drives the library against the simulated camera and prints what it finds.", entries,
      gst_init_get_option_group()));
  GST_DEBUG_CATEGORY_INIT(velkor_demo_debug, "velkordemo", 0, "velkor demo");
  std::string overlay = velkor::tools::take_string(overlay_option);
  std::string picture = velkor::tools::take_string(picture_option, "velkor-demo.png");
  if (overlay.empty()) {
    overlay = write_sample_overlay();
    if (overlay.empty()) return 1;
  } else if (!g_file_test(overlay.c_str(), G_FILE_TEST_IS_REGULAR) ||
             g_access(overlay.c_str(), R_OK) != 0) {
    // The library reads a file it cannot open as an empty overlay; the demo
    // would then show nothing of it.
    std::fprintf(stderr, "velkor-demo: --overlay %s: no readable file of that name\n",
                 overlay.c_str());
    return 1;
  }

  // The simulated camera: one capture channel at 1920x1080, a JPEG node at 1280x720.
  camsim_reset();
  camsim_set_stream_config("/dev/jpeg0", 0, 1280, 720);

  std::printf("Camera\n");
  std::printf("  capture channels: %d\n", gst_velkor_lib_get_channels());
  std::printf("  stream configurations: %u\n", gst_velkor_lib_get_configs());
  std::printf("  driver type: %d\n", gst_velkor_lib_get_driver_type());

  std::printf("Default caps\n");
  const char *media_types[] = {"image/jpeg",      "video/x-h264",     "video/x-raw-yuv",
                               "video/x-raw-rgb", "video/x-raw-gray", "video/vnd.tamo.multi"};
  for (const char *m : media_types)
    for (gint32 channel = 0; channel <= gst_velkor_lib_get_channels(); ++channel)
      print_caps(m, channel);

  std::printf("Streams\n");
  std::printf("  overlay file %s: %u bytes of overlay memory\n", overlay.c_str(),
              gst_velkor_lib_overlay_size(overlay.c_str()));
  for (const char *m : {"image/jpeg", "video/x-h264"}) {
    std::printf("  %-14s channel 1 without overlay: %s\n", m,
                gst_velkor_lib_device_available(m, 1, nullptr, nullptr) ? "available" : "refused");
    std::printf("  %-14s channel 1 with overlay:    %s\n", m,
                gst_velkor_lib_device_available(m, 1, GINT_TO_POINTER(1), overlay.c_str())
                    ? "available"
                    : "refused");
  }

  DemoContext ctx{overlay};
  demo_codec_headers(ctx);
  demo_user_data(ctx);
  demo_rate_control(ctx);
  demo_overlays(ctx);
  demo_masks(ctx);

  if (camsim_write_picture("/dev/cam0", picture.c_str()) != 0) {
    std::fprintf(stderr, "could not write %s\n", picture.c_str());
    return 1;
  }
  std::printf("Picture of what the driver shows on /dev/cam0: %s\n", picture.c_str());
  return 0;
}
