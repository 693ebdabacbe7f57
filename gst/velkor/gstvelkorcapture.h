/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The camera driver's frame capture on a capture node, as velkorsrc drives
 * it: choose the frame format of a descriptor, then read() whole frames.
 * The only part of the plugin that knows the capture request. */
#ifndef GST_VELKOR_CAPTURE_H
#define GST_VELKOR_CAPTURE_H

#include <gst/video/video.h>

G_BEGIN_DECLS

/* TRUE when the capture path can deliver frames of the format. */
gboolean gst_velkor_capture_has_format(GstVideoFormat format);

/* Sets the frame format and size of the descriptor; from now on each read()
 * of *frame_size bytes returns the next whole frame in the capture path's
 * packed layout.  FALSE with errno set when the driver refuses. */
gboolean gst_velkor_capture_set_format(gint fd, GstVideoFormat format, gint width, gint height,
                                       gsize *frame_size);

/* Sets the driver's frame clock to fps_n / fps_d frames a second: from the
 * first read on, the driver captures frames on its own clock and holds the
 * latest few for the reader.  fps_n 0 reads unpaced, each read taking the
 * next frame at once.  FALSE with errno set when the driver refuses. */
gboolean gst_velkor_capture_set_rate(gint fd, gint fps_n, gint fps_d);

/* The driver's sequence number and capture time (CLOCK_MONOTONIC, ns) of the
 * frame the latest read on the descriptor delivered; FALSE with errno set
 * when the driver keeps no such record. */
gboolean gst_velkor_capture_last_frame(gint fd, guint64 *sequence, GstClockTime *monotonic);

/* TRUE when frames of info lie in memory exactly as the capture path
 * packs them (frame_size bytes, as gst_velkor_capture_set_format gave), so
 * that a read() can fill a buffer without a copy. */
gboolean gst_velkor_capture_is_packed(const GstVideoInfo *info, gsize frame_size);

/* Copies a frame in the capture path's packed layout (as read) into a mapped
 * GStreamer frame of the same format and size. */
void gst_velkor_capture_copy_frame(const guint8 *packed, GstVideoFrame *frame);

G_END_DECLS

#endif /* GST_VELKOR_CAPTURE_H */
