/* SPDX-License-Identifier: LGPL-2.1-or-later */
/**
 * SECTION:mpeg4
 * @title: MPEG-4 Visual headers
 * @short_description: configuration, group of VOP and time headers
 *
 * Fixed-length headers of ISO/IEC 14496-2, written bit-exact into the
 * caller's buffer without bounds checks.  None of them logs anything.
 */
#ifndef GST_VELKOR_MPEG4_H
#define GST_VELKOR_MPEG4_H

#include <gst/gst.h>
#include <gst/velkorlib/gstvelkorapi.h>
#include <gst/velkorlib/userdata.h>

G_BEGIN_DECLS

/**
 * mpeg_insert_es_config:
 * @buffer: where the headers go; room for 31 bytes
 * @profile_and_level: profile_and_level_indication (its low 8 bits)
 * @width: picture width in pixels (its low 13 bits are written)
 * @height: picture height in pixels (its low 13 bits are written)
 *
 * Writes the visual object sequence, visual object, video object and video
 * object layer headers of a rectangular simple object stream (4:2:0, square
 * pixels, low delay, 1000 time increments per second).
 *
 * Returns: 31, the bytes written.
 */
GST_VELKOR_LIB_API gint mpeg_insert_es_config(guint8 *buffer, guint32 profile_and_level,
                                              guint32 width, guint32 height);
/**
 * mpeg_insert_gov_header:
 * @buffer: where the header goes; room for 7 bytes
 * @seconds: a time of day in seconds, 0 or more; 86400 and above wrap
 *
 * Writes a group of VOP header (closed GOV) whose time code is @seconds.
 *
 * Returns: 7, the bytes written.
 */
GST_VELKOR_LIB_API gint mpeg_insert_gov_header(guint8 *buffer, gint32 seconds);
/**
 * mpeg_create_header_timestamp:
 * @buffer: where the time form goes; room for 12 bytes
 * @user_data: a user data copy whose time block is filled
 *   (gst_velkor_lib_user_data_get())
 *
 * Writes the 11-byte time block of @user_data with marker bits between its
 * fields, so that no start code can appear in MPEG-4 user data.
 *
 * Returns: 12, the bytes written.
 */
GST_VELKOR_LIB_API gint mpeg_create_header_timestamp(guint8 *buffer,
                                                     const GstVelkorUserData *user_data);

G_END_DECLS

#endif /* GST_VELKOR_MPEG4_H */
