/* SPDX-License-Identifier: LGPL-2.1-or-later */
/**
 * SECTION:gstvelkor5mask
 * @title: Chip-5 masks and global privacy masks
 * @short_description: the camera driver's global privacy masks, their
 *   palette, and the 12-byte chip-5 mask record
 *
 * Every global privacy mask call except the palette load opens the
 * "video/x-raw-rgb" device through gst_velkor_lib_open_device() and closes it
 * again before it returns.  Their messages go to the debug log at WARNING
 * level (besides the INFO line of gst_velkor_lib_open_device()).
 */
#ifndef GST_VELKOR_GSTVELKOR5MASK_H
#define GST_VELKOR_GSTVELKOR5MASK_H

#include <gst/gst.h>
#include <gst/velkorlib/gstvelkorapi.h>
#include <gst/velkorlib/gstvelkormask.h>

G_BEGIN_DECLS

/**
 * GstVelkor5ImageMask:
 * @top_left: bits 16-29 x, bits 0-13 y (pixels, low 14 bits), other bits 0
 * @bot_right: the same for the bottom-right corner
 * @cfg: bit 0 en, bits 1-4 palette_idx (the colour code of
 *   gst_velkor_lib_color_c2d()), bit 6 blur, other bits 0
 *
 * The boxed type "GstVelkor5ImageMask" (%GST_TYPE_VELKOR5_IMAGEMASK): the
 * three mask words of one rectangle, in the processor's byte order.  A
 * chip-5 record uses en and palette_idx only.  It owns nothing.
 */
typedef struct {
  guint32 top_left;
  guint32 bot_right;
  guint32 cfg;
} GstVelkor5ImageMask;

/**
 * GST_TYPE_VELKOR5_IMAGEMASK:
 *
 * The GType of #GstVelkor5ImageMask.
 */
#define GST_TYPE_VELKOR5_IMAGEMASK (gst_velkor5_imagemask_get_type())

/**
 * gst_velkor5_imagemask_get_type:
 *
 * Registers the boxed type on the first call (thread-safe).
 *
 * Returns: the GType of the boxed type "GstVelkor5ImageMask".
 */
GST_VELKOR_LIB_API GType gst_velkor5_imagemask_get_type(void);
/**
 * gst_velkor5_imagemask_create:
 * @oldmask: the image mask (preconditions "oldmask" and
 *   "oldmask->coordinates"); left unchanged
 *
 * The record of the first two corners, colour and enable flag of @oldmask;
 * an unknown or absent colour gives palette index 1 (black).  No scaling is
 * applied.  Logs the record at LOG level ("mask: %p", "mask.top_left.x = %d",
 * "mask.top_left.y = %d", "mask.bot_right.x = %d", "mask.bot_right.y = %d",
 * "mask.cfg.en = %d", "mask.cfg.palette_idx = %d", "done").
 *
 * Returns: (transfer full) (nullable): a new record, released with
 * gst_velkor5_imagemask_free(); %NULL when @oldmask has fewer than two
 * corners.
 */
GST_VELKOR_LIB_API GstVelkor5ImageMask *gst_velkor5_imagemask_create(
    const GstVelkorImageMask *oldmask);
/**
 * gst_velkor5_imagemask_copy:
 * @src: the record (precondition "src")
 *
 * The boxed copy.
 *
 * Returns: (transfer full): a byte-for-byte duplicate, released with
 * gst_velkor5_imagemask_free().
 */
GST_VELKOR_LIB_API GstVelkor5ImageMask *gst_velkor5_imagemask_copy(const GstVelkor5ImageMask *src);
/**
 * gst_velkor5_imagemask_free:
 * @ptr: (transfer full): the record (precondition "ptr")
 *
 * The boxed free.  Frees the record only: it holds no global privacy mask
 * number, so nothing goes to the driver.
 */
GST_VELKOR_LIB_API void gst_velkor5_imagemask_free(GstVelkor5ImageMask *ptr);

/* Global privacy masks in the camera driver. */
/**
 * gst_velkor_imagemask_create_global_privacymask:
 *
 * Allocates a global privacy mask in the camera driver.  Logs "Could not
 * open camera" or "Could not add global masks" at WARNING level.
 *
 * Returns: the new mask number, or -1.
 */
GST_VELKOR_LIB_API gint gst_velkor_imagemask_create_global_privacymask(void);
/**
 * gst_velkor_imagemask_draw_global_privacymask:
 * @image_mask: the mask (precondition "image_mask != NULL")
 *
 * Draws the first two corners of @image_mask, taking them out of its list
 * and freeing them, into its global privacy mask on the device of capture
 * channel @channel, with its colour ("white", "black", "red", "grey" or
 * "blurred") and enable flag.  With driver type 1 the corners are given in
 * the frame of the channel's maximum resolution
 * (gst_velkor_lib_get_current_max_resolution()) and converted to the current
 * capture size; in every case the bottom-right corner moves 3 pixels right
 * and down.  Fewer than two corners send nothing, silently.  Logs at WARNING
 * level "Could not open camera", "Unknown privacy mask color '%s'" (nothing
 * sent) and "Could not modify privacy_mask %d".
 */
GST_VELKOR_LIB_API void gst_velkor_imagemask_draw_global_privacymask(
    GstVelkorImageMask *image_mask);
/**
 * gst_velkor_imagemask_remove_global_privacymask:
 * @mask: the mask (precondition "mask")
 *
 * Removes the mask's global privacy mask (@mask_index) from the camera
 * driver; the object stays.  Logs "Could not open camera" or "Could not
 * remove global masks" at WARNING level.
 */
GST_VELKOR_LIB_API void gst_velkor_imagemask_remove_global_privacymask(GstVelkorImageMask *mask);
/**
 * gst_velkor_imagemask_remove_all_global_privacymasks:
 *
 * Removes every global privacy mask from the camera driver.  Logs "Could not
 * open camera" at WARNING level.
 */
GST_VELKOR_LIB_API void gst_velkor_imagemask_remove_all_global_privacymasks(void);
/**
 * gst_velkor_lib_set_default_palette:
 * @fd: a descriptor of the camera driver that the caller opened and closes
 *
 * Sends the six default mask palette entries, in the order of the colour
 * codes: white, black, red, grey, semitransparent, transparent.  Every entry
 * is sent even when an earlier one fails.  Logs nothing.
 *
 * Returns: the driver's result for the last entry.
 */
GST_VELKOR_LIB_API gint gst_velkor_lib_set_default_palette(gint fd);
/**
 * get_color_id:
 * @color: a mask colour name, or %NULL
 * @cfg: in/out: a mask configuration word; only palette_idx and blur change
 *
 * Sets palette_idx and blur of *@cfg for the mask colours "white" (0),
 * "black" (1), "red" (2), "grey" (3) and "blurred" (blur, palette index 0),
 * compared case-sensitively.
 *
 * Returns: 1 when the name is one of them; 0, with *@cfg unchanged, for any
 * other name or %NULL.
 */
GST_VELKOR_LIB_API gint get_color_id(const gchar *color, guint32 *cfg);

G_END_DECLS

#endif /* GST_VELKOR_GSTVELKOR5MASK_H */
