/* SPDX-License-Identifier: LGPL-2.1-or-later */
/**
 * SECTION:gstvelkormask
 * @title: Image masks
 * @short_description: the description of one privacy mask that a mask
 *   element wants in the picture
 *
 * A mask element creates a #GstVelkorImageMask (which allocates a global
 * privacy mask in the camera driver), adds two corners, draws it with
 * gst_velkor_imagemask_draw_global_privacymask() and releases it when the mask
 * goes away, which removes the driver's mask.  Precondition failures are GLib
 * warnings naming the function and the failed expression, followed by an
 * immediate return (%NULL for pointers).  One object belongs to one caller at
 * a time.
 */
#ifndef GST_VELKOR_GSTVELKORMASK_H
#define GST_VELKOR_GSTVELKORMASK_H

#include <gst/gst.h>
#include <gst/velkorlib/gstvelkorapi.h>

G_BEGIN_DECLS

/**
 * GstVelkorImageMaskPoint:
 * @x: column in pixels
 * @y: row in pixels
 *
 * One corner of a mask.
 */
typedef struct {
  gint32 x;
  gint32 y;
} GstVelkorImageMaskPoint;

/**
 * GstVelkorImageMask:
 * @coordinates: (element-type GstVelkorImageMaskPoint): the corners, in the
 *   order added; the list and every point are owned by the record
 * @color: the colour name, lower case, or %NULL: "white", "black", "red",
 *   "grey" or "blurred"
 * @enable: the mask is switched on
 * @mask_index: the camera driver's global privacy mask number
 * @channel: capture channel counted from 0
 *
 * The boxed type "GstVelkorImageMask" (%GST_TYPE_VELKOR_IMAGEMASK).
 * Allocated zero-filled by the library (gst_velkor_imagemask_create() and
 * gst_velkor_imagemask_copy(), the only records that
 * gst_velkor_imagemask_free() takes); the record owns its list, every point
 * in it and the colour string.
 */
typedef struct {
  GSList *coordinates; /* of GstVelkorImageMaskPoint *, in the order added */
  gchar *color;        /* lower case, or NULL */
  gboolean enable;
  gint32 mask_index; /* the camera driver's global privacy mask number */
  guint32 channel;   /* capture channel counted from 0 */
} GstVelkorImageMask;

/**
 * GST_TYPE_VELKOR_IMAGEMASK:
 *
 * The GType of #GstVelkorImageMask.
 */
#define GST_TYPE_VELKOR_IMAGEMASK (gst_velkor_imagemask_get_type())

/**
 * gst_velkor_imagemask_get_type:
 *
 * Registers the boxed type on the first call (thread-safe).
 *
 * Returns: the GType of the boxed type "GstVelkorImageMask".
 */
GST_VELKOR_LIB_API GType gst_velkor_imagemask_get_type(void);
/**
 * gst_velkor_imagemask_create:
 * @enable: the mask is switched on
 * @color: the colour name (stored in lower case); %NULL gives the precondition
 *   warning of gst_velkor_imagemask_set_color() and no colour is stored
 *
 * Creates a mask object with no corners and channel 0, with a global privacy
 * mask allocated for it by gst_velkor_imagemask_create_global_privacymask()
 * (which logs its failures).
 *
 * Returns: (transfer full) (nullable): a new mask, released with
 * gst_velkor_imagemask_free(); %NULL when the driver gives no global mask.
 */
GST_VELKOR_LIB_API GstVelkorImageMask *gst_velkor_imagemask_create(gboolean enable,
                                                                   const gchar *color);
/**
 * gst_velkor_imagemask_add_coordinate:
 * @mask: the mask (precondition "mask")
 * @x: column in pixels
 * @y: row in pixels
 *
 * Appends the corner (@x, @y) to the coordinate list.  Drawing takes the
 * first two corners out of it.
 */
GST_VELKOR_LIB_API void gst_velkor_imagemask_add_coordinate(GstVelkorImageMask *mask, gint32 x,
                                                            gint32 y);
/**
 * gst_velkor_imagemask_set_color:
 * @mask: the mask (precondition "mask")
 * @color: the colour name (precondition "color")
 *
 * Stores a copy of @color folded to lower case (ASCII) and frees the old one.
 */
GST_VELKOR_LIB_API void gst_velkor_imagemask_set_color(GstVelkorImageMask *mask,
                                                       const gchar *color);
/**
 * gst_velkor_imagemask_set_enable:
 * @mask: the mask (precondition "mask")
 * @enable: the mask is switched on
 *
 * Switches the mask on or off; drawing sends the flag to the driver.
 */
GST_VELKOR_LIB_API void gst_velkor_imagemask_set_enable(GstVelkorImageMask *mask, gboolean enable);
/**
 * gst_velkor_imagemask_set_channel:
 * @mask: the mask; not checked
 * @channel: capture channel counted from 0
 *
 * Sets the capture channel whose device drawing goes to (channel + 1 in the
 * numbering of gst_velkor_lib_open_device()).
 */
GST_VELKOR_LIB_API void gst_velkor_imagemask_set_channel(GstVelkorImageMask *mask, guint32 channel);
/**
 * gst_velkor_imagemask_print:
 * @mask: the mask (preconditions "mask" and "mask->coordinates")
 *
 * Writes the object to the debug log at LOG level: "mask: %p",
 * "coordinates in list:", "x = %d, y = %d" per corner, "properties:",
 * "color = %s", "done".
 */
GST_VELKOR_LIB_API void gst_velkor_imagemask_print(GstVelkorImageMask *mask);
/**
 * gst_velkor_imagemask_remove:
 * @mask: (transfer full): the mask
 *
 * Releases the object as gst_velkor_imagemask_free() does.
 */
GST_VELKOR_LIB_API void gst_velkor_imagemask_remove(GstVelkorImageMask *mask);

/**
 * gst_velkor_imagemask_copy:
 * @oldmask: the mask (precondition "oldmask")
 *
 * The boxed copy.  A copy has its own points and colour but refers to the
 * same global privacy mask (same @mask_index) and has channel 0.  Freeing the
 * last of a mask and its copies removes that global privacy mask from the
 * camera, unless its number went back to the driver and was handed to another
 * mask since.  Copies may be made and freed on any thread.
 *
 * Returns: (transfer full): a new mask, released with
 * gst_velkor_imagemask_free().
 */
GST_VELKOR_LIB_API GstVelkorImageMask *gst_velkor_imagemask_copy(const GstVelkorImageMask *oldmask);
/**
 * gst_velkor_imagemask_free:
 * @oldmask: (transfer full): the mask (precondition "oldmask")
 *
 * The boxed free: frees the points, the colour and the record; when it is
 * the last of a mask and its copies, and the mask number is still theirs, it
 * also removes the global privacy mask from the camera
 * (gst_velkor_imagemask_remove_global_privacymask(), which logs its
 * failures).
 */
GST_VELKOR_LIB_API void gst_velkor_imagemask_free(GstVelkorImageMask *oldmask);

G_END_DECLS

#endif /* GST_VELKOR_GSTVELKORMASK_H */
