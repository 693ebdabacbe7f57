/* The channel's user data as the velkorjpegenc and velkorstamp elements carry
 * it: their common properties and the time of a frame. */
#ifndef GST_VELKOR_USERDATA_ELEMENT_H
#define GST_VELKOR_USERDATA_ELEMENT_H

#include <gst/gst.h>
#include <gst/velkorlib/gstvelkorlib.h>

G_BEGIN_DECLS

#define GST_VELKOR_USER_DATA_DEFAULT_CHANNEL 1

/* "channel": the capture channel whose user data store the element reads. */
GParamSpec *gst_velkor_user_data_channel_pspec(void);
/* "trigger-data": the channel's trigger data text in the store. */
GParamSpec *gst_velkor_user_data_trigger_pspec(void);

/* Stores a copy of the string value (NULL clears it) as the channel's trigger data. */
void gst_velkor_user_data_set_trigger(const GValue *value, gint32 channel);
/* Sets value to a copy of the channel's trigger data as the store holds it now. */
void gst_velkor_user_data_get_trigger(GValue *value, gint32 channel);

/* Where the wall-clock time of a stream's frames comes from when the buffers
 * carry none: the real time at which the first timestamped buffer arrived,
 * advanced by the buffers' presentation times. */
typedef struct {
  gboolean have_origin;
  GstClockTime origin_pts;
  gint64 origin_us;
} GstVelkorFrameClock;

void gst_velkor_frame_clock_reset(GstVelkorFrameClock *clock);
/* The capture time of a frame: a GstReferenceTimestampMeta with the caps
 * "timestamp/x-unix" when the buffer has one, otherwise derived from its
 * PTS, otherwise the current real time. */
void gst_velkor_frame_clock_time(GstVelkorFrameClock *clock, GstBuffer *buffer,
                                 GstVelkorTimeVal *tv);
/* A time value for the real time in microseconds since 1970. */
void gst_velkor_time_val_from_us(GstVelkorTimeVal *tv, gint64 us);

G_END_DECLS

#endif /* GST_VELKOR_USERDATA_ELEMENT_H */
