/* SPDX-License-Identifier: LGPL-2.1-or-later */
// The sample overlay image file of the tools: a 100x50 frame of white, 4
// pixels wide, around a centre of the file's key luma (16), which the driver
// shows transparent.
#pragma once

#include <string>

#include "common/overlay_file.h"

namespace velkor::tools {

// True on success.
inline bool write_sample_overlay(const std::string &path) {
  constexpr int w = 100, h = 50;
  return OverlayFile(2, w, h)
      .key(16)
      .pixels([](int x, int y) {
        const bool border = x < 4 || y < 4 || x >= w - 4 || y >= h - 4;
        return std::pair<guint8, guint8>(128, border ? 235 : 16);
      })
      .write(path);
}

}  // namespace velkor::tools
