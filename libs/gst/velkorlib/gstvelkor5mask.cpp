/* SPDX-License-Identifier: LGPL-2.1-or-later */
#include "gstvelkor5mask.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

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
// driver of type 1 takes them in the current capture size.
void convert_corners(guint32 w, guint32 h, guint32 mw, guint32 mh, Corners &c) {
  if (mw == w && mh == h) return;
  c.x1 = w * c.x1 / mw;
  c.x2 = w * c.x2 / mw;
  c.y1 = h * c.y1 / mh;
  c.y2 = h * c.y2 / mh;
}

// Without a current size or with a zero maximum there is nothing to convert
// by, and the corners stay as given.
void scale_corners(int fd, gint32 library_channel, Corners &c) {
  if (gst_velkor_lib_get_driver_type() == 1) {
    drv::StreamConfig config;
    if (ioctl(fd, drv::kStreamConfig, &config) >= 0) {
      gint max_w = 0, max_h = 0;
      gst_velkor_lib_get_current_max_resolution(&max_w, &max_h, library_channel);
      const guint32 mw = static_cast<guint32>(max_w), mh = static_cast<guint32>(max_h);
      if (mw != 0 && mh != 0)
        convert_corners(static_cast<guint32>(config.width), static_cast<guint32>(config.height), mw,
                        mh, c);
    }
  }
  c.x2 += kBottomRightMargin;
  c.y2 += kBottomRightMargin;
}

// The errno of a call that just failed; a failure that set none (a channel
// the library has no node for, a cached answer) counts as an I/O error.
gint failure_errno() {
  return errno != 0 ? errno : EIO;
}

void set_error(gint *error, gint value) {
  if (error != nullptr) *error = value;
}

// The checked conversion: every step that the conversion needs must answer,
// or the corners are not fit to send.
GstVelkorMaskRefusal scale_corners_checked(int fd, gint32 library_channel, Corners &c,
                                           gint *error) {
  errno = 0;
  const gint32 type = gst_velkor_lib_get_driver_type();
  if (type < 0) {
    set_error(error, failure_errno());
    return GST_VELKOR_MASK_REFUSED_DRIVER_TYPE;
  }
  if (type == 1) {
    drv::StreamConfig config;
    if (ioctl(fd, drv::kStreamConfig, &config) < 0) {
      set_error(error, failure_errno());
      return GST_VELKOR_MASK_REFUSED_STREAM_CONFIG;
    }
    gint max_w = 0, max_h = 0;
    if (gst_velkor_lib_get_current_max_resolution(&max_w, &max_h, library_channel) < 0 ||
        max_w <= 0 || max_h <= 0 || config.width <= 0 || config.height <= 0)
      return GST_VELKOR_MASK_REFUSED_MAX_RESOLUTION;
    convert_corners(static_cast<guint32>(config.width), static_cast<guint32>(config.height),
                    static_cast<guint32>(max_w), static_cast<guint32>(max_h), c);
  }
  c.x2 += kBottomRightMargin;
  c.y2 += kBottomRightMargin;
  return GST_VELKOR_MASK_DONE;
}

// The modify record of a mask whose corners are final; false for a colour
// that is none of the mask colours.
bool fill_modify_record(const GstVelkorImageMask *image_mask, const Corners &c, guint32 channel,
                        ModifyRecord *record) {
  *record = ModifyRecord{};
  record->mask_number = image_mask->mask_index;
  record->top_left = corner_word(c.x1, c.y1);
  record->bot_right = corner_word(c.x2, c.y2);
  record->cfg = static_cast<guint32>(image_mask->enable) & kCfgEn;
  if (!get_color_id(image_mask->color, &record->cfg)) return false;
  record->cfg &= ~(kCfgBit5 | kCfgBit7);
  record->reserved = 0;
  record->channel = channel;
  return true;
}

// Takes the first two corners out of the mask's list.
bool take_corners(GstVelkorImageMask *mask, Corners *c) {
  GstVelkorImageMaskPoint p1, p2;
  if (!take_first_point(mask, &p1) || !take_first_point(mask, &p2)) return false;
  *c = Corners{static_cast<guint32>(p1.x), static_cast<guint32>(p1.y), static_cast<guint32>(p2.x),
               static_cast<guint32>(p2.y)};
  return true;
}

// Sends the six default entries, every one even when an earlier one is
// refused; the result of the last, with the refused entries as bits of
// *refused and the errno of the first refusal in *first_error.
gint send_default_palette(gint fd, guint32 *refused, gint *first_error) {
  gint result = 0;
  *refused = 0;
  *first_error = 0;
  for (guint8 index = 0; index < G_N_ELEMENTS(kDefaultPalette); ++index) {
    const PaletteEntry &e = kDefaultPalette[index];
    PaletteRecord record{};
    record.index = index;
    record.y = e.y;
    record.cb = e.cb;
    record.cr = e.cr;
    record.opacity = e.opacity;
    errno = 0;
    result = ioctl(fd, drv::kSetPaletteEntry, &record);
    if (result != 0) {
      if (*refused == 0) *first_error = failure_errno();
      *refused |= 1u << index;
    }
  }
  return result;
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
  GstVelkorMaskRefusal refusal;
  const gint number = gst_velkor_imagemask_create_global_privacymask_checked(&refusal, nullptr);
  if (refusal == GST_VELKOR_MASK_REFUSED_OPEN)
    VELKOR_WARNING("Could not open camera");
  else if (refusal == GST_VELKOR_MASK_REFUSED_ADD)
    VELKOR_WARNING("Could not add global masks");
  return number;
}

gint gst_velkor_imagemask_create_global_privacymask_checked(GstVelkorMaskRefusal *refusal,
                                                            gint *error) {
  GstVelkorMaskRefusal r = GST_VELKOR_MASK_DONE;
  gint err = 0;
  errno = 0;
  gint number = -1;
  int fd = gst_velkor_lib_open_device("video/x-raw-rgb", 1);
  if (fd < 0) {
    r = GST_VELKOR_MASK_REFUSED_OPEN;
    err = failure_errno();
  } else {
    errno = 0;
    number = ioctl(fd, drv::kAddGlobalMask);
    if (number < 0) {
      r = GST_VELKOR_MASK_REFUSED_ADD;
      err = failure_errno();
      number = -1;
    }
    close(fd);
  }
  if (refusal != nullptr) *refusal = r;
  set_error(error, err);
  return number;
}

void gst_velkor_imagemask_draw_global_privacymask(GstVelkorImageMask *image_mask) {
  VELKOR_RETURN_IF_FAIL(image_mask != NULL);
  const gint32 library_channel = library_channel_of(image_mask->channel);
  int fd = open_camera(library_channel);
  if (fd < 0) return;
  Corners c;
  if (!take_corners(image_mask, &c)) {
    close(fd);
    return;
  }
  scale_corners(fd, library_channel, c);

  ModifyRecord record;
  if (!fill_modify_record(image_mask, c, image_mask->channel, &record)) {
    VELKOR_WARNING("Unknown privacy mask color '%s'", printable(image_mask->color));
    close(fd);
    return;
  }
  if (ioctl(fd, drv::kModifyGlobalMask, &record) != 0)
    VELKOR_WARNING("Could not modify privacy_mask %d", image_mask->mask_index);
  close(fd);
}

GstVelkorMaskRefusal gst_velkor_imagemask_draw_global_privacymask_checked(
    GstVelkorImageMask *image_mask, gint32 channel, gint *error) {
  set_error(error, 0);
  VELKOR_RETURN_VAL_IF_FAIL(image_mask != NULL, GST_VELKOR_MASK_REFUSED_ARGUMENTS);
  // The corners go whatever happens, so that a redraw never finds stale ones
  // ahead of its own.
  Corners c;
  if (!take_corners(image_mask, &c)) return GST_VELKOR_MASK_REFUSED_CORNERS;
  ModifyRecord record;
  if (!fill_modify_record(image_mask, c, channel > 0 ? static_cast<guint32>(channel - 1) : 0,
                          &record))
    return GST_VELKOR_MASK_REFUSED_COLOR;
  errno = 0;
  int fd = gst_velkor_lib_open_device("video/x-raw-rgb", channel);
  if (fd < 0) {
    set_error(error, failure_errno());
    return GST_VELKOR_MASK_REFUSED_OPEN;
  }
  GstVelkorMaskRefusal refusal = scale_corners_checked(fd, channel, c, error);
  if (refusal == GST_VELKOR_MASK_DONE) {
    record.top_left = corner_word(c.x1, c.y1);
    record.bot_right = corner_word(c.x2, c.y2);
    errno = 0;
    if (ioctl(fd, drv::kModifyGlobalMask, &record) != 0) {
      set_error(error, failure_errno());
      refusal = GST_VELKOR_MASK_REFUSED_MODIFY;
    }
  }
  close(fd);
  if (refusal != GST_VELKOR_MASK_DONE)
    VELKOR_DEBUG("privacy mask %d not drawn: %s", image_mask->mask_index,
                 gst_velkor_mask_refusal_name(refusal));
  return refusal;
}

void gst_velkor_imagemask_remove_global_privacymask(GstVelkorImageMask *mask) {
  VELKOR_RETURN_IF_FAIL(mask);
  const GstVelkorMaskRefusal refusal =
      gst_velkor_imagemask_remove_global_privacymask_checked(mask, nullptr);
  if (refusal == GST_VELKOR_MASK_REFUSED_OPEN)
    VELKOR_WARNING("Could not open camera");
  else if (refusal == GST_VELKOR_MASK_REFUSED_REMOVE)
    VELKOR_WARNING("Could not remove global masks");
}

GstVelkorMaskRefusal gst_velkor_imagemask_remove_global_privacymask_checked(
    GstVelkorImageMask *mask, gint *error) {
  set_error(error, 0);
  VELKOR_RETURN_VAL_IF_FAIL(mask, GST_VELKOR_MASK_REFUSED_ARGUMENTS);
  errno = 0;
  int fd = gst_velkor_lib_open_device("video/x-raw-rgb", 1);
  if (fd < 0) {
    set_error(error, failure_errno());
    return GST_VELKOR_MASK_REFUSED_OPEN;
  }
  GstVelkorMaskRefusal refusal = GST_VELKOR_MASK_DONE;
  errno = 0;
  if (ioctl(fd, drv::kRemoveGlobalMask, &mask->mask_index) < 0) {
    set_error(error, failure_errno());
    refusal = GST_VELKOR_MASK_REFUSED_REMOVE;
  }
  close(fd);
  return refusal;
}

void gst_velkor_imagemask_remove_all_global_privacymasks(void) {
  int fd = open_camera(1);
  if (fd < 0) return;
  ioctl(fd, drv::kRemoveAllGlobalMasks, 0UL);
  close(fd);
}

gint gst_velkor_lib_set_default_palette(gint fd) {
  guint32 refused;
  gint error;
  return send_default_palette(fd, &refused, &error);
}

gint gst_velkor_lib_set_default_palette_checked(gint fd, guint32 *refused, gint *error) {
  guint32 bits;
  gint first_error;
  send_default_palette(fd, &bits, &first_error);
  if (refused != nullptr) *refused = bits;
  set_error(error, first_error);
  return __builtin_popcount(bits);
}

const gchar *gst_velkor_mask_refusal_name(GstVelkorMaskRefusal refusal) {
  switch (refusal) {
    case GST_VELKOR_MASK_DONE:
      return "none";
    case GST_VELKOR_MASK_REFUSED_ARGUMENTS:
      return "the call's arguments";
    case GST_VELKOR_MASK_REFUSED_CORNERS:
      return "the mask's corners (fewer than two)";
    case GST_VELKOR_MASK_REFUSED_COLOR:
      return "the mask's colour";
    case GST_VELKOR_MASK_REFUSED_OPEN:
      return "the open of the camera device";
    case GST_VELKOR_MASK_REFUSED_DRIVER_TYPE:
      return "the driver type request";
    case GST_VELKOR_MASK_REFUSED_STREAM_CONFIG:
      return "the stream configuration request";
    case GST_VELKOR_MASK_REFUSED_MAX_RESOLUTION:
      return "the channel's maximum resolution";
    case GST_VELKOR_MASK_REFUSED_ADD:
      return "the add global mask request";
    case GST_VELKOR_MASK_REFUSED_MODIFY:
      return "the modify global mask request";
    case GST_VELKOR_MASK_REFUSED_REMOVE:
      return "the remove global mask request";
  }
  return "an unknown step";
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
