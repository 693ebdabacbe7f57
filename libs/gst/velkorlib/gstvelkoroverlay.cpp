/* SPDX-License-Identifier: LGPL-2.1-or-later */
#include "gstvelkoroverlay.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "ovlformat.h"
#include "ovlregion.h"
#include "textoverlay/textoverlay.h"
#include "velkorcheck.h"
#include "velkordriver.h"
#include "velkorlog.h"

namespace {

// Region header: 32 bytes of little-endian words in front of the overlay data.
//   0 left column, 4 top row, 8 horizontal extent, 12 vertical extent,
//   16-23 unused, 24 content kind, 28 unused.
constexpr gsize kRegionHeaderSize = 32;
constexpr gsize kLeftWord = 0, kTopWord = 4, kExtentXWord = 8, kExtentYWord = 12, kKindWord = 24;
// Words 0 to 12: the placement that a transparency region repeats.
constexpr gsize kPlacementSize = 16;
constexpr guint32 kContentColour = 1, kContentTransparency = 2;

// A text band's regions hold this many rows of the frame width, whatever the
// text size, so that a size change never needs new overlay memory.
constexpr guint32 kTextRegionRows = 72;

// Background colour codes that see through: semitransparent, transparent.
constexpr guint8 kSemitransparent = 4, kTransparent = 5;

void put_le32(guint8 *p, guint32 v) {
  p[0] = static_cast<guint8>(v);
  p[1] = static_cast<guint8>(v >> 8);
  p[2] = static_cast<guint8>(v >> 16);
  p[3] = static_cast<guint8>(v >> 24);
}

// The words are 32 bits wide; values are taken modulo 2^32.
void write_colour_header(guint8 *region, gint64 left, gint64 top, gint64 extent_x,
                         gint64 extent_y) {
  put_le32(region + kLeftWord, static_cast<guint32>(left));
  put_le32(region + kTopWord, static_cast<guint32>(top));
  put_le32(region + kExtentXWord, static_cast<guint32>(extent_x));
  put_le32(region + kExtentYWord, static_cast<guint32>(extent_y));
  put_le32(region + kKindWord, kContentColour);
}

void write_transparency_header(guint8 *region, const guint8 *colour_region) {
  std::memcpy(region, colour_region, kPlacementSize);
  put_le32(region + kKindWord, kContentTransparency);
}

// Every byte of a region is written while it is mapped: its pages are mapped
// in by the one mmap call rather than by a fault for each page.
#ifdef MAP_POPULATE
constexpr int kPrefault = MAP_POPULATE;
#else
constexpr int kPrefault = 0;
#endif

// One overlay's memory mapped for the length of a call: the region header and
// size data bytes at the slot's handle.  Unmapped when it goes out of scope.
class Region {
 public:
  Region(gint32 fd, guint32 handle, guint32 size, const char *unmap_failure)
      : length_(size + kRegionHeaderSize), unmap_failure_(unmap_failure) {
    void *p =
        mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_SHARED | kPrefault, fd, off_t(handle));
    if (p == MAP_FAILED)
      error_ = errno;
    else
      base_ = static_cast<guint8 *>(p);
  }
  ~Region() {
    if (base_ != nullptr && munmap(base_, length_) != 0) VELKOR_WARNING("%s", unmap_failure_);
  }
  Region(const Region &) = delete;
  Region &operator=(const Region &) = delete;

  explicit operator bool() const { return base_ != nullptr; }
  int error() const { return error_; }
  guint8 *header() const { return base_; }
  guint8 *data() const { return base_ + kRegionHeaderSize; }

 private:
  guint8 *base_ = nullptr;
  size_t length_;
  const char *unmap_failure_;
  int error_ = 0;
};

// Closes the overlay file on every way out of the loader.
class File {
 public:
  explicit File(const char *path) : fd_(path != nullptr ? open(path, O_RDONLY) : -1) {}
  ~File() {
    if (fd_ >= 0) close(fd_);
  }
  File(const File &) = delete;
  File &operator=(const File &) = delete;

  explicit operator bool() const { return fd_ >= 0; }
  // True when exactly len bytes arrived.
  bool read_exactly(void *buf, size_t len) const {
    return read(fd_, buf, len) == static_cast<ssize_t>(len);
  }
  // Reads rows of len bytes into the rows of a padded image, stride bytes
  // apart, as a read per row would, but with one system call for a batch of
  // rows; returns the rows that arrived whole.  A short read leaves the row
  // it ended in holding what arrived.
  guint32 read_rows(guint8 *data, size_t stride, size_t len, guint32 rows) const {
    if (len == 0) return rows;  // rows of no bytes, as reads of none, all arrive
    constexpr guint32 kBatch = 64;
    iovec iov[kBatch];
    guint32 done = 0;
    while (done < rows) {
      const guint32 n = std::min(kBatch, rows - done);
      for (guint32 k = 0; k < n; ++k) iov[k] = {data + size_t(done + k) * stride, len};
      const ssize_t got = readv(fd_, iov, static_cast<int>(n));
      if (got < 0) return done;
      done += static_cast<guint32>(size_t(got) / len);
      if (size_t(got) != n * len) return done;
    }
    return done;
  }

 private:
  int fd_;
};

gint32 round_to_4(gint32 v) {
  return v / 4 * 4;
}

// Grey: the chroma samples (bytes 0 and 2 of each UYVY pair) set to 0x80, the
// luma left alone; two pixels per 32-bit group.
void make_grey(guint8 *data, guint32 size) {
  constexpr guint32 kLumaMask = G_BYTE_ORDER == G_LITTLE_ENDIAN ? 0xFF00FF00u : 0x00FF00FFu;
  constexpr guint32 kNeutralChroma = G_BYTE_ORDER == G_LITTLE_ENDIAN ? 0x00800080u : 0x80008000u;
  for (guint32 i = 0; i + 4 <= size; i += 4) {
    guint32 group;
    std::memcpy(&group, data + i, 4);
    group = (group & kLumaMask) | kNeutralChroma;
    std::memcpy(data + i, &group, 4);
  }
}

// Transparency values: 0xFFFF opaque, 0x0000 where the pixel's luma is the key.
// One pass that writes every value, eight 16-bit pixels at a time.
void fill_transparency(guint8 *alpha, const guint8 *colour, guint32 pixels, guint32 key) {
  using Pixels = guint16 __attribute__((vector_size(16)));
  constexpr guint32 kLanes = sizeof(Pixels) / 2;
  constexpr int kLumaShift = G_BYTE_ORDER == G_LITTLE_ENDIAN ? 8 : 0;
  // The luma byte times 256 is compared with the key: a key with a low byte
  // set matches no luma, nor does 0x100.
  const guint16 match = (key & 0xFF) == 0 ? static_cast<guint16>(key >> 8) : 0x100;
  guint32 i = 0;
  for (; i + kLanes <= pixels; i += kLanes) {
    Pixels p;
    std::memcpy(&p, colour + size_t(i) * 2, sizeof p);
    const Pixels value = (Pixels)(((p >> kLumaShift) & 0xFF) != match);  // all ones or 0
    std::memcpy(alpha + size_t(i) * 2, &value, sizeof value);
  }
  for (; i < pixels; ++i) {
    const guint8 value = colour[size_t(i) * 2 + 1] == match ? 0x00 : 0xFF;
    alpha[size_t(i) * 2] = alpha[size_t(i) * 2 + 1] = value;
  }
}

}  // namespace

namespace velkor::ovl {

void avoid_text_band(GstVelkorOverlayProp *prop) {
  if (prop->text[0] == '\0' || !gst_velkor_lib_overlay_enabled(prop->image_file)) return;
  const gint32 h = textoverlay_get_bitmap_height(prop->text_conf);
  if (prop->text_outside != 0) return;
  // 64-bit sums of the signed 32-bit fields, so that no sum overflows.
  const gint64 height = static_cast<gint32>(prop->image_height);
  if (prop->position == 0) {
    if (prop->image_y < h) {
      prop->image_y = h + 4;
      prop->image_moved = 1;
    }
  } else if (prop->position == 1) {
    const gint64 limit = gint64(prop->frame_height) - h;
    if (prop->image_y + height > limit) {
      prop->image_y = static_cast<gint32>(std::max<gint64>(limit - height, 0));
      if (prop->image_y + height > limit)
        prop->image_height = static_cast<guint32>(limit - prop->image_y);
      prop->image_moved = 1;
    }
  }
}

Geometry geometry(const guint8 *hdr) {
  Geometry g{};
  g.kind = hdr[4];
  g.key = hdr[10];
  g.file_width = static_cast<guint16>(hdr[6] | hdr[7] << 8);
  g.file_height = static_cast<guint16>(hdr[8] | hdr[9] << 8);
  g.width = static_cast<guint16>((g.file_width + 15u) & ~15u);
  g.height = static_cast<guint16>((g.file_height + 3u) & ~3u);
  g.data_size = guint32(g.width) * g.height * 2;
  g.padded = g.width != g.file_width || g.height != g.file_height;
  g.transparency = g.kind == kKindKeyed || g.padded;
  return g;
}

}  // namespace velkor::ovl

extern "C" {

gint ovl_valid_header(const guint8 *hdr) {
  if (hdr[0] != 'o') return 0;
  if (hdr[1] != 'g') return 0;
  if (hdr[4] >= 3) return 0;
  if (hdr[5] != 16) return 0;
  return 1;
}

gint ovl_header_version(const guint8 *) {
  return -1;
}

guint32 ovl_get_alpha(const guint8 *hdr) {
  return guint32(hdr[10]) * 256;
}

guint32 gst_velkor_lib_overlay_size(const gchar *path) {
  struct stat st;
  if (path == nullptr || stat(path, &st) != 0) return 0;
  int fd = open(path, O_RDONLY);
  if (fd < 0) return 0;
  guint8 hdr[velkor::ovl::kHeaderSize];
  ssize_t got = read(fd, hdr, sizeof hdr);
  close(fd);
  if (got != static_cast<ssize_t>(sizeof hdr)) return 0;
  if (!ovl_valid_header(hdr)) return 0;
  // The answer is 32 bits wide: a file whose size, doubled for a keyed one,
  // passes that is no overlay the driver could hold.
  const guint64 size = static_cast<guint64>(st.st_size);
  const guint64 answer = hdr[4] == velkor::ovl::kKindKeyed ? size * 2 : size;
  return answer <= G_MAXUINT32 ? static_cast<guint32>(answer) : 0;
}

gint gst_velkor_lib_overlay_init(gint32 fd, GstVelkorOverlayProp *prop, gpointer arg3,
                                 gpointer arg4) {
  prop->fd = fd;
  prop->position = 0;
  prop->allocated = 0;
  prop->text[0] = '\0';
  prop->second_text[0] = '\0';
  prop->image_moved = 0;
  prop->aux_flag = 0;
  return textoverlay_init(nullptr, nullptr, arg3, arg4);
}

gboolean gst_velkor_lib_overlay_enabled(const gchar *s) {
  return s != nullptr && s[0] != '\0';
}

gboolean gst_velkor_lib_text_override_changed(const gchar *a, const gchar *b) {
  return a[0] != '\0' && b[0] == '\0';
}

guint8 gst_velkor_lib_add_overlay(guint32 size, guint32 *overlay, guint32 slot,
                                  GstVelkorOverlayProp *prop) {
  // A full slot is the caller's programming error.
  if (overlay[slot] != 0) VELKOR_ASSERTION_FAILED("overlay[this] == NULL");
  const int handle =
      ioctl(prop->fd, velkor::driver::kOverlayAlloc, static_cast<unsigned long>(size));
  if (handle < 0) {
    VELKOR_WARNING("Failed to allocate overlay.");
    return 0;
  }
  overlay[slot] = static_cast<guint32>(handle);
  prop->allocated++;
  return prop->allocated;
}

guint8 gst_velkor_lib_remove_overlay(guint32 *overlay, guint32 slot, GstVelkorOverlayProp *prop) {
  if (overlay[slot] != 0) {
    VELKOR_ASSERT(prop->allocated);
    if (ioctl(prop->fd, velkor::driver::kOverlayRelease,
              static_cast<unsigned long>(overlay[slot])) >= 0) {
      overlay[slot] = 0;
      prop->allocated--;
    } else {
      VELKOR_WARNING("Failed to remove overlay");
    }
  }
  // The text configuration lives as long as any overlay of the record.
  if (prop->allocated == 0) {
    textoverlay_conf_free(prop->text_conf);
    prop->text_conf = nullptr;
  }
  return prop->allocated;
}

void gst_velkor_lib_render_image_overlay(GstVelkorOverlayProp *prop, guint32 *overlay) {
  using namespace velkor::ovl;
  constexpr guint32 kColour = GST_VELKOR_OVERLAY_SLOT_IMAGE;
  constexpr guint32 kAlpha = GST_VELKOR_OVERLAY_SLOT_IMAGE_ALPHA;
  File file(prop->image_file);
  if (!file) return;
  guint8 hdr[kHeaderSize];
  if (!file.read_exactly(hdr, sizeof hdr)) return;
  if (!ovl_valid_header(hdr)) return;
  const Geometry g = geometry(hdr);
  // Refused whatever its size, and said so.
  if (g.kind == kKindPalette) {
    VELKOR_WARNING("Trying to load an unsupported palette overlay.");
    return;
  }
  // Sizes that the rounding takes past 16 bits wrap to a smaller overlay than
  // the file's rows; such a file would be read beyond the overlay's memory.
  if (g.width < g.file_width || g.height < g.file_height) return;
  // So would one whose data size passes the 32 bits of the allocation request.
  if (guint64(g.width) * g.height * 2 > G_MAXUINT32) return;
  const guint32 size = g.data_size;
  if (overlay[kColour] == 0 && gst_velkor_lib_add_overlay(size, overlay, kColour, prop) == 0)
    return;
  Region colour(prop->fd, overlay[kColour], size, "Failed to unmap image region.");
  if (!colour) {
    VELKOR_WARNING("Failed to memory map overlay memory.");
    gst_velkor_lib_remove_overlay(overlay, kColour, prop);
    return;
  }
  prop->image_width = g.width;
  prop->image_height = g.height;

  // Fit into the frame; positions count in steps of 4 pixels.
  const gint32 width = g.width, height = g.height;
  if (gint64(round_to_4(prop->image_x)) + width > prop->frame_width)
    prop->image_x = static_cast<gint32>(std::max<gint64>(gint64(prop->frame_width) - width, 0));
  if (gint64(round_to_4(prop->image_y)) + height > prop->frame_height)
    prop->image_y = static_cast<gint32>(std::max<gint64>(gint64(prop->frame_height) - height, 0));
  if (round_to_4(prop->image_x) >= prop->frame_width ||
      round_to_4(prop->image_y) >= prop->frame_height) {
    VELKOR_WARNING("Image overlay is placed outside the image area.");
    gst_velkor_lib_remove_overlay(overlay, kColour, prop);
    return;
  }
  avoid_text_band(prop);
  write_colour_header(colour.header(), round_to_4(prop->image_x), round_to_4(prop->image_y),
                      gint64(static_cast<gint32>(prop->image_width)) - 4,
                      gint64(static_cast<gint32>(prop->image_height)) - 4);

  // Pixels straight from the file into overlay memory; padding takes key pixels.
  const guint32 key = ovl_get_alpha(hdr);
  guint8 *data = colour.data();
  if (!g.padded) {
    if (!file.read_exactly(data, size)) {
      VELKOR_WARNING("Failed to read data from overlay file.");
      return;
    }
  } else {
    const guint8 key_pixel[2] = {static_cast<guint8>(key), static_cast<guint8>(key >> 8)};
    const size_t row_bytes = size_t(g.width) * 2, file_row_bytes = size_t(g.file_width) * 2;
    const guint32 rows_read = file.read_rows(data, row_bytes, file_row_bytes, g.file_height);
    for (guint32 r = 0; r < g.height; ++r) {
      // Rows are padded up to the one where the file fell short.
      if (r == rows_read && rows_read < g.file_height) {
        VELKOR_WARNING("Failed to read data from overlay file.");
        return;
      }
      guint8 *row = data + r * row_bytes;
      const size_t filled = r < g.file_height ? file_row_bytes : 0;
      for (size_t i = filled; i < row_bytes; i += 2) std::memcpy(row + i, key_pixel, 2);
    }
  }
  if (prop->monochrome == 1) make_grey(data, size);
  if (!g.transparency) return;  // an older transparency plane keeps its contents

  if (overlay[kAlpha] == 0 && gst_velkor_lib_add_overlay(size, overlay, kAlpha, prop) == 0) return;
  Region alpha(prop->fd, overlay[kAlpha], size, "Failed to unmap alpha region.");
  if (!alpha) {
    VELKOR_WARNING("Image transparency failed");
    gst_velkor_lib_remove_overlay(overlay, kAlpha, prop);
    return;
  }
  write_transparency_header(alpha.header(), colour.header());
  fill_transparency(alpha.data(), data, guint32(g.width) * g.height, key);
}

void gst_velkor_lib_render_text_overlay(GstVelkorOverlayProp *prop, guint32 *overlay) {
  constexpr guint32 kColour = GST_VELKOR_OVERLAY_SLOT_TEXT;
  constexpr guint32 kAlpha = GST_VELKOR_OVERLAY_SLOT_TEXT_ALPHA;
  const gint32 band = (gint32(prop->text_size) + 2) * 8;
  // A size past the 32 bits of the allocation request would wrap to a region
  // that the text library then draws beyond.
  const gint64 region_size = gint64(prop->frame_width) * kTextRegionRows;
  if (prop->frame_width <= 0 || region_size > G_MAXUINT32) {
    VELKOR_ERROR("Could not add text overlay");
    return;
  }
  const guint32 size = static_cast<guint32>(region_size);
  bool new_band = false;
  if (overlay[kColour] == 0) {
    if (gst_velkor_lib_add_overlay(size, overlay, kColour, prop) == 0) {
      VELKOR_ERROR("Could not add text overlay");
      return;
    }
    if (prop->text_conf == nullptr) {
      prop->text_conf =
          textoverlay_new(prop->frame_width, band + 4, band, prop->text_color, prop->bg_color);
      if (prop->text_conf == nullptr) {
        VELKOR_ERROR("Could not allocate text overlay configuration");
        gst_velkor_lib_remove_overlay(overlay, kColour, prop);
        return;
      }
    } else {
      // A configuration kept from before the band was released may be for
      // another frame width; it must draw within this band's memory.
      textoverlay_update(prop->text_conf, prop->frame_width, band + 4, band, prop->text_color,
                         prop->bg_color);
    }
    new_band = true;
  } else if (prop->text_conf != nullptr &&
             textoverlay_update(prop->text_conf, prop->frame_width, band + 4, band,
                                prop->text_color, prop->bg_color) != 0) {
    VELKOR_INFO("text overlay size and/or color was updated");
  }

  Region colour(prop->fd, overlay[kColour], size, "Failed to unmap text region.");
  if (!colour) {
    VELKOR_ERROR("Failed to map text overlay: %s", g_strerror(colour.error()));
    gst_velkor_lib_remove_overlay(overlay, kColour, prop);
    return;
  }
  // A band outside the frame goes to a row well below it.
  const gint64 top = prop->text_outside != 0 ? gint64(prop->frame_height) + 128 * band
                     : prop->position == 0   ? 0
                                             : gint64(prop->frame_height) - band;
  write_colour_header(colour.header(), 0, top, gint64(prop->frame_width) - 1, band - 1);

  // A transparency plane once allocated stays in use, also behind an opaque background.
  const bool see_through = prop->bg_color == kSemitransparent || prop->bg_color == kTransparent;
  if (overlay[kAlpha] == 0 && see_through &&
      gst_velkor_lib_add_overlay(size, overlay, kAlpha, prop) == 0) {
    VELKOR_ERROR("Could not add text transparency overlay");
    return;
  }
  std::optional<Region> alpha;
  if (overlay[kAlpha] != 0) {
    alpha.emplace(prop->fd, overlay[kAlpha], size, "Failed to unmap alpha region.");
    if (!*alpha) {
      VELKOR_ERROR("Failed to map text transparency: %s", g_strerror(alpha->error()));
      gst_velkor_lib_remove_overlay(overlay, kAlpha, prop);
      return;
    }
    write_transparency_header(alpha->header(), colour.header());
  }
  prop->text_result = textoverlay_render(prop->text_conf, colour.data(),
                                         alpha ? alpha->data() : nullptr, prop->text);
  if (new_band) velkor::ovl::avoid_text_band(prop);
}

void gst_velkor_lib_render_overlay(GstVelkorOverlayProp *prop, guint32 *overlay) {
  switch (prop->overlay_type) {
    case GST_VELKOR_OVERLAY_TYPE_IMAGE:
      gst_velkor_lib_render_image_overlay(prop, overlay);
      prop->image_moved = 0;
      break;
    case GST_VELKOR_OVERLAY_TYPE_TEXT:
      gst_velkor_lib_render_text_overlay(prop, overlay);
      break;
    default:
      VELKOR_ASSERT_NOT_REACHED();
  }
}

}  // extern "C"
