/* Chip-5 image masks and the camera's global privacy masks. */
#ifndef GST_VELKOR_GSTVELKOR5MASK_H
#define GST_VELKOR_GSTVELKOR5MASK_H

#include <gst/gst.h>
#include <gst/velkorlib/gstvelkorapi.h>

G_BEGIN_DECLS

G_END_DECLS

#endif /* GST_VELKOR_GSTVELKOR5MASK_H */
