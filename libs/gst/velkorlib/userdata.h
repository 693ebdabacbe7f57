/* Per-channel user data store and its insertion into JPEG, H.264 and MPEG-4 streams. */
#ifndef GST_VELKOR_USERDATA_H
#define GST_VELKOR_USERDATA_H

#include <gst/gst.h>
#include <gst/velkorlib/gstvelkorapi.h>

G_BEGIN_DECLS

G_END_DECLS

#endif /* GST_VELKOR_USERDATA_H */
