/* H.264 bit writer, parameter sets, levels and SEI. */
#ifndef GST_VELKOR_H264_H
#define GST_VELKOR_H264_H

#include <gst/gst.h>
#include <gst/velkorlib/gstvelkorapi.h>

G_BEGIN_DECLS

/* Writes an SEI NAL unit (start code included) with one user_data_unregistered
 * message around the payload; returns its length in bytes, 0 for an empty
 * payload. */
GST_VELKOR_LIB_API guint32 h264_insert_sei(guint8 *buffer, const guint8 *payload, guint32 length);

G_END_DECLS

#endif /* GST_VELKOR_H264_H */
