// The sample overlay image file of the tools: a 100x50 frame of white, 4
// pixels wide, around a centre of the file's key luma (16), which the driver
// shows transparent.
#pragma once

#include <glib.h>

#include <string>
#include <vector>

namespace velkor::tools {

// Writes the file ("og" header, kind 2: colour with a transparency key, then
// UYVY rows); true on success.
inline bool write_sample_overlay(const std::string &path) {
  const guint16 w = 100, h = 50;
  std::vector<guint8> bytes(78 + size_t(w) * h * 2, 0);
  bytes[0] = 'o';
  bytes[1] = 'g';
  bytes[4] = 2;  // colour image with transparency key
  bytes[5] = 16;
  bytes[6] = w & 0xFF;
  bytes[7] = w >> 8;
  bytes[8] = h & 0xFF;
  bytes[9] = h >> 8;
  bytes[10] = 16;  // key luma
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      guint8 *px = &bytes[78 + (size_t(y) * w + x) * 2];
      const bool border = x < 4 || y < 4 || x >= w - 4 || y >= h - 4;
      px[0] = 128;
      px[1] = border ? 235 : 16;
    }
  return g_file_set_contents(path.c_str(), reinterpret_cast<const gchar *>(bytes.data()),
                             static_cast<gssize>(bytes.size()), nullptr);
}

}  // namespace velkor::tools
