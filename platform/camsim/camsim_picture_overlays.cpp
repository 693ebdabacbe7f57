/* SPDX-License-Identifier: LGPL-2.1-or-later */
// Overlay layer of the simulated driver's picture.
//
// Each overlay region starts with a 32-byte header of little-endian words:
// left, top, horizontal and vertical extent, and at offset 24 the content kind
// (1 colour, 2 transparency).  A transparency region belongs to the colour
// region whose first four words and data size it shares.  Colour regions come
// in two pixel formats, told apart by their geometry:
//   image overlay: UYVY, W = extent + 4 columns (a multiple of 16) of 2 bytes,
//     extent + 4 rows; transparency 16 bits a pixel, 0xFFFF opaque;
//   text band: one colour code a pixel (0 white, 1 black, 2 red, 3 grey,
//     4 semitransparent, 5 transparent), frame width = extent + 1 columns, data
//     of exactly 72 rows, extent + 1 rows shown; transparency one opacity byte
//     a pixel, 255 opaque.
#include <algorithm>
#include <cstring>
#include <vector>

#include "camsim_state.h"

namespace camsim {
namespace {

constexpr uint32_t kHeaderSize = 32;
constexpr uint32_t kKindColour = 1, kKindTransparency = 2;
constexpr int32_t kTextRows = 72;

int32_t left(const OverlayRegion &r) {
  return r.word(0);
}
int32_t top(const OverlayRegion &r) {
  return r.word(4);
}
int64_t extent_x(const OverlayRegion &r) {
  return r.word(8);
}
int64_t extent_y(const OverlayRegion &r) {
  return r.word(12);
}
uint32_t kind(const OverlayRegion &r) {
  return uint32_t(r.word(24));
}

const OverlayRegion *transparency_of(const OverlayRegion &colour,
                                     const std::vector<OverlayRegion> &regions) {
  for (const OverlayRegion &r : regions)
    if (kind(r) == kKindTransparency && r.size == colour.size &&
        std::memcmp(r.header, colour.header, 16) == 0)
      return &r;
  return nullptr;
}

uint8_t clamp8(double v) {
  return static_cast<uint8_t>(std::clamp(v, 0.0, 255.0) + 0.5);
}

// Lays colour with opacity (0 to 255) onto the picture pixel at x, y.
void blend(uint8_t *rgb, int width, int height, int64_t x, int64_t y, const uint8_t colour[3],
           unsigned opacity) {
  if (x < 0 || y < 0 || x >= width || y >= height || opacity == 0) return;
  uint8_t *p = rgb + (size_t(y) * width + size_t(x)) * 3;
  for (int c = 0; c < 3; ++c)
    p[c] = static_cast<uint8_t>((colour[c] * opacity + p[c] * (255 - opacity)) / 255);
}

bool paint_image(const OverlayRegion &r, const OverlayRegion *alpha, uint8_t *rgb, int width,
                 int height) {
  const int64_t w = extent_x(r) + 4;
  if (w <= 0 || w % 16 != 0 || r.size % (w * 2) != 0) return false;
  const int64_t rows = std::min<int64_t>(extent_y(r) + 4, r.size / (w * 2));
  for (int64_t y = 0; y < rows; ++y) {
    const uint8_t *row = r.data.data() + y * w * 2;
    for (int64_t x = 0; x < w; ++x) {
      const double u = row[(x & ~1) * 2] - 128.0, v = row[(x | 1) * 2] - 128.0;
      const double luma = 1.164 * (row[x * 2 + 1] - 16.0);
      // ITU-R BT.601, studio range.
      const uint8_t colour[3] = {clamp8(luma + 1.596 * v), clamp8(luma - 0.392 * u - 0.813 * v),
                                 clamp8(luma + 2.017 * u)};
      const unsigned opacity = alpha ? alpha->data[(y * w + x) * 2 + 1] : 255;
      blend(rgb, width, height, left(r) + x, top(r) + y, colour, opacity);
    }
  }
  return true;
}

bool paint_text(const OverlayRegion &r, const OverlayRegion *alpha, uint8_t *rgb, int width,
                int height) {
  static const uint8_t kColours[6][3] = {{255, 255, 255}, {0, 0, 0}, {255, 0, 0},
                                         {128, 128, 128}, {0, 0, 0}, {0, 0, 0}};
  static const unsigned kOpacity[6] = {255, 255, 255, 255, 128, 0};
  const int64_t w = extent_x(r) + 1;
  if (w <= 0 || r.size != w * kTextRows) return false;
  const int64_t rows = std::min<int64_t>(extent_y(r) + 1, kTextRows);
  for (int64_t y = 0; y < rows; ++y)
    for (int64_t x = 0; x < w; ++x) {
      const size_t i = size_t(y * w + x);
      const uint8_t code = r.data[i];
      if (code > 5) continue;
      const unsigned opacity = alpha ? alpha->data[i] : kOpacity[code];
      blend(rgb, width, height, left(r) + x, top(r) + y, kColours[code], opacity);
    }
  return true;
}

}  // namespace

void take_overlays(State &s, Layers *out) {
  out->overlays.clear();
  for (uint32_t i = 0; i < s.dev->overlay_count; ++i) {
    const uint32_t handle = s.dev->overlays[i].handle;
    const Overlay &o = s.dev->overlays[i].overlay;
    OverlayRegion r;
    r.size = o.size;
    r.data.resize(o.size);
    if (!read_backing(handle, r.header, kHeaderSize) ||
        !read_backing(uint64_t(handle) + kHeaderSize, r.data.data(), o.size))
      continue;
    out->overlays.push_back(std::move(r));
  }
}

void paint_overlays(const Layers &l, uint8_t *rgb, int width, int height) {
  const std::vector<OverlayRegion> &regions = l.overlays;
  // Images first, text bands on top.
  for (const OverlayRegion &r : regions)
    if (kind(r) == kKindColour) paint_image(r, transparency_of(r, regions), rgb, width, height);
  for (const OverlayRegion &r : regions)
    if (kind(r) == kKindColour) paint_text(r, transparency_of(r, regions), rgb, width, height);
}

}  // namespace camsim
