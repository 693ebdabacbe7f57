/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The mark of a frame that the camera driver captured: its channel and the
 * size it was captured at.  The driver lays overlays and privacy masks only
 * on the frames it captures, in capture pixels, so the elements that put
 * them into the driver look for this mark on every buffer: without it
 * nothing they draw shows, and with it they know the capture size even
 * where videoscale has changed the size of the caps. */
#ifndef GST_VELKOR_CAPTURE_META_H
#define GST_VELKOR_CAPTURE_META_H

#include <gst/gst.h>

G_BEGIN_DECLS

/* A custom meta (gst_meta_register_custom) with no tags, so that elements
 * which copy untagged metas (queue, tee, videoconvert, videoscale and the
 * other GstBaseTransform elements) carry it along.  Its structure holds the
 * int fields "channel", "width" and "height".  A camera source of another
 * plugin attaches it with gst_buffer_add_custom_meta() under this name,
 * registered with no tags if the name is not registered yet. */
#define GST_VELKOR_CAPTURE_META_NAME "GstVelkorCaptureMeta"

typedef struct {
  gint channel;       /* the channel number the source captured on */
  gint width, height; /* the frame size the driver captured at */
} GstVelkorCaptureInfo;

/* Marks buf as captured by the driver on channel at width x height. */
void gst_velkor_capture_meta_add(GstBuffer *buf, gint channel, gint width, gint height);

/* TRUE, with *info filled, when buf carries the mark with a capture size
 * of at least 1x1. */
gboolean gst_velkor_capture_meta_get(GstBuffer *buf, GstVelkorCaptureInfo *info);

/* As gst_velkor_capture_meta_get; when buf carries no mark, posts a STREAM
 * WRONG_TYPE error on element that says the frames do not come from the
 * camera, naming what the element draws, unless *posted (atomic) says it is
 * posted already, sets *posted after it, and returns FALSE. */
gboolean gst_velkor_capture_meta_check(GstElement *element, GstBuffer *buf, const gchar *what,
                                       gint *posted, GstVelkorCaptureInfo *info);

G_END_DECLS

#endif /* GST_VELKOR_CAPTURE_META_H */
