/* SPDX-License-Identifier: LGPL-2.1-or-later */
/**
 * SECTION:h264
 * @title: H.264 headers
 * @short_description: SPS and PPS, level choice, SEI user data
 *
 * The hardware encoder codes slices only; these writers produce the headers
 * in front of them as Annex B NAL units (start code 00 00 00 01 included),
 * bit-exact, into the caller's buffer, without bounds checks: each function
 * states the longest output it writes.  None of them logs anything.
 */
#ifndef GST_VELKOR_H264_H
#define GST_VELKOR_H264_H

#include <gst/gst.h>
#include <gst/velkorlib/gstvelkorapi.h>

G_BEGIN_DECLS

/**
 * h264_insert_sps:
 * @buffer: where the SPS goes; room for 40 bytes
 * @level: a level_idc (its low 8 bits are written), e.g. from h264_get_level()
 * @width: picture width in pixels; the SPS crops the coded size to it
 * @height: picture height in pixels
 * @rotation: accepted and not used
 * @video_standard: 0 625-line video with 12:11 pixels, 1 525-line video with
 *   10:11 pixels, 2 to 5 other video with square pixels (5 with anamorphic
 *   1440x1080 modes); it picks the VUI's pixel aspect and colour description
 * @driver_type: gst_velkor_lib_get_driver_type(); type 1 overrides the VUI
 *   choices of @video_standard
 * @profile: a code of gst_velkor_lib_get_h264_profile(): 0 baseline, 1 main,
 *   2 high
 *
 * Writes the sequence parameter set NAL unit, without emulation prevention.
 *
 * Returns: the SPS length in bytes: at most 29 for the camera's picture
 * sizes, 31 up to 4096 pixels a side, 40 for any size; 0 with nothing written
 * for an unknown profile or a width or height of 0 or less.
 */
GST_VELKOR_LIB_API gint32 h264_insert_sps(guint8 *buffer, guint32 level, gint32 width,
                                          gint32 height, gint rotation, guint32 video_standard,
                                          gint32 driver_type, gint profile);
/**
 * h264_insert_pps:
 * @buffer: where the PPS goes; room for 8 bytes
 * @profile: a profile code, as for h264_insert_sps(); codes other than 1
 *   and 2 give the baseline form
 *
 * Writes the picture parameter set NAL unit.
 *
 * Returns: the PPS length, 8.
 */
GST_VELKOR_LIB_API gint32 h264_insert_pps(guint8 *buffer, gint profile);

/**
 * h264_get_level:
 * @pixels: width x height of the picture
 * @bit_rate: kbit/s; 0 when not given, taken as 50000
 * @frame_rate: pictures per second
 *
 * The level of a stream, from the limits of ITU-T H.264 Table A-1 (levels 1
 * to 5.1, level 1b left out).
 *
 * Returns: the lowest level_idc whose MaxFS, MaxMBPS and MaxBR admit the
 * stream; 51 when none does.
 */
GST_VELKOR_LIB_API guint32 h264_get_level(guint32 pixels, guint32 bit_rate, guint32 frame_rate);
/**
 * h264_level_get_max_bit_rate_limit:
 * @level: a level_idc; its low 8 bits count
 *
 * Returns: MaxBR of the level in kbit/s (ITU-T H.264 Table A-1); 50000 for a
 * level_idc without limits here (level 1b, levels above 5.1).
 */
GST_VELKOR_LIB_API guint32 h264_level_get_max_bit_rate_limit(guint32 level);

/**
 * h264_insert_sei:
 * @buffer: where the SEI NAL unit goes; room for 24 + (@length + 16) / 255 +
 *   @length + @length / 2 bytes
 * @payload: the message's payload bytes
 * @length: the number of payload bytes
 *
 * Writes an SEI NAL unit with one user_data_unregistered message (ITU-T H.264
 * clause D.1.6, UUID of sixteen AA bytes) around the payload, applying
 * emulation prevention (clause 7.4.1) to the payload.
 *
 * Returns: the NAL unit's length in bytes: 24 + (@length + 16) / 255 + @length
 * plus one byte per emulation prevention byte (at most @length / 2); 0, with
 * nothing written, for a @length of 0.
 */
GST_VELKOR_LIB_API guint32 h264_insert_sei(guint8 *buffer, const guint8 *payload, guint32 length);

G_END_DECLS

#endif /* GST_VELKOR_H264_H */
