/* SPDX-License-Identifier: LGPL-2.1-or-later */
#include "gstvelkor5mask.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include "gstvelkor5lib.h"
#include "gstvelkorlib.h"
#include "velkorcheck.h"
#include "velkordriver.h"
#include "velkorlog.h"

namespace {

namespace drv = velkor::driver;

// Mask words: corners carry x in bits 16-29 and y in bits 0-13; cfg carries
// en (bit 0), palette_idx (bits 1-4) and blur (bit 6).  Bits 5 and 7 of cfg
// and every other bit are 0.
constexpr guint32 kCoordBits = 0x3FFF;
constexpr int kXShift = 16;
constexpr guint32 kCfgEn = 1u << 0;
constexpr int kPaletteShift = 1;
constexpr guint32 kPaletteBits = 0xF;
constexpr guint32 kCfgBit5 = 1u << 5;
constexpr guint32 kCfgBlur = 1u << 6;
constexpr guint32 kCfgBit7 = 1u << 7;

constexpr guint32 corner_word(guint32 x, guint32 y) {
  return ((x & kCoordBits) << kXShift) | (y & kCoordBits);
}
constexpr guint32 corner_x(guint32 word) {
  return (word >> kXShift) & kCoordBits;
}
constexpr guint32 corner_y(guint32 word) {
  return word & kCoordBits;
}
constexpr guint32 cfg_palette_idx(guint32 cfg) {
  return (cfg >> kPaletteShift) & kPaletteBits;
}

// Modify global mask request record, native byte order.
struct ModifyRecord {
  gint32 mask_number;
  guint32 top_left;
  guint32 bot_right;
  guint32 cfg;
  guint32 reserved;
  guint32 channel;  // capture channel counted from 0
};
static_assert(sizeof(ModifyRecord) == 24);

// Set palette entry request record.
struct PaletteRecord {
  guint8 index;
  guint8 reserved1;
  guint8 y, cb, cr;
  guint8 opacity;  // 0 transparent to 7 opaque
  guint8 reserved6[3];
};
static_assert(sizeof(PaletteRecord) == 9);

struct PaletteEntry {
  guint8 y, cb, cr, opacity;
};
// The camera's default mask palette, full-range Y'CbCr (red is BT.601
// R'G'B' 255, 0, 0).  The indices are the colour codes: 0 white, 1 black,
// 2 red, 3 grey, 4 semitransparent, 5 transparent.
constexpr PaletteEntry kDefaultPalette[] = {
    {255, 128, 128, 7}, {0, 128, 128, 7}, {76, 84, 255, 7},
    {150, 128, 128, 7}, {0, 128, 128, 4}, {0, 128, 128, 0},
};

// The colours a privacy mask can take: a palette entry, or blurring.
struct MaskColor {
  const char *name;
  guint32 palette_idx;
  bool blur;
};
constexpr MaskColor kMaskColors[] = {
    {"white", 0, false}, {"black", 1, false},  {"red", 2, false},
    {"grey", 3, false},  {"blurred", 0, true},
};

// Chip-5 records of a colour that is no colour code are filled black.
constexpr guint32 kFallbackPaletteIdx = 1;

// The driver takes the bottom-right corner this many pixels further right and
// down than the element gives it.
constexpr guint32 kBottomRightMargin = 3;

const gchar *printable(const gchar *s) {
  return s != nullptr ? s : "(null)";
}

// Every mask request goes to the camera's raw node of a library channel.
int open_camera(gint32 library_channel) {
  int fd = gst_velkor_lib_open_device("video/x-raw-rgb", library_channel);
  if (fd < 0) VELKOR_WARNING("Could not open camera");
  return fd;
}

// Library channels count from 1 for capture channel 0; a channel without one
// gives -1, which no device answers to.
gint32 library_channel_of(guint32 capture_channel) {
  return capture_channel < static_cast<guint32>(G_MAXINT32)
             ? static_cast<gint32>(capture_channel) + 1
             : -1;
}

const GstVelkorImageMaskPoint *point_of(const GSList *link) {
  return static_cast<const GstVelkorImageMaskPoint *>(link->data);
}

// Takes the first corner out of the mask's list.
bool take_first_point(GstVelkorImageMask *mask, GstVelkorImageMaskPoint *out) {
  GSList *first = mask->coordinates;
  if (first == nullptr) return false;
  *out = *point_of(first);
  g_free(first->data);
  mask->coordinates = g_slist_delete_link(mask->coordinates, first);
  return true;
}

struct Corners {
  guint32 x1, y1, x2, y2;
};

// Elements give corners in the frame of the channel's maximum resolution; a
// driver of type 1 takes them in the current capture size.  Without a
// current size or with a zero maximum there is nothing to convert by, and the
// corners stay as given.
void scale_corners(int fd, gint32 library_channel, Corners &c) {
  if (gst_velkor_lib_get_driver_type() == 1) {
    drv::StreamConfig config;
    if (ioctl(fd, drv::kStreamConfig, &config) >= 0) {
      const guint32 w = static_cast<guint32>(config.width);
      const guint32 h = static_cast<guint32>(config.height);
      gint max_w = 0, max_h = 0;
      gst_velkor_lib_get_current_max_resolution(&max_w, &max_h, library_channel);
      const guint32 mw = static_cast<guint32>(max_w), mh = static_cast<guint32>(max_h);
      if (mw != 0 && mh != 0 && !(mw == w && mh == h)) {
        c.x1 = w * c.x1 / mw;
        c.x2 = w * c.x2 / mw;
        c.y1 = h * c.y1 / mh;
        c.y2 = h * c.y2 / mh;
      }
    }
  }
  c.x2 += kBottomRightMargin;
  c.y2 += kBottomRightMargin;
}

// Function name of the chip-5 record's log lines.
void gst_velkor5_imagemask_print(const GstVelkor5ImageMask *mask) {
  VELKOR_LOG("mask: %p", static_cast<const void *>(mask));
  VELKOR_LOG("mask.top_left.x = %d", static_cast<int>(corner_x(mask->top_left)));
  VELKOR_LOG("mask.top_left.y = %d", static_cast<int>(corner_y(mask->top_left)));
  VELKOR_LOG("mask.bot_right.x = %d", static_cast<int>(corner_x(mask->bot_right)));
  VELKOR_LOG("mask.bot_right.y = %d", static_cast<int>(corner_y(mask->bot_right)));
  VELKOR_LOG("mask.cfg.en = %d", static_cast<int>(mask->cfg & kCfgEn));
  VELKOR_LOG("mask.cfg.palette_idx = %d", static_cast<int>(cfg_palette_idx(mask->cfg)));
  VELKOR_LOG("done");
}

}  // namespace

extern "C" {

// g_once guards the registration: element threads may ask first at the same time.
G_DEFINE_BOXED_TYPE(GstVelkor5ImageMask, gst_velkor5_imagemask, gst_velkor5_imagemask_copy,
                    gst_velkor5_imagemask_free)

GstVelkor5ImageMask *gst_velkor5_imagemask_create(const GstVelkorImageMask *oldmask) {
  VELKOR_RETURN_VAL_IF_FAIL(oldmask, nullptr);
  VELKOR_RETURN_VAL_IF_FAIL(oldmask->coordinates, nullptr);
  auto *mask = g_new0(GstVelkor5ImageMask, 1);
  const GSList *first = oldmask->coordinates;
  mask->top_left = corner_word(point_of(first)->x, point_of(first)->y);
  const GSList *second = first->next;
  if (second == nullptr) {
    g_free(mask);
    return nullptr;
  }
  mask->bot_right = corner_word(point_of(second)->x, point_of(second)->y);
  const gint code = oldmask->color != nullptr ? gst_velkor_lib_color_c2d(oldmask->color) : -1;
  const guint32 palette_idx =
      code >= 0 ? static_cast<guint32>(code) & kPaletteBits : kFallbackPaletteIdx;
  mask->cfg = (static_cast<guint32>(oldmask->enable) & kCfgEn) | (palette_idx << kPaletteShift);
  gst_velkor5_imagemask_print(mask);
  return mask;
}

GstVelkor5ImageMask *gst_velkor5_imagemask_copy(const GstVelkor5ImageMask *src) {
  VELKOR_RETURN_VAL_IF_FAIL(src, nullptr);
  return static_cast<GstVelkor5ImageMask *>(g_memdup2(src, sizeof *src));
}

void gst_velkor5_imagemask_free(GstVelkor5ImageMask *ptr) {
  VELKOR_RETURN_IF_FAIL(ptr);
  // The record holds no global mask number, so no removal request goes to
  // the driver: any number sent would take away a mask that an element still
  // relies on.
  g_free(ptr);
}

gint gst_velkor_imagemask_create_global_privacymask(void) {
  int fd = open_camera(1);
  if (fd < 0) return -1;
  gint number = ioctl(fd, drv::kAddGlobalMask);
  if (number < 0) {
    VELKOR_WARNING("Could not add global masks");
    number = -1;
  }
  close(fd);
  return number;
}

void gst_velkor_imagemask_draw_global_privacymask(GstVelkorImageMask *image_mask) {
  VELKOR_RETURN_IF_FAIL(image_mask != NULL);
  const gint32 library_channel = library_channel_of(image_mask->channel);
  int fd = open_camera(library_channel);
  if (fd < 0) return;
  GstVelkorImageMaskPoint p1, p2;
  if (!take_first_point(image_mask, &p1) || !take_first_point(image_mask, &p2)) {
    close(fd);
    return;
  }
  Corners c{static_cast<guint32>(p1.x), static_cast<guint32>(p1.y), static_cast<guint32>(p2.x),
            static_cast<guint32>(p2.y)};
  scale_corners(fd, library_channel, c);

  ModifyRecord record{};
  record.mask_number = image_mask->mask_index;
  record.top_left = corner_word(c.x1, c.y1);
  record.bot_right = corner_word(c.x2, c.y2);
  record.cfg = static_cast<guint32>(image_mask->enable) & kCfgEn;
  if (!get_color_id(image_mask->color, &record.cfg)) {
    VELKOR_WARNING("Unknown privacy mask color '%s'", printable(image_mask->color));
    close(fd);
    return;
  }
  record.cfg &= ~(kCfgBit5 | kCfgBit7);
  record.reserved = 0;
  record.channel = image_mask->channel;
  if (ioctl(fd, drv::kModifyGlobalMask, &record) != 0)
    VELKOR_WARNING("Could not modify privacy_mask %d", image_mask->mask_index);
  close(fd);
}

void gst_velkor_imagemask_remove_global_privacymask(GstVelkorImageMask *mask) {
  VELKOR_RETURN_IF_FAIL(mask);
  int fd = open_camera(1);
  if (fd < 0) return;
  if (ioctl(fd, drv::kRemoveGlobalMask, &mask->mask_index) < 0)
    VELKOR_WARNING("Could not remove global masks");
  close(fd);
}

void gst_velkor_imagemask_remove_all_global_privacymasks(void) {
  int fd = open_camera(1);
  if (fd < 0) return;
  ioctl(fd, drv::kRemoveAllGlobalMasks, 0UL);
  close(fd);
}

gint gst_velkor_lib_set_default_palette(gint fd) {
  // Every entry is sent even when an earlier one is refused.
  gint result = 0;
  for (guint8 index = 0; index < G_N_ELEMENTS(kDefaultPalette); ++index) {
    const PaletteEntry &e = kDefaultPalette[index];
    PaletteRecord record{};
    record.index = index;
    record.y = e.y;
    record.cb = e.cb;
    record.cr = e.cr;
    record.opacity = e.opacity;
    result = ioctl(fd, drv::kSetPaletteEntry, &record);
  }
  return result;
}

gint get_color_id(const gchar *color, guint32 *cfg) {
  if (color == nullptr) return 0;
  for (const MaskColor &m : kMaskColors) {
    if (g_strcmp0(color, m.name) != 0) continue;
    *cfg = (*cfg & ~((kPaletteBits << kPaletteShift) | kCfgBlur)) |
           (m.palette_idx << kPaletteShift) | (m.blur ? kCfgBlur : 0);
    return 1;
  }
  return 0;
}

}  // extern "C"
