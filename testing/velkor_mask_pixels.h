/* SPDX-License-Identifier: LGPL-2.1-or-later */
// The main job's black and red privacy masks in a decoded JPEG frame of its
// 320x240 capture, for the tests that run it beside other processes.
#pragma once

#include <glib.h>
#include <jpeglib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velkor::testing {

struct Rgb {
  int width = 0, height = 0;
  std::vector<uint8_t> px;  // R, G, B, rows top to bottom
};

// A JPEG image decoded; empty when it does not read.
inline Rgb decode_jpeg_bytes(const uint8_t *bytes, size_t len) {
  Rgb out;
  jpeg_decompress_struct d;
  jpeg_error_mgr err;
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, bytes, len);
  if (jpeg_read_header(&d, TRUE) == JPEG_HEADER_OK) {
    d.out_color_space = JCS_RGB;
    jpeg_start_decompress(&d);
    out.width = int(d.output_width);
    out.height = int(d.output_height);
    out.px.resize(size_t(out.width) * out.height * 3);
    while (d.output_scanline < d.output_height) {
      JSAMPROW row = &out.px[size_t(d.output_scanline) * out.width * 3];
      jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
  }
  jpeg_destroy_decompress(&d);
  return out;
}

inline Rgb decode_jpeg(const std::string &path) {
  gchar *bytes = nullptr;
  gsize len = 0;
  if (!g_file_get_contents(path.c_str(), &bytes, &len, nullptr)) return Rgb();
  Rgb out = decode_jpeg_bytes(reinterpret_cast<const uint8_t *>(bytes), len);
  g_free(bytes);
  return out;
}

// The main job's masks "160,600,560,880,black" and "700,600,1100,880,red"
// (corners in 1920x1080) at a 320x240 capture, a few pixels inside their edges.
struct Area {
  int x0, y0, x1, y1;
};
constexpr Area kJobBlack = {32, 140, 88, 190};
constexpr Area kJobRed = {122, 140, 178, 190};

// Mean R, G, B over the area.
inline std::vector<double> mean_rgb(const Rgb &f, const Area &a) {
  std::vector<double> m(3, 0.0);
  for (int y = a.y0; y < a.y1; ++y)
    for (int x = a.x0; x < a.x1; ++x)
      for (int c = 0; c < 3; ++c) m[size_t(c)] += f.px[(size_t(y) * f.width + x) * 3 + c];
  for (double &v : m) v /= double((a.x1 - a.x0) * (a.y1 - a.y0));
  return m;
}

// Why a 320x240 frame does not show the job's black and red masks, or "".
inline std::string uncovered_masks(const Rgb &f) {
  if (f.width != 320 || f.height != 240) return "not a 320x240 frame";
  const std::vector<double> black = mean_rgb(f, kJobBlack), red = mean_rgb(f, kJobRed);
  if (black[0] > 40 || black[1] > 40 || black[2] > 40) return "black area not black";
  if (red[0] < 150 || red[1] > 90 || red[2] > 90) return "red area not red";
  return "";
}

}  // namespace velkor::testing
