/* SPDX-License-Identifier: LGPL-2.1-or-later */
// Overlay image files for the tools, tests, benchmarks and fuzz seeds: a
// 78-byte header (magic "og", kind, 16 bits per pixel, width and height
// little-endian, transparency key luma) followed by UYVY rows.
#pragma once

#include <glib.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace velkor::tools {

inline constexpr size_t kOverlayHeaderSize = 78;

// OverlayFile(2, 100, 50).key(16).pixels(fn).write(path): every setter
// returns the builder; the defaults make a valid file of zero pixels.
class OverlayFile {
 public:
  // Chroma and luma byte of pixel (x, y).
  using PixelFn = std::function<std::pair<guint8, guint8>(int x, int y)>;

  OverlayFile(guint8 kind, guint16 width, guint16 height)
      : kind_(kind), width_(width), height_(height) {}

  OverlayFile &key(guint8 luma) {
    key_ = luma;
    return *this;
  }
  OverlayFile &pixels(PixelFn fn) {
    pixel_ = std::move(fn);
    return *this;
  }
  OverlayFile &magic(guint8 first, guint8 second) {
    magic_[0] = first;
    magic_[1] = second;
    return *this;
  }
  OverlayFile &bits_per_pixel(guint8 bits) {
    bits_ = bits;
    return *this;
  }
  // The value of the header bytes no reader looks at.
  OverlayFile &unread(guint8 fill) {
    unread_ = fill;
    return *this;
  }
  // The file then has exactly this many bytes: cut, or padded with zeros.
  OverlayFile &length(size_t bytes) {
    length_ = bytes;
    return *this;
  }

  guint8 key() const { return key_; }

  // Only the bytes the file keeps are made, so a cut header of a huge image
  // costs nothing.
  std::vector<guint8> bytes() const {
    const size_t whole = kOverlayHeaderSize + size_t(width_) * height_ * 2;
    const size_t n = length_ == kWhole ? whole : length_;
    std::vector<guint8> b(std::max(n, kOverlayHeaderSize), 0);
    std::fill(b.begin(), b.begin() + kOverlayHeaderSize, unread_);
    b[0] = magic_[0];
    b[1] = magic_[1];
    b[4] = kind_;
    b[5] = bits_;
    b[6] = guint8(width_ & 0xFF);
    b[7] = guint8(width_ >> 8);
    b[8] = guint8(height_ & 0xFF);
    b[9] = guint8(height_ >> 8);
    b[10] = key_;
    const size_t end = std::min(n, whole);
    for (size_t i = 0; pixel_ && kOverlayHeaderSize + 2 * i < end; ++i) {
      auto [chroma, luma] = pixel_(int(i % width_), int(i / width_));
      b[kOverlayHeaderSize + 2 * i] = chroma;
      if (kOverlayHeaderSize + 2 * i + 1 < end) b[kOverlayHeaderSize + 2 * i + 1] = luma;
    }
    b.resize(n);
    return b;
  }

  // True when the file was written.
  bool write(const std::string &path) const {
    const std::vector<guint8> b = bytes();
    return g_file_set_contents(path.c_str(), reinterpret_cast<const gchar *>(b.data()),
                               static_cast<gssize>(b.size()), nullptr);
  }

 private:
  static constexpr size_t kWhole = size_t(-1);
  guint8 kind_;
  guint16 width_, height_;
  guint8 key_ = 0, bits_ = 16, unread_ = 0;
  guint8 magic_[2] = {'o', 'g'};
  size_t length_ = kWhole;
  PixelFn pixel_;
};

}  // namespace velkor::tools
