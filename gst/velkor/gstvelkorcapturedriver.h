/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The camera driver's capture requests and their records, as the plugin's
 * capture path sends them: the driver's ABI, written out literally.  The
 * plugin keeps its own spelling of them, as the library does of the requests
 * it sends, and needs no header of the driver's.
 *
 * Request codes are in the MIPS ioctl encoding of the camera: bits 0-7
 * number, 8-15 type '*', 16-28 record size, 29-31 direction (1 none, 2 read,
 * 4 write); the host's _IOC macros encode differently. */
#ifndef GST_VELKOR_CAPTURE_DRIVER_H
#define GST_VELKOR_CAPTURE_DRIVER_H

#include <stdint.h>

/* Write request: the frame format and size of the descriptor. */
#define GST_VELKOR_CAPTURE_REQ_FORMAT 0x800C2AB0UL
/* Write request: the time between frames, in seconds as a fraction. */
#define GST_VELKOR_CAPTURE_REQ_INTERVAL 0x80082AB1UL
/* Read request: the frame the descriptor's latest read delivered. */
#define GST_VELKOR_CAPTURE_REQ_INFO 0x40102AB2UL

/* Pixel formats, as four character codes, first character in the low byte. */
#define GST_VELKOR_CAPTURE_FOURCC(a, b, c, d) \
  ((uint32_t)(a) | (uint32_t)(b) << 8 | (uint32_t)(c) << 16 | (uint32_t)(d) << 24)
#define GST_VELKOR_CAPTURE_UYVY GST_VELKOR_CAPTURE_FOURCC('U', 'Y', 'V', 'Y')
#define GST_VELKOR_CAPTURE_YUY2 GST_VELKOR_CAPTURE_FOURCC('Y', 'U', 'Y', '2')
#define GST_VELKOR_CAPTURE_I420 GST_VELKOR_CAPTURE_FOURCC('I', '4', '2', '0')
#define GST_VELKOR_CAPTURE_NV12 GST_VELKOR_CAPTURE_FOURCC('N', 'V', '1', '2')
#define GST_VELKOR_CAPTURE_RGB3 GST_VELKOR_CAPTURE_FOURCC('R', 'G', 'B', '3')
#define GST_VELKOR_CAPTURE_GREY GST_VELKOR_CAPTURE_FOURCC('G', 'R', 'E', 'Y')

/* 12 bytes. */
typedef struct {
  uint32_t format;
  int32_t width;
  int32_t height;
} GstVelkorCaptureFormatRecord;

/* 8 bytes; a numerator of 0 reads unpaced. */
typedef struct {
  uint32_t numerator;
  uint32_t denominator;
} GstVelkorCaptureIntervalRecord;

/* 16 bytes; the capture time on CLOCK_MONOTONIC. */
typedef struct {
  uint64_t sequence;
  uint64_t timestamp_ns;
} GstVelkorCaptureInfoRecord;

#endif /* GST_VELKOR_CAPTURE_DRIVER_H */
