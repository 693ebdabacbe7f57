/* MPEG-4 Visual bit writer and headers. */
#ifndef GST_VELKOR_MPEG4_H
#define GST_VELKOR_MPEG4_H

#include <gst/gst.h>
#include <gst/velkorlib/gstvelkorapi.h>
#include <gst/velkorlib/userdata.h>

G_BEGIN_DECLS

/* Visual object sequence, visual object, video object and video object layer
 * headers; returns 31. */
GST_VELKOR_LIB_API gint mpeg_insert_es_config(guint8 *buffer, guint32 profile_and_level,
                                              guint32 width, guint32 height);
/* Group of VOP header with the time code of a time of day in seconds; returns 7. */
GST_VELKOR_LIB_API gint mpeg_insert_gov_header(guint8 *buffer, gint32 seconds);
/* The user data time block with marker bits between its fields; returns 12. */
GST_VELKOR_LIB_API gint mpeg_create_header_timestamp(guint8 *buffer,
                                                     const GstVelkorUserData *user_data);

G_END_DECLS

#endif /* GST_VELKOR_MPEG4_H */
