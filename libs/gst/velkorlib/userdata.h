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

/* The time of a frame: whole seconds and microseconds. */
typedef struct {
  gint32 tv_sec;
  gint32 tv_usec;
} GstVelkorTimeVal;

/* Kinds of user data, as the items in the streams number them. */
enum {
  GST_VELKOR_USER_DATA_IDENTITY = 0,
  GST_VELKOR_USER_DATA_TIME = 1,
  GST_VELKOR_USER_DATA_TRIGGER = 3
};

/* Containers that the user data items are framed for. */
enum {
  GST_VELKOR_CONTAINER_JPEG = 0,
  GST_VELKOR_CONTAINER_H264 = 1,
  GST_VELKOR_CONTAINER_MPEG4 = 2
};

/* The store.  Channels are 0 to gst_velkor_lib_get_channels(); another
 * channel number is logged as a warning and changes nothing.  A channel's
 * record is created on first use, with the camera identity read from the boot
 * block and the release variables file. */
GST_VELKOR_LIB_API void gst_velkor_lib_user_data_init(gint32 channel);
GST_VELKOR_LIB_API void gst_velkor_lib_user_data_destroy(gint32 channel);
/* Kind 0 reads the identity again (data is ignored); kind 3 stores a copy of
 * the string that data points to (a gchar **; the string may be NULL). */
GST_VELKOR_LIB_API void gst_velkor_lib_user_data_set(gint kind, gpointer data, gint32 channel);
/* Fills out with a copy of the channel's user data and the time of tv.  A
 * channel outside the store gives no trigger data and the identity of a
 * camera without sources (release FF FF, all else 0). */
GST_VELKOR_LIB_API void gst_velkor_lib_user_data_get(GstVelkorUserData *out,
                                                     const GstVelkorTimeVal *tv, gint32 channel);
/* Frees the copy's trigger data and sets the field to NULL; NULL does nothing. */
GST_VELKOR_LIB_API void gst_velkor_lib_user_data_free(GstVelkorUserData *data);
/* 1, with *current replaced by a copy of the channel's trigger data, when the
 * channel has trigger data that differs from *current; else 0. */
GST_VELKOR_LIB_API guint gst_velkor_lib_compare_trigger_data(gchar **current, gint32 channel);
/* Writes the time block of data from tv. */
GST_VELKOR_LIB_API void gst_velkor_lib_fill_user_time(GstVelkorUserData *data,
                                                      const GstVelkorTimeVal *tv);

/* One user data item of the kind, framed for the container, at header;
 * returns its length, 0 when there is no item (no trigger data).  Items are at
 * most 255 bytes: longer trigger data is cut. */
GST_VELKOR_LIB_API guint gst_velkor_lib_create_comment_header(gint container, gint kind,
                                                              guint8 *header,
                                                              const GstVelkorUserData *user_data);
/* The channel's user data items for a frame at out, in the container's form:
 * JPEG comment segments (at most 289 bytes), one H.264 SEI NAL unit, or
 * MPEG-4 user data (at most 294 bytes).  full = 0 writes the trigger data only
 * for H.264 and nothing for MPEG-4.  An identity item that would hold the
 * bytes 00 00 01, a false start code, is left out of the MPEG-4 set with a
 * warning.  Returns the bytes written. */
GST_VELKOR_LIB_API guint gst_velkor_lib_insert_user_data(guint8 *out, gint full,
                                                         const GstVelkorTimeVal *tv, gint container,
                                                         gint32 channel);
/* Rewrites the time item of a JPEG frame with the time of tv; 1 when the frame
 * has one, 0 when not. */
GST_VELKOR_LIB_API guint gst_velkor_lib_update_jpeg_timestamp(guint8 *data, guint size,
                                                              const GstVelkorTimeVal *tv,
                                                              gint32 channel);

G_END_DECLS

#endif /* GST_VELKOR_USERDATA_H */
