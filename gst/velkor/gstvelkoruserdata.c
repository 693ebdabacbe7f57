/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The channel's user data as the velkorjpegenc and velkorstamp elements carry it. */
#include "gstvelkoruserdata.h"

#include "gstvelkorchannel.h"

void gst_velkor_user_data_install_properties(GObjectClass *klass) {
  g_object_class_install_property(klass, GST_VELKOR_USER_DATA_PROP_CHANNEL,
                                  gst_velkor_channel_param_spec());
  g_object_class_install_property(
      klass, GST_VELKOR_USER_DATA_PROP_TRIGGER_DATA,
      g_param_spec_string(
          "trigger-data", "Trigger data",
          "Trigger data text that the next frame of each of the channel's streams carries (set "
          "after channel; cut to fit a 255-byte item; NULL for none).",
          NULL, G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING));
}

static gint32 gst_velkor_user_data_channel(GstObject *object, const gint *channel) {
  gint32 value;

  GST_OBJECT_LOCK(object);
  value = *channel;
  GST_OBJECT_UNLOCK(object);
  return value;
}

gboolean gst_velkor_user_data_set_property(GstObject *object, gint *channel, guint prop_id,
                                           const GValue *value) {
  gchar *text;

  switch (prop_id) {
    case GST_VELKOR_USER_DATA_PROP_CHANNEL:
      GST_OBJECT_LOCK(object);
      *channel = g_value_get_int(value);
      GST_OBJECT_UNLOCK(object);
      return TRUE;
    case GST_VELKOR_USER_DATA_PROP_TRIGGER_DATA:
      /* The store copies the text. */
      text = (gchar *)g_value_get_string(value);
      gst_velkor_lib_user_data_set(GST_VELKOR_USER_DATA_TRIGGER, &text,
                                   gst_velkor_user_data_channel(object, channel));
      return TRUE;
    default:
      return FALSE;
  }
}

gboolean gst_velkor_user_data_get_property(GstObject *object, const gint *channel, guint prop_id,
                                           GValue *value) {
  GstVelkorUserData copy;
  GstVelkorTimeVal tv = {0, 0};

  switch (prop_id) {
    case GST_VELKOR_USER_DATA_PROP_CHANNEL:
      g_value_set_int(value, gst_velkor_user_data_channel(object, channel));
      return TRUE;
    case GST_VELKOR_USER_DATA_PROP_TRIGGER_DATA:
      gst_velkor_lib_user_data_get(&copy, &tv, gst_velkor_user_data_channel(object, channel));
      g_value_take_string(value, copy.trigger_data);
      return TRUE;
    default:
      return FALSE;
  }
}

void gst_velkor_frame_clock_reset(GstVelkorFrameClock *clock) {
  clock->have_origin = FALSE;
  clock->origin_pts = GST_CLOCK_TIME_NONE;
  clock->origin_us = 0;
}

void gst_velkor_time_val_from_us(GstVelkorTimeVal *tv, gint64 us) {
  /* The time block holds 32-bit seconds, as the camera's clock does. */
  tv->tv_sec = (gint32)(us / G_USEC_PER_SEC);
  tv->tv_usec = (gint32)(us % G_USEC_PER_SEC);
}

void gst_velkor_frame_clock_time(GstVelkorFrameClock *clock, GstBuffer *buffer,
                                 GstVelkorTimeVal *tv) {
  static GstStaticCaps unix_caps = GST_STATIC_CAPS("timestamp/x-unix");
  GstCaps *caps = gst_static_caps_get(&unix_caps);
  GstReferenceTimestampMeta *meta = gst_buffer_get_reference_timestamp_meta(buffer, caps);
  GstClockTime pts = GST_BUFFER_PTS(buffer);
  gint64 us;

  gst_caps_unref(caps);

  if (meta != NULL) {
    us = (gint64)(meta->timestamp / GST_USECOND);
  } else if (GST_CLOCK_TIME_IS_VALID(pts)) {
    if (!clock->have_origin) {
      clock->have_origin = TRUE;
      clock->origin_pts = pts;
      clock->origin_us = g_get_real_time();
    }
    us = clock->origin_us + GST_CLOCK_DIFF(clock->origin_pts, pts) / (GstClockTimeDiff)GST_USECOND;
  } else {
    us = g_get_real_time();
  }
  gst_velkor_time_val_from_us(tv, us);
}
