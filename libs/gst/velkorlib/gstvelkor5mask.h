/* Chip-5 image masks and the camera's global privacy masks. */
#ifndef GST_VELKOR_GSTVELKOR5MASK_H
#define GST_VELKOR_GSTVELKOR5MASK_H

#include <gst/gst.h>
#include <gst/velkorlib/gstvelkorapi.h>
#include <gst/velkorlib/gstvelkormask.h>

G_BEGIN_DECLS

/* The three mask words, in the processor's byte order:
 *   top_left, bot_right: bits 16-29 x, bits 0-13 y (pixels, low 14 bits),
 *                        all other bits 0;
 *   cfg: bit 0 en, bits 1-4 palette_idx, bit 6 blur, all other bits 0.
 * A chip-5 record uses en and palette_idx only. */
typedef struct {
  guint32 top_left;
  guint32 bot_right;
  guint32 cfg;
} GstVelkor5ImageMask;

#define GST_TYPE_VELKOR5_IMAGEMASK (gst_velkor5_imagemask_get_type())

/* The boxed type "GstVelkor5ImageMask". */
GST_VELKOR_LIB_API GType gst_velkor5_imagemask_get_type(void);
/* The record of the first two corners, colour and enable flag of oldmask,
 * which is left unchanged; NULL when it has fewer than two corners. */
GST_VELKOR_LIB_API GstVelkor5ImageMask *gst_velkor5_imagemask_create(
    const GstVelkorImageMask *oldmask);
GST_VELKOR_LIB_API GstVelkor5ImageMask *gst_velkor5_imagemask_copy(const GstVelkor5ImageMask *src);
/* Frees the record only: it holds no global privacy mask number. */
GST_VELKOR_LIB_API void gst_velkor5_imagemask_free(GstVelkor5ImageMask *ptr);

/* Global privacy masks in the camera driver.  Each call opens the camera
 * device and closes it again; failures go to the debug log. */
/* A new global privacy mask number, or -1. */
GST_VELKOR_LIB_API gint gst_velkor_imagemask_create_global_privacymask(void);
/* Draws the first two corners of image_mask, taking them out of its list,
 * into its global privacy mask.  With driver type 1 the corners are given in
 * the frame of the channel's maximum resolution and converted to the current
 * capture size. */
GST_VELKOR_LIB_API void gst_velkor_imagemask_draw_global_privacymask(
    GstVelkorImageMask *image_mask);
GST_VELKOR_LIB_API void gst_velkor_imagemask_remove_global_privacymask(GstVelkorImageMask *mask);
GST_VELKOR_LIB_API void gst_velkor_imagemask_remove_all_global_privacymasks(void);
/* Sends the six default palette entries on fd, a descriptor of the camera
 * driver that the caller opened; returns the result of the last one. */
GST_VELKOR_LIB_API gint gst_velkor_lib_set_default_palette(gint fd);
/* Sets palette_idx and blur of *cfg for the mask colours "white", "black",
 * "red", "grey" and "blurred" (case-sensitive) and returns 1; returns 0 and
 * leaves *cfg as it is for any other name or NULL. */
GST_VELKOR_LIB_API gint get_color_id(const gchar *color, guint32 *cfg);

G_END_DECLS

#endif /* GST_VELKOR_GSTVELKOR5MASK_H */
