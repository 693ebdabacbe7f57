/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* Frame capture through the camera driver's capture requests. */
#include "gstvelkorcapture.h"

#include <errno.h>
#include <string.h>
#include <sys/ioctl.h>

#include "gstvelkorcapturedriver.h"

static const struct {
  GstVideoFormat format;
  guint32 code;
} capture_formats[] = {
    {GST_VIDEO_FORMAT_UYVY, GST_VELKOR_CAPTURE_UYVY},
    {GST_VIDEO_FORMAT_YUY2, GST_VELKOR_CAPTURE_YUY2},
    {GST_VIDEO_FORMAT_I420, GST_VELKOR_CAPTURE_I420},
    {GST_VIDEO_FORMAT_NV12, GST_VELKOR_CAPTURE_NV12},
    {GST_VIDEO_FORMAT_RGB, GST_VELKOR_CAPTURE_RGB3},
    {GST_VIDEO_FORMAT_GRAY8, GST_VELKOR_CAPTURE_GREY},
};

static guint32 capture_code(GstVideoFormat format) {
  for (guint i = 0; i < G_N_ELEMENTS(capture_formats); i++)
    if (capture_formats[i].format == format) return capture_formats[i].code;
  return 0;
}

/* Bytes of a frame in the packed layout described below. */
static gsize packed_size(GstVideoFormat format, gsize w, gsize h) {
  const gsize cw = (w + 1) / 2, ch = (h + 1) / 2;

  switch (format) {
    case GST_VIDEO_FORMAT_UYVY:
    case GST_VIDEO_FORMAT_YUY2:
      return cw * 4 * h;
    case GST_VIDEO_FORMAT_I420:
    case GST_VIDEO_FORMAT_NV12:
      return w * h + 2 * cw * ch;
    case GST_VIDEO_FORMAT_RGB:
      return w * h * 3;
    default:
      return w * h;
  }
}

gboolean gst_velkor_capture_has_format(GstVideoFormat format) {
  return capture_code(format) != 0;
}

gboolean gst_velkor_capture_set_format(gint fd, GstVideoFormat format, gint width, gint height,
                                       gsize *frame_size) {
  GstVelkorCaptureFormatRecord request;

  request.format = capture_code(format);
  request.width = width;
  request.height = height;
  if (request.format == 0) {
    errno = EINVAL;
    return FALSE;
  }
  if (ioctl(fd, GST_VELKOR_CAPTURE_REQ_FORMAT, &request) != 0) return FALSE;
  *frame_size = packed_size(format, (gsize)width, (gsize)height);
  return TRUE;
}

gboolean gst_velkor_capture_set_rate(gint fd, gint fps_n, gint fps_d) {
  /* The driver takes the time between frames, the inverse of the rate. */
  GstVelkorCaptureIntervalRecord request;

  if (fps_n < 0 || fps_d <= 0) {
    errno = EINVAL;
    return FALSE;
  }
  request.numerator = fps_n == 0 ? 0 : (guint32)fps_d;
  request.denominator = fps_n == 0 ? 1 : (guint32)fps_n;
  return ioctl(fd, GST_VELKOR_CAPTURE_REQ_INTERVAL, &request) == 0;
}

gboolean gst_velkor_capture_last_frame(gint fd, guint64 *sequence, GstClockTime *monotonic) {
  GstVelkorCaptureInfoRecord info;

  if (ioctl(fd, GST_VELKOR_CAPTURE_REQ_INFO, &info) != 0) return FALSE;
  *sequence = info.sequence;
  *monotonic = info.timestamp_ns;
  return TRUE;
}

/* Bytes of a row of plane p in the packed layout: rows are packed without
 * padding, planes one after another, chroma planes of (width + 1) / 2
 * columns; plane p holds component p first in every format the path
 * delivers.  GStreamer's frames pad rows to 4 bytes. */
static gsize packed_row_bytes(const GstVideoInfo *info, guint p) {
  const GstVideoFormat format = GST_VIDEO_INFO_FORMAT(info);

  /* Packed 4:2:2 stores two pixels in four bytes, odd widths rounded up. */
  if (format == GST_VIDEO_FORMAT_UYVY || format == GST_VIDEO_FORMAT_YUY2)
    return (gsize)(GST_VIDEO_INFO_WIDTH(info) + 1) / 2 * 4;
  return (gsize)GST_VIDEO_INFO_COMP_WIDTH(info, p) * GST_VIDEO_INFO_COMP_PSTRIDE(info, p);
}

gboolean gst_velkor_capture_is_packed(const GstVideoInfo *info, gsize frame_size) {
  gsize offset = 0;

  for (guint p = 0; p < GST_VIDEO_INFO_N_PLANES(info); p++) {
    const gsize row_bytes = packed_row_bytes(info, p);

    if ((gsize)GST_VIDEO_INFO_PLANE_STRIDE(info, p) != row_bytes ||
        GST_VIDEO_INFO_PLANE_OFFSET(info, p) != offset)
      return FALSE;
    offset += row_bytes * GST_VIDEO_INFO_COMP_HEIGHT(info, p);
  }
  return offset == frame_size && GST_VIDEO_INFO_SIZE(info) == frame_size;
}

void gst_velkor_capture_copy_frame(const guint8 *packed, GstVideoFrame *frame) {
  const guint8 *src = packed;

  for (guint p = 0; p < GST_VIDEO_FRAME_N_PLANES(frame); p++) {
    const gint rows = GST_VIDEO_FRAME_COMP_HEIGHT(frame, p);
    const gsize row_bytes = packed_row_bytes(&frame->info, p);
    guint8 *dst = GST_VIDEO_FRAME_PLANE_DATA(frame, p);
    const gint stride = GST_VIDEO_FRAME_PLANE_STRIDE(frame, p);

    for (gint y = 0; y < rows; y++) {
      memcpy(dst + (gsize)y * stride, src, row_bytes);
      src += row_bytes;
    }
  }
}
