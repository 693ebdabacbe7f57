// velkor-demo: drives the library against the simulated camera and prints what
// it finds, as a camera element would see it.
//
//   velkor-demo [--overlay FILE] [--picture OUT.png]
//
// Each area of the library has its own section (demo_sections.h); the
// picture of what the simulated driver shows is written at the end.
#include <gst/velkorlib/gstvelkorlib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "camsim/camsim.h"
#include "common/sample_overlay.h"
#include "demo_sections.h"

GST_DEBUG_CATEGORY_STATIC(velkor_demo_debug);
GST_VELKOR_LIB_DEBUG_CATEGORY(velkor_demo_debug);

namespace {

// The sample keyed overlay file, in the temporary directory.
std::string write_sample_overlay() {
  std::string path = std::string(g_get_tmp_dir()) + "/velkor-demo-sample.ovl";
  velkor::tools::write_sample_overlay(path);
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
  gst_init(&argc, &argv);
  GST_DEBUG_CATEGORY_INIT(velkor_demo_debug, "velkordemo", 0, "velkor demo");
  std::string overlay;
  std::string picture = "velkor-demo.png";
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--overlay") == 0 && i + 1 < argc) {
      overlay = argv[++i];
    } else if (std::strcmp(argv[i], "--picture") == 0 && i + 1 < argc) {
      picture = argv[++i];
    } else {
      std::fprintf(stderr, "usage: velkor-demo [--overlay FILE] [--picture OUT.png]\n");
      return 2;
    }
  }
  if (overlay.empty()) overlay = write_sample_overlay();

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
