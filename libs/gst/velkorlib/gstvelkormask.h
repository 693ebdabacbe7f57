/* Image mask objects: the description of one privacy mask that a mask element
 * wants in the picture. */
#ifndef GST_VELKOR_GSTVELKORMASK_H
#define GST_VELKOR_GSTVELKORMASK_H

#include <gst/gst.h>
#include <gst/velkorlib/gstvelkorapi.h>

G_BEGIN_DECLS

/* One corner, in pixels. */
typedef struct {
  gint32 x;
  gint32 y;
} GstVelkorImageMaskPoint;

/* Allocated zero-filled by the library (gst_velkor_imagemask_create and the
 * copy, the only records that gst_velkor_imagemask_free takes); the record owns
 * its list, every point in it and the colour string. */
typedef struct {
  GSList *coordinates; /* of GstVelkorImageMaskPoint *, in the order added */
  gchar *color;        /* lower case, or NULL */
  gboolean enable;
  gint32 mask_index; /* the camera driver's global privacy mask number */
  guint32 channel;   /* capture channel counted from 0 */
} GstVelkorImageMask;

#define GST_TYPE_VELKOR_IMAGEMASK (gst_velkor_imagemask_get_type())

/* The boxed type "GstVelkorImageMask". */
GST_VELKOR_LIB_API GType gst_velkor_imagemask_get_type(void);
/* A new mask with a global privacy mask allocated in the camera driver for it,
 * or NULL when the driver gives none.  The colour is set as by
 * gst_velkor_imagemask_set_color (a NULL colour warns and none is stored). */
GST_VELKOR_LIB_API GstVelkorImageMask *gst_velkor_imagemask_create(gboolean enable,
                                                                   const gchar *color);
/* Appends the corner (x, y) to the coordinate list. */
GST_VELKOR_LIB_API void gst_velkor_imagemask_add_coordinate(GstVelkorImageMask *mask, gint32 x,
                                                            gint32 y);
/* Stores a lower-case copy of color. */
GST_VELKOR_LIB_API void gst_velkor_imagemask_set_color(GstVelkorImageMask *mask,
                                                       const gchar *color);
GST_VELKOR_LIB_API void gst_velkor_imagemask_set_enable(GstVelkorImageMask *mask, gboolean enable);
GST_VELKOR_LIB_API void gst_velkor_imagemask_set_channel(GstVelkorImageMask *mask, guint32 channel);
/* Writes the corners and the colour to the debug log at level LOG. */
GST_VELKOR_LIB_API void gst_velkor_imagemask_print(GstVelkorImageMask *mask);
/* Releases the object as gst_velkor_imagemask_free() does. */
GST_VELKOR_LIB_API void gst_velkor_imagemask_remove(GstVelkorImageMask *mask);

/* Boxed copy and free.  A copy has its own points and colour but refers to the
 * same global privacy mask (same mask_index) and has channel 0.  Freeing the
 * last of a mask and its copies removes that global privacy mask from the
 * camera, unless its number went back to the driver and was handed to another
 * mask since.  Copies may be made and freed on any thread. */
GST_VELKOR_LIB_API GstVelkorImageMask *gst_velkor_imagemask_copy(const GstVelkorImageMask *oldmask);
GST_VELKOR_LIB_API void gst_velkor_imagemask_free(GstVelkorImageMask *oldmask);

G_END_DECLS

#endif /* GST_VELKOR_GSTVELKORMASK_H */
