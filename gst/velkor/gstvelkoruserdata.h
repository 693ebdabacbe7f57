/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The channel's user data as the velkorjpegenc and velkorstamp elements carry
 * it: their common properties and the time of a frame. */
#ifndef GST_VELKOR_USERDATA_ELEMENT_H
#define GST_VELKOR_USERDATA_ELEMENT_H

#include <gst/gst.h>
#include <gst/velkorlib/gstvelkorlib.h>

#include "gstvelkorchannel.h"

G_BEGIN_DECLS

/* The two properties of both elements, installed with these ids; an
 * element's own properties start at GST_VELKOR_USER_DATA_PROP_LAST.
 * "channel": the capture channel whose user data the frames carry.
 * "trigger-data": that channel's trigger data text in the store. */
enum {
  GST_VELKOR_USER_DATA_PROP_CHANNEL = 1,
  GST_VELKOR_USER_DATA_PROP_TRIGGER_DATA,
  GST_VELKOR_USER_DATA_PROP_LAST
};

void gst_velkor_user_data_install_properties(GObjectClass *klass);
/* Set and get the two properties; channel is the element's field, guarded by
 * its object lock.  FALSE for any other property id. */
gboolean gst_velkor_user_data_set_property(GstObject *object, gint *channel, guint prop_id,
                                           const GValue *value);
gboolean gst_velkor_user_data_get_property(GstObject *object, const gint *channel, guint prop_id,
                                           GValue *value);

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
