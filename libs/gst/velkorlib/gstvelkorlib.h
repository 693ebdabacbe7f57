/* libgstvelkorlib-1.0: camera support for the camera's GStreamer elements.
 *
 * Elements include this header only; it brings in every unit of the library.
 * See gstvelkorapi.h for how a plugin hands its debug category over. */
#ifndef GST_VELKOR_LIB_H
#define GST_VELKOR_LIB_H

#include <gst/gst.h>
#include <gst/velkorlib/gstvelkorapi.h>
#include <gst/velkorlib/gstvelkor5lib.h>
#include <gst/velkorlib/h264.h>
#include <gst/velkorlib/mpeg4.h>
#include <gst/velkorlib/gstvelkorheaders.h>
#include <gst/velkorlib/userdata.h>
#include <gst/velkorlib/envvar.h>
#include <gst/velkorlib/ratecontrol.h>
#include <gst/velkorlib/gstvelkoroverlay.h>
#include <gst/velkorlib/gstvelkormask.h>
#include <gst/velkorlib/gstvelkor5mask.h>

G_BEGIN_DECLS

/* Resolution services.  Each call initialises the resolution library first,
 * once per process. */
GST_VELKOR_LIB_API void gst_velkor_lib_init_resolution_lib(void);
/* Forwards to the resolution library's non-hidden maximum; always 1. */
GST_VELKOR_LIB_API gint gst_velkor_lib_get_max_resolution(gpointer a1, gpointer a2, gpointer a3,
                                                          gpointer a4, gpointer a5);
/* Writes the current maximum width and height of the channel. */
GST_VELKOR_LIB_API gint gst_velkor_lib_get_current_max_resolution(gint *width, gint *height,
                                                                  gint32 channel);
GST_VELKOR_LIB_API gint gst_velkor_lib_get_analytics_resolution(gpointer a1, gpointer a2,
                                                                gpointer a3);

/* Codec data forms, built on gst_velkor_lib_get_codec_data_extended. */
/* Runs the extended function on a request made of the ten values; on success
 * stores the codec data block (the caller frees it with g_free()) and its
 * size through data and size.  Returns the extended function's result; on 0
 * NULL and 0 are stored. */
GST_VELKOR_LIB_API gint gst_velkor_lib_get_codec_data(const gchar *media_type, guint32 extra1,
                                                      gint32 width, gint32 height, guint32 rotation,
                                                      guint32 video_standard, guint32 bit_rate,
                                                      guint32 frame_rate, guint32 extra2,
                                                      const gchar *profile, guint8 **data,
                                                      guint32 *size);
/* A new GValue holding the only reference to a GstBuffer with the SPS and
 * PPS (Annex B); the buffer takes over the request's codec data block, and
 * codec_data becomes NULL.  The request's media_type becomes "video/mpeg".
 * NULL on failure.  The caller unsets the GValue and frees it with g_free(). */
GST_VELKOR_LIB_API GValue *gst_velkor_lib_get_mpeg_codec_private(
    GstVelkorCodecDataRequest *request);
/* As above with an AVC decoder configuration record (ISO/IEC 14496-15) for the
 * codec_data of video/x-h264 caps; media_type becomes "video/x-h264".  The
 * request's codec data block is freed: codec_data is no longer valid after a
 * successful call. */
GST_VELKOR_LIB_API GValue *gst_velkor_lib_get_h264_codec_private(
    GstVelkorCodecDataRequest *request);

/* Rotation support. */
/* 0, 90, 180 or 270 for the rotation index 0 to 3; -1 for 4 and above. */
GST_VELKOR_LIB_API gint gst_velkor_lib_rotation_d2degree(guint rotation);
/* 1 when the camera can rotate by degrees (0 or 180); width and height are
 * neither read nor changed. */
GST_VELKOR_LIB_API gint gst_velkor_lib_rotation_supported(gint degrees, gint *width, gint *height);

G_END_DECLS

#endif /* GST_VELKOR_LIB_H */
