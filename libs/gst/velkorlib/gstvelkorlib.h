/* SPDX-License-Identifier: LGPL-2.1-or-later */
/**
 * SECTION:gstvelkorlib
 * @title: libgstvelkorlib-1.0
 * @short_description: the umbrella header; resolution services, codec data
 *   forms and rotation support
 *
 * Elements include this header only; it brings in every unit of the library.
 * See gstvelkorapi.h for how a plugin hands its debug category over.
 *
 * H.264 caps with the library's codec data: gst_velkor_lib_get_h264_codec_private()
 * gives an AVC decoder configuration record (ISO/IEC 14496-15) whose
 * lengthSizeMinusOne is 3, so the stream it describes is
 *
 * |[
 * video/x-h264, stream-format=(string)avc, alignment=(string)au,
 *     width=(int)W, height=(int)H, framerate=(fraction)F/1, codec_data=(buffer)...
 * ]|
 *
 * with every NAL unit of an access unit behind a 4-byte big-endian length
 * instead of an Annex B start code.  The raw forms (the codec data block,
 * gst_velkor_lib_get_mpeg_codec_private()) are Annex B: they go with
 * stream-format=byte-stream.
 */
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

/**
 * gst_velkor_lib_init_resolution_lib:
 *
 * Initialises the platform's resolution library unless it already is; the
 * first callers of the process serialise on a lock, later ones take none.
 * The resolution calls below do this themselves.
 */
GST_VELKOR_LIB_API void gst_velkor_lib_init_resolution_lib(void);
/**
 * gst_velkor_lib_get_max_resolution:
 * @a1: not used
 * @a2: passed to the resolution library as its fourth argument
 * @a3: passed as its third argument
 * @a4: passed as its first argument
 * @a5: passed as its second argument
 *
 * Forwards to the resolution library's get_max_resolution_non_hidden_r(),
 * whose answer goes through the arguments; its result is ignored.
 *
 * Returns: 1.
 */
GST_VELKOR_LIB_API gint gst_velkor_lib_get_max_resolution(gpointer a1, gpointer a2, gpointer a3,
                                                          gpointer a4, gpointer a5);
/**
 * gst_velkor_lib_get_current_max_resolution:
 * @width: out: the channel's current maximum width
 * @height: out: the channel's current maximum height
 * @channel: channel number (1 for the capture channel)
 *
 * Forwards to the resolution library's get_max_resolution().
 *
 * Returns: the resolution library's result.
 */
GST_VELKOR_LIB_API gint gst_velkor_lib_get_current_max_resolution(gint *width, gint *height,
                                                                  gint32 channel);
/**
 * gst_velkor_lib_get_analytics_resolution:
 * @a1: passed to the resolution library as its third argument
 * @a2: passed as its first argument
 * @a3: passed as its second argument
 *
 * Forwards to the resolution library's get_analytics_resolution().
 *
 * Returns: the resolution library's result.
 */
GST_VELKOR_LIB_API gint gst_velkor_lib_get_analytics_resolution(gpointer a1, gpointer a2,
                                                                gpointer a3);

/**
 * gst_velkor_lib_get_codec_data:
 * @media_type: as the #GstVelkorCodecDataRequest field
 * @extra1: as the request field; not read
 * @width: picture width in pixels
 * @height: picture height in pixels
 * @rotation: rotation index 0 to 3
 * @video_standard: video standard, as for h264_insert_sps()
 * @bit_rate: kbit/s; 0 when not given
 * @frame_rate: frames per second
 * @extra2: as the request field; not read
 * @profile: "baseline", "main" or "high"
 * @data: out: (transfer full): the codec data block, SPS then PPS in Annex B
 *   form (a 100-byte allocation, at most 48 bytes used); the caller frees it
 *   with g_free()
 * @size: out: the number of bytes of @data used
 *
 * Runs gst_velkor_lib_get_codec_data_extended() on a request made of the ten
 * values and logs what it logs.
 *
 * Returns: the extended function's result: 1 with @data and @size stored, 0
 * with %NULL and 0 stored.
 */
GST_VELKOR_LIB_API gint gst_velkor_lib_get_codec_data(const gchar *media_type, guint32 extra1,
                                                      gint32 width, gint32 height, guint32 rotation,
                                                      guint32 video_standard, guint32 bit_rate,
                                                      guint32 frame_rate, guint32 extra2,
                                                      const gchar *profile, guint8 **data,
                                                      guint32 *size);
/**
 * gst_velkor_lib_get_mpeg_codec_private:
 * @request: the stream's description
 *
 * The raw codec data as a buffer value.  A @media_type other than
 * "video/mpeg" is logged at WARNING level ("wrong media type in request,
 * setting it to %s") and replaced.  Runs gst_velkor_lib_get_codec_data_extended();
 * when that gives nothing it logs "failed to get codec data" at ERROR level.
 * Logs "data_len:  %d" at DEBUG level.  The buffer takes the request's codec
 * data block over without copying, and @request->codec_data becomes %NULL.
 *
 * Returns: (transfer full) (nullable): a new GValue from g_new0() holding the
 * only reference to a GstBuffer of @codec_data_size bytes (SPS and PPS,
 * Annex B); the caller releases it with g_value_unset() and g_free().  %NULL
 * on failure or for a %NULL @request (a precondition warning).
 */
GST_VELKOR_LIB_API GValue *gst_velkor_lib_get_mpeg_codec_private(
    GstVelkorCodecDataRequest *request);
/**
 * gst_velkor_lib_get_h264_codec_private:
 * @request: the stream's description
 *
 * The codec_data of "video/x-h264" caps with stream-format=avc: an AVC
 * decoder configuration record (ISO/IEC 14496-15 clause 5.3.3.1) with one SPS
 * and one PPS and 4-byte NAL unit lengths (lengthSizeMinusOne 3).  A
 * @media_type other than "video/x-h264" is logged at WARNING level ("wrong
 * media type in request, setting it to %s") and replaced.  When the extended
 * function gives nothing it logs "failed to get codec data" at ERROR level;
 * logs "data_len:  %d,  sps_len:  %d,  pps_len:  %d" at DEBUG level and, if
 * the new buffer cannot be mapped, "failed mapping codec_data_buffer" at
 * ERROR level.  On success the request's codec data block is freed:
 * @request->codec_data is no longer valid afterwards.
 *
 * |[<!-- language="C" -->
 * GstVelkorCodecDataRequest req = { "video/x-h264", 0, 1920, 1080, 0, 2, 8000, 30, 0, "main" };
 * GValue *codec_data = gst_velkor_lib_get_h264_codec_private (&req);
 * if (codec_data != NULL) {
 *   gst_caps_set_value (caps, "codec_data", codec_data);
 *   g_value_unset (codec_data);
 *   g_free (codec_data);
 * }
 * ]|
 *
 * Returns: (transfer full) (nullable): a new GValue from g_new0() holding the
 * only reference to a GstBuffer of @codec_data_size + 3 bytes (at most 51);
 * the caller releases it with g_value_unset() and g_free().  %NULL on failure
 * or for a %NULL @request (a precondition warning).
 */
GST_VELKOR_LIB_API GValue *gst_velkor_lib_get_h264_codec_private(
    GstVelkorCodecDataRequest *request);

/**
 * gst_velkor_lib_rotation_d2degree:
 * @rotation: rotation index, as in #GstVelkorStreamConfig
 *
 * Returns: 0, 90, 180 or 270 for the index 0 to 3; -1 for 4 and above.
 */
GST_VELKOR_LIB_API gint gst_velkor_lib_rotation_d2degree(guint rotation);
/**
 * gst_velkor_lib_rotation_supported:
 * @degrees: a rotation in degrees
 * @width: not read or changed
 * @height: not read or changed
 *
 * Returns: 1 when the camera can rotate by @degrees (0 or 180), else 0.
 */
GST_VELKOR_LIB_API gint gst_velkor_lib_rotation_supported(gint degrees, gint *width, gint *height);

G_END_DECLS

#endif /* GST_VELKOR_LIB_H */
