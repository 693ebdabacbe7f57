/* Overlay slots, overlay image files, image and text overlay rendering. */
#ifndef GST_VELKOR_OVERLAY_H
#define GST_VELKOR_OVERLAY_H

#include <gst/gst.h>
#include <gst/velkorlib/gstvelkorapi.h>

G_BEGIN_DECLS

/* Overlay image files: a 78-byte header ("og", kind, 16 bits per pixel,
 * width, height, transparency key) followed by UYVY pixel rows. */
/* 1 when the header's magic, kind (below 3) and depth (16) are right. */
GST_VELKOR_LIB_API gint ovl_valid_header(const guint8 *hdr);
/* -1: the format carries no version. */
GST_VELKOR_LIB_API gint ovl_header_version(const guint8 *hdr);
/* The transparency key in the luma position of a 16-bit pixel: key * 256. */
GST_VELKOR_LIB_API guint32 ovl_get_alpha(const guint8 *hdr);
/* Overlay memory the driver needs for the file, in bytes (file size, doubled
 * for a keyed image); 0 when there is no usable overlay file. */
GST_VELKOR_LIB_API guint32 gst_velkor_lib_overlay_size(const gchar *path);

G_END_DECLS

#endif /* GST_VELKOR_OVERLAY_H */
