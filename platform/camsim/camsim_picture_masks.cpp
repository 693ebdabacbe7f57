/* SPDX-License-Identifier: LGPL-2.1-or-later */
// Privacy mask layer of the simulated driver's picture: every enabled global
// mask is filled with its palette entry, or blurred, in the stream's pixels.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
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
  uint8_t blended[3][256];
  for (int c = 0; c < 3; ++c)
    for (int v = 0; v < 256; ++v)
      blended[c][v] = static_cast<uint8_t>(
          (v * (kOpaque - opacity) + colour[c] * opacity + kOpaque / 2) / kOpaque);
  for (int y = r.y0; y < r.y1; ++y) {
    uint8_t *p = rgb + (size_t(y) * width + r.x0) * 3;
    for (int x = r.x0; x < r.x1; ++x, p += 3)
      for (int c = 0; c < 3; ++c) p[c] = blended[c][p[c]];
  }
}

// Rounded mean of n values summing to sum, by a multiplication: with
// m = floor(2^32 / n) + 1 the quotient is exact while (sum + n / 2) * n < 2^32,
// and sum is at most 255 n for n up to 2 kBlurRadius + 1.
class Mean {
 public:
  constexpr Mean() {
    for (uint32_t n = 1; n < std::size(m_); ++n) m_[n] = (uint64_t(1) << 32) / n + 1;
  }
  uint8_t operator()(int sum, int n) const {
    return static_cast<uint8_t>((uint64_t(uint32_t(sum + n / 2)) * m_[n]) >> 32);
  }

 private:
  uint64_t m_[2 * kBlurRadius + 2] = {};
};
constexpr Mean mean;

// One pass of a box filter along x inside the area: each pixel becomes the
// mean of the row's pixels within kBlurRadius of it, the sums kept running.
void box_pass_x(uint8_t *rgb, int width, const Rect &r, std::vector<uint8_t> &line) {
  const int len = r.x1 - r.x0;
  line.resize(size_t(len) * 3);
  for (int y = r.y0; y < r.y1; ++y) {
    uint8_t *row = rgb + (size_t(y) * width + r.x0) * 3;
    std::copy(row, row + size_t(len) * 3, line.begin());
    int sum[3] = {0, 0, 0};
    for (int k = 0; k < std::min(len, kBlurRadius + 1); ++k)
      for (int c = 0; c < 3; ++c) sum[c] += line[size_t(k) * 3 + c];
    for (int k = 0; k < len; ++k) {
      const int lo = std::max(0, k - kBlurRadius), hi = std::min(len, k + kBlurRadius + 1);
      for (int c = 0; c < 3; ++c) row[size_t(k) * 3 + c] = mean(sum[c], hi - lo);
      if (hi < len)
        for (int c = 0; c < 3; ++c) sum[c] += line[size_t(hi) * 3 + c];
      if (k - kBlurRadius >= 0)
        for (int c = 0; c < 3; ++c) sum[c] -= line[size_t(k - kBlurRadius) * 3 + c];
    }
  }
}

// The same along y, a row of column sums at a time, so that the picture is
// read and written row by row.
void box_pass_y(uint8_t *rgb, int width, const Rect &r, std::vector<uint8_t> &area,
                std::vector<int> &sums) {
  const int len = r.y1 - r.y0;
  const size_t row_bytes = size_t(r.x1 - r.x0) * 3;
  auto row = [&](int k) { return rgb + (size_t(r.y0 + k) * width + r.x0) * 3; };
  area.resize(row_bytes * len);
  for (int k = 0; k < len; ++k) std::copy(row(k), row(k) + row_bytes, area.begin() + row_bytes * k);
  sums.assign(row_bytes, 0);
  auto add = [&](int k, int sign) {
    const uint8_t *a = area.data() + row_bytes * k;
    for (size_t i = 0; i < row_bytes; ++i) sums[i] += sign * a[i];
  };
  for (int k = 0; k < std::min(len, kBlurRadius + 1); ++k) add(k, 1);
  for (int k = 0; k < len; ++k) {
    const int lo = std::max(0, k - kBlurRadius), hi = std::min(len, k + kBlurRadius + 1);
    uint8_t *out = row(k);
    for (size_t i = 0; i < row_bytes; ++i) out[i] = mean(sums[i], hi - lo);
    if (hi < len) add(hi, 1);
    if (k - kBlurRadius >= 0) add(k - kBlurRadius, -1);
  }
}

// Two rounds of box filtering come close to a Gaussian blur.
void blur(uint8_t *rgb, int width, const Rect &r) {
  std::vector<uint8_t> scratch;
  std::vector<int> sums;
  for (int round = 0; round < 2; ++round) {
    box_pass_x(rgb, width, r, scratch);
    box_pass_y(rgb, width, r, scratch, sums);
  }
}

}  // namespace

void take_masks(State &s, Layers *out) {
  out->masks.clear();
  out->mask_entries.clear();
  for (const Device::MaskSlot &slot : s.dev->masks) {
    const CamsimMask &m = slot.mask;
    if (!slot.used || !m.drawn || !(m.cfg & kCfgEn)) continue;
    const Device::PaletteSlot &entry = s.dev->palette[(m.cfg >> 1) & 0xF];
    out->masks.push_back(m);
    out->mask_entries.push_back(entry.set
                                    ? std::vector<uint8_t>(entry.record, std::end(entry.record))
                                    : std::vector<uint8_t>(kPaletteRecordSize, 0));
  }
}

void paint_masks(const Layers &l, uint8_t *rgb, int width, int height) {
  // The camera has one capture channel, so every mask falls on its picture.
  for (size_t i = 0; i < l.masks.size(); ++i) {
    const CamsimMask &m = l.masks[i];
    Rect r{static_cast<int>((m.top_left >> 16) & kCoordBits),
           static_cast<int>(m.top_left & kCoordBits),
           static_cast<int>((m.bot_right >> 16) & kCoordBits),
           static_cast<int>(m.bot_right & kCoordBits)};
    r.x0 = std::min(r.x0, width);
    r.x1 = std::min(r.x1, width);
    r.y0 = std::min(r.y0, height);
    r.y1 = std::min(r.y1, height);
    if (r.x1 <= r.x0 || r.y1 <= r.y0) continue;
    if (m.cfg & kCfgBlur)
      blur(rgb, width, r);
    else
      fill(rgb, width, r, l.mask_entries[i]);
  }
}

}  // namespace camsim
