/* JPEG header, H.264 QP tables and slice NAL headers. */
#ifndef GST_VELKOR_GSTVELKORHEADERS_H
#define GST_VELKOR_GSTVELKORHEADERS_H

#include <gst/gst.h>
#include <gst/velkorlib/gstvelkorapi.h>

G_BEGIN_DECLS

G_END_DECLS

#endif /* GST_VELKOR_GSTVELKORHEADERS_H */
