/* MPEG-4 Visual bit writer and headers. */
#ifndef GST_VELKOR_MPEG4_H
#define GST_VELKOR_MPEG4_H

#include <gst/gst.h>
#include <gst/velkorlib/gstvelkorapi.h>

G_BEGIN_DECLS

G_END_DECLS

#endif /* GST_VELKOR_MPEG4_H */
