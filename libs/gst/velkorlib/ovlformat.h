/* SPDX-License-Identifier: LGPL-2.1-or-later */
// Internal: the overlay image file header and the geometry a loader derives from it.
#pragma once

#include <glib.h>

namespace velkor::ovl {

// Header layout (little-endian): 0 'o', 1 'g', 2-3 unused, 4 kind, 5 bits per
// pixel, 6-7 width, 8-9 height, 10 transparency key, 11-77 unused.
inline constexpr gsize kHeaderSize = 78;
inline constexpr guint8 kKindPalette = 0, kKindColour = 1, kKindKeyed = 2;

struct Geometry {
  guint16 file_width, file_height;  // W0 x H0 pixels in the file
  guint16 width, height;            // W0 rounded up to 16, H0 rounded up to 4
  guint32 data_size;                // W x H x 2 bytes of UYVY
  bool padded;                      // W != W0 or H != H0
  bool transparency;                // a transparency plane is needed
  guint8 kind, key;
};

Geometry geometry(const guint8 *hdr);

}  // namespace velkor::ovl
