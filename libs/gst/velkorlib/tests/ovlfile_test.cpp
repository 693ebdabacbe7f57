/* SPDX-License-Identifier: LGPL-2.1-or-later */
// Overlay image file headers and the overlay size query.
#include <gst/velkorlib/gstvelkorlib.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "camsim/camsim.h"
#include "common/overlay_file.h"
#include "ovlformat.h"

namespace {

std::vector<guint8> header(guint8 m0, guint8 m1, guint8 kind, guint8 bpp, guint16 w = 64,
                           guint16 h = 48, guint8 key = 0) {
  return velkor::tools::OverlayFile(kind, w, h)
      .magic(m0, m1)
      .bits_per_pixel(bpp)
      .key(key)
      .unread(0xEE)  // unread bytes hold anything
      .length(velkor::tools::kOverlayHeaderSize)
      .bytes();
}

// Resizing both cuts and pads: a size of 77 drops the last header byte, a size of 300 adds 222
// zero bytes. The vector comes by value, so the caller's case table keeps its bytes.
std::string write_file(const std::string &name, std::vector<guint8> bytes, size_t size) {
  std::string path = ::testing::TempDir() + name;
  bytes.resize(size, 0);
  FILE *f = std::fopen(path.c_str(), "wb");
  // An empty vector may return a null data(), so nothing goes to fwrite and the file stays at zero
  // bytes.
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  return path;
}

// Valid means the letters in this order and case, a kind from 0 to 2 and a depth of 16. Kind 255
// would slip through an upper-bound check that read the byte as signed. The version is -1 for good
// and bad headers alike.
TEST(OverlayFileTest, ValidHeader) {
  struct Case {
    std::vector<guint8> hdr;
    gint valid;
  } cases[] = {
      {header('o', 'g', 2, 16), 1}, {header('o', 'g', 1, 16), 1},   {header('o', 'g', 0, 16), 1},
      {header('o', 'g', 3, 16), 0}, {header('o', 'g', 255, 16), 0}, {header('o', 'g', 2, 8), 0},
      {header('g', 'o', 2, 16), 0}, {header('O', 'g', 2, 16), 0},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(ovl_valid_header(c.hdr.data()), c.valid);
    EXPECT_EQ(ovl_header_version(c.hdr.data()), -1);
  }
}

// The key ends up in bits 8 to 15 of the result: 235 gives 60160, which is 0xEB00.
TEST(OverlayFileTest, AlphaIsKeyInLumaPosition) {
  for (guint key : {0u, 1u, 16u, 235u, 255u})
    EXPECT_EQ(ovl_get_alpha(header('o', 'g', 2, 16, 8, 8, key).data()), key * 256);
}

// Width rounds up to a multiple of 16 and height to a multiple of 4, so 100 x 50 becomes 112 x 52.
// Changing either one sets padded (16 x 3 grows in height alone), and padding makes even a kind 1
// image transparent. Kind 2 is transparent without padding.
TEST(OverlayFileTest, Geometry) {
  struct Case {
    guint16 w0, h0, w, h;
    guint8 kind;
    bool padded, transparency;
  } cases[] = {
      {100, 50, 112, 52, 1, true, true}, {64, 48, 64, 48, 1, false, false},
      {64, 48, 64, 48, 2, false, true},  {1, 1, 16, 4, 1, true, true},
      {16, 3, 16, 4, 2, true, true},
  };
  for (const Case &c : cases) {
    auto g = velkor::ovl::geometry(header('o', 'g', c.kind, 16, c.w0, c.h0).data());
    EXPECT_EQ(g.width, c.w);
    EXPECT_EQ(g.height, c.h);
    // Two bytes per pixel of the rounded size: 112 * 52 * 2 = 11648 for the first case.
    EXPECT_EQ(g.data_size, guint32(c.w) * c.h * 2);
    EXPECT_EQ(g.padded, c.padded);
    EXPECT_EQ(g.transparency, c.transparency);
  }
}

// The answer is the file's own size, doubled for kind 2, and 0 for a short file or a rejected
// header. It isn't checked against the geometry: these headers claim 64 x 48, yet a 300-byte file
// still answers 300.
TEST(OverlayFileTest, SizeQuery) {
  struct Case {
    const char *name;
    std::vector<guint8> hdr;
    size_t size;
    guint32 expected;
  } cases[] = {
      {"keyed.ovl", header('o', 'g', 2, 16), 300, 600},
      {"opaque.ovl", header('o', 'g', 1, 16), 300, 300},
      {"palette.ovl", header('o', 'g', 0, 16), 300, 300},
      {"exact.ovl", header('o', 'g', 1, 16), 78, 78},
      {"short.ovl", header('o', 'g', 2, 16), 77, 0},
      {"badkind.ovl", header('o', 'g', 3, 16), 300, 0},
      {"depth8.ovl", header('o', 'g', 1, 8), 300, 0},
      {"swapped.ovl", header('g', 'o', 1, 16), 300, 0},
      {"empty.ovl", {}, 0, 0},
  };
  for (const Case &c : cases) {
    std::string path = write_file(c.name, c.hdr, c.size);
    EXPECT_EQ(gst_velkor_lib_overlay_size(path.c_str()), c.expected) << c.name;
  }
  EXPECT_EQ(gst_velkor_lib_overlay_size("/nonexistent/overlay.ovl"), 0u);
  EXPECT_EQ(gst_velkor_lib_overlay_size(nullptr), 0u);
  EXPECT_EQ(gst_velkor_lib_overlay_size(::testing::TempDir().c_str()), 0u);  // a directory
}

// The size query takes the status and opens the file through the simulator's
// redirect alike, with whatever entry points the build's file offset and time
// widths make it call.
TEST(OverlayFileTest, SizeQueryOfARedirectedPath) {
  const std::string path = write_file("redirected.ovl", header('o', 'g', 2, 16), 300);
  const char *camera_path = "/usr/share/overlays/camsim-redirected.ovl";
  camsim_redirect_path(camera_path, path.c_str());
  EXPECT_EQ(gst_velkor_lib_overlay_size(camera_path), 600u);
  // A null target drops the redirect. The 0 that follows shows that the 600 came through it, and
  // later tests don't inherit the mapping.
  camsim_redirect_path(camera_path, nullptr);
  EXPECT_EQ(gst_velkor_lib_overlay_size(camera_path), 0u);
}

// Sizes past 32 bits, in sparse files: the answer does not wrap (a 4 GiB +
// 100 byte file is no 100 byte overlay), and a 32-bit build takes the status
// of such a file at all.
TEST(OverlayFileTest, SizeQueryOfFilesPast32Bits) {
  // The limit applies to the answer, after doubling: a keyed file of 2 GiB - 1 still fits as
  // 0xFFFFFFFE, while one of exactly 2 GiB would need 2^32 and gives 0.
  constexpr guint64 k4GiB = guint64(1) << 32;
  struct Case {
    const char *name;
    guint8 kind;
    guint64 size;
    guint32 expected;
  } cases[] = {
      {"opaque-4g-1.ovl", 1, k4GiB - 1, 0xFFFFFFFFu},
      {"opaque-4g.ovl", 1, k4GiB, 0},
      {"opaque-4g+100.ovl", 1, k4GiB + 100, 0},
      {"keyed-2g-1.ovl", 2, k4GiB / 2 - 1, 0xFFFFFFFEu},
      {"keyed-2g.ovl", 2, k4GiB / 2, 0},
      {"keyed-4g+100.ovl", 2, k4GiB + 100, 0},
  };
  for (const Case &c : cases) {
    // Just the 78 header bytes are written; ftruncate then extends the file to its full length
    // without writing data.
    const std::string path = write_file(c.name, header('o', 'g', c.kind, 16), 78);
    const int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0) << c.name;
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(c.size)), 0) << c.name;
    close(fd);
    EXPECT_EQ(gst_velkor_lib_overlay_size(path.c_str()), c.expected) << c.name;
    unlink(path.c_str());
  }
}

}  // namespace
