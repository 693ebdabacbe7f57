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
constexpr int kBlurRadius = 64;  // pixels each side of the box filter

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

// One pass of a box filter along x or along y, inside the area only: each
// pixel becomes the mean of the line's pixels within kBlurRadius of it.
void box_pass(uint8_t *rgb, int width, const Rect &r, bool along_x) {
  const int lines = along_x ? r.y1 - r.y0 : r.x1 - r.x0;
  const int len = along_x ? r.x1 - r.x0 : r.y1 - r.y0;
  std::vector<int> prefix(size_t(len + 1) * 3);
  for (int line = 0; line < lines; ++line) {
    auto pixel = [&](int k) {
      const int x = along_x ? r.x0 + k : r.x0 + line, y = along_x ? r.y0 + line : r.y0 + k;
      return rgb + (size_t(y) * width + x) * 3;
    };
    for (int k = 0; k < len; ++k)
      for (int c = 0; c < 3; ++c)
        prefix[size_t(k + 1) * 3 + c] = prefix[size_t(k) * 3 + c] + pixel(k)[c];
    for (int k = 0; k < len; ++k) {
      const int lo = std::max(0, k - kBlurRadius), hi = std::min(len, k + kBlurRadius + 1);
      const int n = hi - lo;
      for (int c = 0; c < 3; ++c)
        pixel(k)[c] = static_cast<uint8_t>(
            (prefix[size_t(hi) * 3 + c] - prefix[size_t(lo) * 3 + c] + n / 2) / n);
    }
  }
}

// Two rounds of box filtering come close to a Gaussian blur.
void blur(uint8_t *rgb, int width, const Rect &r) {
  for (int round = 0; round < 2; ++round) {
    box_pass(rgb, width, r, true);
    box_pass(rgb, width, r, false);
  }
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
