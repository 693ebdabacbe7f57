/* Per-channel user data store and its insertion into JPEG, H.264 and MPEG-4 streams. */
#ifndef GST_VELKOR_USERDATA_H
#define GST_VELKOR_USERDATA_H

#include <gst/gst.h>
#include <gst/velkorlib/gstvelkorapi.h>

G_BEGIN_DECLS

/* A copy of a channel's user data.  A copy from gst_velkor_lib_user_data_get
 * owns its trigger_data string; release it with gst_velkor_lib_user_data_free. */
typedef struct {
  gchar *trigger_data;  /* NUL-terminated, or NULL */
  guint8 identity[11];  /* hardware id, release, build, serial number */
  guint8 timestamp[11]; /* seconds, hundredths, seconds, hundredths, 01 */
} GstVelkorUserData;

G_END_DECLS

#endif /* GST_VELKOR_USERDATA_H */
