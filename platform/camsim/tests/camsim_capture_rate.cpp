/* SPDX-License-Identifier: LGPL-2.1-or-later */
// camsim-capture-rate: frames a second of the simulated capture path with a
// camera's full picture: a text band across the frame and an image overlay
// (both with their transparency regions), a black, a coloured and a blurred
// privacy mask, placed with the main job's palette and corners through the
// library's mask calls, as velkorprivacymask places them.
//
//   camsim-capture-rate [WIDTHxHEIGHT] [FRAMES] [FORMAT]
//
// FORMAT is I420 (default), NV12, UYVY, YUY2, RGB3 or GREY.  It prints the
// frames read, their CPU time and the rate; scripts/run-realtime.sh pins it to
// one core.
#include <fcntl.h>
#include <glib.h>
#include <gst/velkorlib/gstvelkorlib.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "camsim/camsim.h"
#include "common/options.h"

namespace {

constexpr uint32_t kColour = 1, kTransparency = 2;

// One overlay region: the 32-byte header (left, top, extents, at 24 the kind)
// and its data, written into driver memory as the library does.
bool add_region(int fd, int32_t left, int32_t top, int32_t extent_x, int32_t extent_y,
                uint32_t kind, const std::vector<uint8_t> &data) {
  const int handle = ioctl(fd, CAMSIM_REQ_OVERLAY_ALLOC, static_cast<unsigned long>(data.size()));
  if (handle <= 0) return false;
  const size_t len = data.size() + 32;
  void *p = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED, fd, handle);
  if (p == MAP_FAILED) return false;
  uint8_t header[32] = {};
  const int32_t words[7] = {left, top, extent_x, extent_y, 0, 0, int32_t(kind)};
  for (int w = 0; w < 7; ++w)
    for (int b = 0; b < 4; ++b) header[w * 4 + b] = uint8_t(uint32_t(words[w]) >> (8 * b));
  std::memcpy(p, header, sizeof header);
  std::memcpy(static_cast<uint8_t *>(p) + 32, data.data(), data.size());
  return munmap(p, len) == 0;
}

std::vector<GstVelkorImageMask *> masks;

// A mask as the main job's velkorprivacymask puts it: corners in the frame of
// the channel's maximum resolution, converted by the library to the capture
// size of channel 1.
bool add_mask(const char *colour, int x0, int y0, int x1, int y1) {
  GstVelkorMaskRefusal refusal;
  gint error = 0;
  GstVelkorImageMask *m = gst_velkor_imagemask_create_checked(TRUE, colour, &refusal, &error);
  if (m == nullptr) {
    std::fprintf(stderr, "%s failed: %s\n", gst_velkor_mask_refusal_name(refusal),
                 g_strerror(error));
    return false;
  }
  masks.push_back(m);
  gst_velkor_imagemask_add_coordinate(m, x0, y0);
  gst_velkor_imagemask_add_coordinate(m, x1, y1);
  refusal = gst_velkor_imagemask_draw_global_privacymask_checked(m, 1, &error);
  if (refusal == GST_VELKOR_MASK_DONE) return true;
  std::fprintf(stderr, "%s failed: %s\n", gst_velkor_mask_refusal_name(refusal),
               error != 0 ? g_strerror(error) : "nothing to convert the corners by");
  return false;
}

// The mask palette, as velkorprivacymask loads it when it starts.
bool set_palette(int fd) {
  guint32 refused = 0;
  gint error = 0;
  if (gst_velkor_lib_set_default_palette_checked(fd, &refused, &error) == 0) return true;
  std::fprintf(stderr, "set palette entry request failed (entries 0x%x): %s\n", refused,
               g_strerror(error));
  return false;
}

uint32_t format_of(const char *name) {
  const struct {
    const char *name;
    uint32_t format;
  } kFormats[] = {{"I420", CAMSIM_FORMAT_I420}, {"NV12", CAMSIM_FORMAT_NV12},
                  {"UYVY", CAMSIM_FORMAT_UYVY}, {"YUY2", CAMSIM_FORMAT_YUY2},
                  {"RGB3", CAMSIM_FORMAT_RGB3}, {"GREY", CAMSIM_FORMAT_GREY}};
  for (const auto &f : kFormats)
    if (std::strcmp(name, f.name) == 0) return f.format;
  return 0;
}

double cpu_seconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char **argv) {
  gchar *picture = nullptr;
  const GOptionEntry entries[] = {
      {"picture", 0, 0, G_OPTION_ARG_FILENAME, &picture,
       "Also write the driver's picture of /dev/cam0 at the size, as a PNG file", "FILE"},
      {}};
  g_option_context_free(velkor::tools::parse_arguments(
      &argc, &argv, "camsim-capture-rate", "[WIDTHxHEIGHT] [FRAMES] [FORMAT]",
      "Reads FRAMES frames (default 200) of WIDTHxHEIGHT (default 1920x1080) in\n"
      "FORMAT (I420, the default, NV12, UYVY, YUY2, RGB3 or GREY) from the simulated\n"
      "capture path under a text band, an image overlay and three privacy masks,\n"
      "and prints their CPU time and the rate.",
      entries));
  int width = 1920, height = 1080, frames = 200;
  const char *format_name = argc > 3 ? argv[3] : "I420";
  char end = 0;
  if (argc > 4 || (argc > 1 && std::sscanf(argv[1], "%dx%d%c", &width, &height, &end) != 2) ||
      (argc > 2 && std::sscanf(argv[2], "%d%c", &frames, &end) != 1)) {
    std::fprintf(stderr, "usage: %s [WIDTHxHEIGHT] [FRAMES] [FORMAT]\n", argv[0]);
    return 2;
  }
  const uint32_t format = format_of(format_name);
  const size_t size = camsim_frame_size(format, width, height);
  if (format == 0 || size == 0 || frames < 1) {
    std::fprintf(stderr, "%s: %s\n", argv[0],
                 format == 0 ? "FORMAT is none of I420, NV12, UYVY, YUY2, RGB3, GREY"
                 : size == 0 ? "WIDTHxHEIGHT is outside 1x1 to 8192x8192"
                             : "FRAMES is less than 1");
    return 2;
  }
  const int fd = open("/dev/cam0", O_RDWR);
  CamsimCaptureFormat f{format, width, height};
  if (fd < 0 || ioctl(fd, CAMSIM_REQ_CAPTURE_FORMAT, &f) != 0) {
    std::perror("capture node");
    return 1;
  }

  // Text band: one colour code a pixel, 72 rows, across the frame; the image
  // overlay: 256x64 UYVY with a 16-bit opacity a pixel.
  std::vector<uint8_t> text(size_t(width) * 72), text_alpha(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    text[i] = uint8_t(i / 7 % 6);
    text_alpha[i] = uint8_t(i % 3 == 0 ? 128 : 255);
  }
  std::vector<uint8_t> image(256 * 2 * 64), image_alpha(image.size(), 0xFF);
  for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 7);
  const bool ok = add_region(fd, 0, 0, width - 1, 35, kColour, text) &&
                  add_region(fd, 0, 0, width - 1, 35, kTransparency, text_alpha) &&
                  add_region(fd, 40, 8, 252, 60, kColour, image) &&
                  add_region(fd, 40, 8, 252, 60, kTransparency, image_alpha) && set_palette(fd) &&
                  add_mask("black", 160, 600, 560, 880) && add_mask("red", 700, 600, 1100, 880) &&
                  add_mask("blurred", 1150, 560, 1750, 960);
  if (!ok) {
    std::fprintf(stderr, "%s: could not set up the overlays and masks\n", argv[0]);
    return 1;
  }

  if (picture != nullptr && camsim_write_picture("/dev/cam0", picture) != 0) {
    std::fprintf(stderr, "%s: cannot write %s\n", argv[0], picture);
    return 1;
  }
  g_free(picture);

  std::vector<uint8_t> frame(size);
  const double start = cpu_seconds();
  for (int i = 0; i < frames; ++i)
    if (read(fd, frame.data(), frame.size()) != ssize_t(size)) {
      std::perror("read");
      return 1;
    }
  const double seconds = cpu_seconds() - start;
  std::printf("capture %dx%d: %d frames in %.3f s of CPU, %.1f frames a second\n", width, height,
              frames, seconds, frames / seconds);
  for (GstVelkorImageMask *m : masks) gst_velkor_imagemask_free(m);
  close(fd);
  return 0;
}
