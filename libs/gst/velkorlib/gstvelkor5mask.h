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

/**
 * GstVelkorMaskRefusal:
 * @GST_VELKOR_MASK_DONE: every step went through
 * @GST_VELKOR_MASK_REFUSED_ARGUMENTS: a precondition of the call failed
 *   (a %NULL mask); nothing was sent
 * @GST_VELKOR_MASK_REFUSED_CORNERS: the mask has fewer than two corners;
 *   nothing was sent
 * @GST_VELKOR_MASK_REFUSED_COLOR: the mask's colour is none of the mask
 *   colours; nothing was sent
 * @GST_VELKOR_MASK_REFUSED_OPEN: the camera device did not open
 * @GST_VELKOR_MASK_REFUSED_DRIVER_TYPE: the driver type request was refused,
 *   so whether the corners need converting is not known
 * @GST_VELKOR_MASK_REFUSED_STREAM_CONFIG: the stream configuration request,
 *   which gives the capture size the corners are converted to, was refused
 * @GST_VELKOR_MASK_REFUSED_MAX_RESOLUTION: the channel's maximum resolution
 *   (gst_velkor_lib_get_current_max_resolution()) or the capture size is
 *   zero or failed, so there is nothing to convert the corners by
 * @GST_VELKOR_MASK_REFUSED_ADD: the add global mask request was refused (no
 *   mask number left, or another refusal)
 * @GST_VELKOR_MASK_REFUSED_MODIFY: the modify global mask request (the draw
 *   itself) was refused
 * @GST_VELKOR_MASK_REFUSED_REMOVE: the remove global mask request was
 *   refused: the mask stays in the driver, drawn as it was, with its number
 *
 * The step of a global privacy mask call that failed, as the checked calls
 * report it; gst_velkor_mask_refusal_name() names it.  A refusal before the
 * modify request sends none: the driver's mask keeps what it had.
 */
typedef enum {
  GST_VELKOR_MASK_DONE = 0,
  GST_VELKOR_MASK_REFUSED_ARGUMENTS,
  GST_VELKOR_MASK_REFUSED_CORNERS,
  GST_VELKOR_MASK_REFUSED_COLOR,
  GST_VELKOR_MASK_REFUSED_OPEN,
  GST_VELKOR_MASK_REFUSED_DRIVER_TYPE,
  GST_VELKOR_MASK_REFUSED_STREAM_CONFIG,
  GST_VELKOR_MASK_REFUSED_MAX_RESOLUTION,
  GST_VELKOR_MASK_REFUSED_ADD,
  GST_VELKOR_MASK_REFUSED_MODIFY,
  GST_VELKOR_MASK_REFUSED_REMOVE,
} GstVelkorMaskRefusal;

/**
 * gst_velkor_mask_refusal_name:
 * @refusal: a step of a global privacy mask call
 *
 * The step as words for a message, such as "the stream configuration
 * request" or "the open of the camera device"; "none" for
 * %GST_VELKOR_MASK_DONE.
 *
 * Returns: (transfer none): a static string.
 */
GST_VELKOR_LIB_API const gchar *gst_velkor_mask_refusal_name(GstVelkorMaskRefusal refusal);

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
 * gst_velkor_imagemask_create_global_privacymask_checked:
 * @refusal: (out) (optional): %GST_VELKOR_MASK_DONE, or the step that
 *   failed: %GST_VELKOR_MASK_REFUSED_OPEN or %GST_VELKOR_MASK_REFUSED_ADD
 * @error: (out) (optional): the system's error number of the refusal
 *   (ENOSPC when the driver has no mask number left), or 0
 *
 * gst_velkor_imagemask_create_global_privacymask() that says why it gives no
 * mask.  Logs nothing at WARNING level.
 *
 * Returns: the new mask number, or -1.
 */
GST_VELKOR_LIB_API gint
gst_velkor_imagemask_create_global_privacymask_checked(GstVelkorMaskRefusal *refusal, gint *error);
/**
 * gst_velkor_imagemask_create_checked:
 * @enable: the mask is switched on
 * @color: the colour name (precondition "color"), stored in lower case
 * @refusal: (out) (optional): as for
 *   gst_velkor_imagemask_create_global_privacymask_checked()
 * @error: (out) (optional): as for
 *   gst_velkor_imagemask_create_global_privacymask_checked()
 *
 * gst_velkor_imagemask_create() that says why the driver gives no mask.
 * Logs nothing at WARNING level.
 *
 * Returns: (transfer full) (nullable): a new mask, released with
 * gst_velkor_imagemask_free(); %NULL when the driver gives no global mask.
 */
GST_VELKOR_LIB_API GstVelkorImageMask *gst_velkor_imagemask_create_checked(
    gboolean enable, const gchar *color, GstVelkorMaskRefusal *refusal, gint *error);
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
 * gst_velkor_imagemask_draw_global_privacymask_checked:
 * @image_mask: the mask (precondition "image_mask != NULL")
 * @channel: the channel whose device the request goes to and whose capture
 *   size the corners are converted to, numbered as for
 *   gst_velkor_lib_open_device(): 0 is the node of all channels, 1 the first
 *   capture channel
 * @error: (out) (optional): the system's error number of a refused open or
 *   request (EIO when the system gave none), or 0
 *
 * Draws the mask as gst_velkor_imagemask_draw_global_privacymask() does,
 * but every step must answer: with driver type 1 the corners are converted
 * from the channel's maximum resolution to the capture size of @channel's
 * node (on channel 0 the size that the node of all channels captures, so
 * that the same corners land where they land on channel 1); when the driver
 * type, the stream configuration or the maximum resolution cannot be had,
 * nothing is sent, never a record with unconverted corners.  The record
 * carries capture channel @channel - 1 (0 for channel 0); the mask's
 * @channel field is not read.  The first two corners are taken out of the
 * list and freed whatever the result.  Logs nothing at WARNING level.
 *
 * Returns: %GST_VELKOR_MASK_DONE when the driver took the record, else the
 * step that failed.
 */
GST_VELKOR_LIB_API GstVelkorMaskRefusal gst_velkor_imagemask_draw_global_privacymask_checked(
    GstVelkorImageMask *image_mask, gint32 channel, gint *error);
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
 * gst_velkor_imagemask_remove_global_privacymask_checked:
 * @mask: the mask (precondition "mask")
 * @error: (out) (optional): the system's error number of the refusal, or 0
 *
 * gst_velkor_imagemask_remove_global_privacymask() that says whether the
 * driver let the mask go.  Logs nothing at WARNING level.
 *
 * Returns: %GST_VELKOR_MASK_DONE, %GST_VELKOR_MASK_REFUSED_OPEN or
 * %GST_VELKOR_MASK_REFUSED_REMOVE (%GST_VELKOR_MASK_REFUSED_ARGUMENTS for a
 * %NULL mask).
 */
GST_VELKOR_LIB_API GstVelkorMaskRefusal
gst_velkor_imagemask_remove_global_privacymask_checked(GstVelkorImageMask *mask, gint *error);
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
 * gst_velkor_lib_set_default_palette_checked:
 * @fd: a descriptor of the camera driver that the caller opened and closes
 * @refused: (out) (optional): bit n set when entry n (colour code n) was
 *   refused, 0 when none was
 * @error: (out) (optional): the system's error number of the first refused
 *   entry, or 0
 *
 * Sends the six default palette entries as gst_velkor_lib_set_default_palette()
 * does, every one even when an earlier one fails, and reports each refusal:
 * a mask whose colour entry the driver refused may be filled with any colour,
 * transparent too.  Logs nothing.
 *
 * Returns: the number of refused entries, 0 when the driver took all six.
 */
GST_VELKOR_LIB_API gint gst_velkor_lib_set_default_palette_checked(gint fd, guint32 *refused,
                                                                   gint *error);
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
