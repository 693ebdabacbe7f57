/* H.264 bit writer, parameter sets, levels and SEI. */
#ifndef GST_VELKOR_H264_H
#define GST_VELKOR_H264_H

#include <gst/gst.h>
#include <gst/velkorlib/gstvelkorapi.h>

G_BEGIN_DECLS

G_END_DECLS

#endif /* GST_VELKOR_H264_H */
