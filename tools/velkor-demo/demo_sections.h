/* SPDX-License-Identifier: LGPL-2.1-or-later */
// Sections of velkor-demo, one per area of the library.  Each prints what it
// does on the simulated camera; the overlay and mask sections leave their
// results in the driver, which the final picture shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

struct DemoContext {
  std::string overlay_file;  // a sample overlay image file
};

void demo_codec_headers(const DemoContext &ctx);  // demo_codec_headers.cpp
void demo_user_data(const DemoContext &ctx);      // demo_user_data.cpp
void demo_rate_control(const DemoContext &ctx);   // demo_rate_control.cpp
void demo_overlays(const DemoContext &ctx);       // demo_overlays.cpp
void demo_masks(const DemoContext &ctx);          // demo_masks.cpp

// Bytes as hexadecimal pairs separated by blanks.
inline std::string demo_hex(const uint8_t *p, size_t n) {
  std::string out;
  char b[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, i ? " %02X" : "%02X", p[i]);
    out += b;
  }
  return out;
}
