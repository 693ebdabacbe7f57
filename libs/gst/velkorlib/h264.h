/* H.264 bit writer, parameter sets, levels and SEI. */
#ifndef GST_VELKOR_H264_H
#define GST_VELKOR_H264_H

#include <gst/gst.h>
#include <gst/velkorlib/gstvelkorapi.h>

G_BEGIN_DECLS

/* Parameter sets, as Annex B NAL units with their start code.  profile is a
 * profile code of gst_velkor_lib_get_h264_profile (0 baseline, 1 main, 2 high).
 * The SPS carries level (a level_idc), the picture size with cropping to it,
 * and video usability information after video_standard (0 625-line video with
 * 12:11 pixels, 1 525-line video with 10:11 pixels, 2 to 5 other video, 5 with
 * anamorphic 1440x1080 modes) and driver_type; rotation is not used.  Returns
 * the SPS length (29 bytes at most for the camera's picture sizes, 31 up to
 * 4096 pixels a side, 40 for any size), or 0 with nothing written for an
 * unknown profile or a width or height of 0 or less. */
GST_VELKOR_LIB_API gint32 h264_insert_sps(guint8 *buffer, guint32 level, gint32 width,
                                          gint32 height, gint rotation, guint32 video_standard,
                                          gint32 driver_type, gint profile);
/* Returns the PPS length, 8.  Codes other than 1 and 2 give the baseline form. */
GST_VELKOR_LIB_API gint32 h264_insert_pps(guint8 *buffer, gint profile);

/* The lowest level_idc whose limits admit pixels (width x height) per
 * picture, frame_rate pictures per second and bit_rate kbit/s (0: not given,
 * taken as 50000); 51 when none does. */
GST_VELKOR_LIB_API guint32 h264_get_level(guint32 pixels, guint32 bit_rate, guint32 frame_rate);
/* MaxBR of the level_idc (its low 8 bits) in kbit/s; 50000 for a level_idc
 * without limits here (level 1b, levels above 5.1). */
GST_VELKOR_LIB_API guint32 h264_level_get_max_bit_rate_limit(guint32 level);

/* Writes an SEI NAL unit (start code included) with one user_data_unregistered
 * message around the payload; returns its length in bytes, 0 for an empty
 * payload. */
GST_VELKOR_LIB_API guint32 h264_insert_sei(guint8 *buffer, const guint8 *payload, guint32 length);

G_END_DECLS

#endif /* GST_VELKOR_H264_H */
