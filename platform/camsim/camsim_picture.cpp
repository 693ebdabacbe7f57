/* SPDX-License-Identifier: LGPL-2.1-or-later */
// What the simulated driver shows: a test picture with its overlays and masks.
#include <png.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "camsim_state.h"

namespace camsim {
namespace {

// Eight vertical colour bars over a vertical luma ramp, so that masks and
// overlays stand out wherever they fall; frame by frame they scroll left.
// A row is a few runs of one colour, and rows of the same shade are equal.
void paint_test_picture(uint8_t *rgb, int width, int height, uint64_t frame) {
  static const uint8_t kBars[8][3] = {{235, 235, 235}, {235, 235, 16}, {16, 235, 235},
                                      {16, 235, 16},   {235, 16, 235}, {235, 16, 16},
                                      {16, 16, 235},   {16, 16, 16}};
  const uint64_t shift = frame * 4 % uint64_t(width);
  struct Run {
    int x0, x1, bar;
  };
  std::vector<Run> runs;
  for (int x = 0; x < width; ++x) {
    const int bar = int((uint64_t(x) + shift) % uint64_t(width) * 8 / uint64_t(width));
    if (runs.empty() || runs.back().bar != bar)
      runs.push_back({x, x + 1, bar});
    else
      runs.back().x1 = x + 1;
  }
  const size_t row_bytes = size_t(width) * 3;
  int last_shade = -1;
  for (int y = 0; y < height; ++y) {
    const int shade = 160 + 95 * y / (height > 1 ? height - 1 : 1);
    uint8_t *row = rgb + size_t(y) * row_bytes;
    if (shade == last_shade) {
      std::memcpy(row, row - row_bytes, row_bytes);
      continue;
    }
    last_shade = shade;
    for (const Run &run : runs) {
      uint8_t colour[3];
      for (int c = 0; c < 3; ++c) colour[c] = static_cast<uint8_t>(kBars[run.bar][c] * shade / 255);
      for (int x = run.x0; x < run.x1; ++x) std::memcpy(row + size_t(x) * 3, colour, 3);
    }
  }
}

bool write_png(const char *path, const uint8_t *rgb, int width, int height) {
  FILE *f = std::fopen(path, "wb");
  if (f == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  bool ok = false;
  // A libpng error jumps back here with a non-zero value, which skips the writing and leaves ok
  // false for the cleanup below.
  if (png != nullptr && info != nullptr && setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, f);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y)
      png_write_row(png, const_cast<png_bytep>(rgb + size_t(y) * width * 3));
    png_write_end(png, nullptr);
    ok = true;
  }
  png_destroy_write_struct(&png, &info);
  // Closing comes first so that the file is closed even after a failure, and a failed final flush
  // counts as one.
  return std::fclose(f) == 0 && ok;
}

}  // namespace

void paint_picture(const Layers &l, uint8_t *rgb, int width, int height, uint64_t frame) {
  paint_test_picture(rgb, width, height, frame);
  paint_overlays(l, rgb, width, height);
  paint_masks(l, rgb, width, height);
}

}  // namespace camsim

extern "C" int camsim_write_picture(const char *node, const char *png_path) {
  using namespace camsim;
  State &s = state();
  Layers layers;
  int width, height;
  {
    std::lock_guard<DeviceLock> g(s.lock);
    const StreamConfig &c = s.config[node];
    width = c.width;
    height = c.height;
    if (width <= 0 || height <= 0 || width > 8192 || height > 8192) return -1;
    take_overlays(s, &layers);
    take_masks(s, &layers);
  }
  std::vector<uint8_t> rgb(size_t(width) * height * 3);
  paint_picture(layers, rgb.data(), width, height, 0);
  return write_png(png_path, rgb.data(), width, height) ? 0 : -1;
}
