// Privacy mask layer of the simulated driver's picture: every enabled global
// mask is filled with its palette entry, or blurred, in the stream's pixels.
#include <algorithm>
#include <cmath>
#include <vector>

#include "camsim_state.h"

namespace camsim {
namespace {

constexpr uint32_t kCoordBits = 0x3FFF;  // 14-bit corners: x in bits 16-29, y in 0-13
constexpr uint32_t kCfgEn = 1u << 0;
constexpr uint32_t kCfgBlur = 1u << 6;
constexpr int kOpaque = 7;       // palette opacity 0 (transparent) to 7
constexpr int kBlurRadius = 24;  // pixels each side of the box filter

struct Rect {
  int x0, y0, x1, y1;  // half-open: [x0, x1) x [y0, y1)
};

uint8_t clamp8(double v) {
  return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}

// Full-range Y'CbCr to R'G'B' (BT.601, as JFIF uses it).
void ycbcr_to_rgb(uint8_t y, uint8_t cb, uint8_t cr, uint8_t rgb[3]) {
  const double u = cb - 128.0, v = cr - 128.0;
  rgb[0] = clamp8(y + 1.402 * v);
  rgb[1] = clamp8(y - 0.344136 * u - 0.714136 * v);
  rgb[2] = clamp8(y + 1.772 * u);
}

void fill(uint8_t *rgb, int width, const Rect &r, const std::vector<uint8_t> &entry) {
  // A palette entry never set is all zero, which is fully transparent.
  uint8_t colour[3];
  ycbcr_to_rgb(entry[2], entry[3], entry[4], colour);
  const int opacity = std::min<int>(entry[5], kOpaque);
  for (int y = r.y0; y < r.y1; ++y)
    for (int x = r.x0; x < r.x1; ++x) {
      uint8_t *p = rgb + (size_t(y) * width + x) * 3;
      for (int c = 0; c < 3; ++c)
        p[c] = static_cast<uint8_t>(
            (p[c] * (kOpaque - opacity) + colour[c] * opacity + kOpaque / 2) / kOpaque);
    }
}

// One pass of a box filter along x or along y, inside the area only.
void box_pass(uint8_t *rgb, int width, const Rect &r, bool along_x) {
  const int w = r.x1 - r.x0, h = r.y1 - r.y0;
  std::vector<uint8_t> src(size_t(w) * h * 3);
  for (int y = 0; y < h; ++y)
    std::copy_n(rgb + (size_t(r.y0 + y) * width + r.x0) * 3, size_t(w) * 3,
                src.begin() + size_t(y) * w * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int sum[3] = {0, 0, 0}, n = 0;
      const int pos = along_x ? x : y, len = along_x ? w : h;
      for (int k = std::max(0, pos - kBlurRadius); k <= std::min(len - 1, pos + kBlurRadius);
           ++k, ++n) {
        const uint8_t *s = &src[(size_t(along_x ? y : k) * w + (along_x ? k : x)) * 3];
        for (int c = 0; c < 3; ++c) sum[c] += s[c];
      }
      uint8_t *p = rgb + (size_t(r.y0 + y) * width + r.x0 + x) * 3;
      for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>((sum[c] + n / 2) / n);
    }
}

void blur(uint8_t *rgb, int width, const Rect &r) {
  box_pass(rgb, width, r, true);
  box_pass(rgb, width, r, false);
}

}  // namespace

void paint_masks(State &s, uint8_t *rgb, int width, int height) {
  // The camera has one capture channel, so every mask falls on its picture.
  for (const auto &[number, m] : s.masks) {
    if (!m.drawn || !(m.cfg & kCfgEn)) continue;
    Rect r{static_cast<int>((m.top_left >> 16) & kCoordBits),
           static_cast<int>(m.top_left & kCoordBits),
           static_cast<int>((m.bot_right >> 16) & kCoordBits),
           static_cast<int>(m.bot_right & kCoordBits)};
    r.x0 = std::min(r.x0, width);
    r.x1 = std::min(r.x1, width);
    r.y0 = std::min(r.y0, height);
    r.y1 = std::min(r.y1, height);
    if (r.x1 <= r.x0 || r.y1 <= r.y0) continue;
    if (m.cfg & kCfgBlur) {
      blur(rgb, width, r);
      continue;
    }
    auto it = s.palette.find(static_cast<int>((m.cfg >> 1) & 0xF));
    const std::vector<uint8_t> unset(9, 0);
    fill(rgb, width, r, it != s.palette.end() ? it->second : unset);
  }
}

}  // namespace camsim
