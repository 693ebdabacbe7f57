/* SPDX-License-Identifier: LGPL-2.1-or-later */
/**
 * SECTION:element-velkorsrc
 * @title: velkorsrc
 *
 * The camera's capture channel as raw video.  Each frame is what the camera
 * driver shows on the channel: the moving picture with the text bands, image
 * overlays and privacy masks that other elements (velkoroverlay,
 * velkorprivacymask) set in the driver laid on it.
 *
 * #GstVelkorSrc:channel numbers channels as the library does, the same in
 * every velkor element: 0 is the node that serves all capture channels
 * ("/dev/camquad"), n >= 1 is capture channel n, whose node the driver names
 * n - 1 ("/dev/cam0" for channel 1).  The camera has one capture channel, so
 * 0 and 1 are the numbers the property takes.
 *
 * Each buffer carries a GstVelkorCaptureMeta, a custom meta with the int
 * fields "channel", "width" and "height" (the channel and the size the driver
 * captured at): velkoroverlay and velkorprivacymask refuse frames without it
 * and fit the overlays to its size.
 *
 * Caps come from the library: gst_velkor_lib_get_default_caps() describes the
 * channel's "video/x-raw-yuv" stream (GStreamer 0.10's name of raw YUV), with
 * the stream's current size from the driver's stream configuration.  The
 * source offers it as GStreamer 1.x "video/x-raw": the library's format
 * (UYVY) first, then the other YUV layouts of the driver's capture path
 * (YUY2, I420, NV12), all in ITU-R BT.601 studio range, then RGB and GRAY8
 * for the "video/x-raw-rgb" and "video/x-raw-gray" streams, which share the
 * node.  Any size from 1x1 up to the channel's largest picture, as
 * gst_velkor_lib_get_current_max_resolution() reports it, can be asked for
 * by downstream caps; without such a wish the source keeps the stream's
 * current size.  #GstVelkorSrc:resolution fixes the size instead: either
 * "WIDTHxHEIGHT" or a name of the camera's resolution table, which
 * gst_velkor_lib_resolution_to_width_height() looks up (video standard 2: the
 * classes 0x010, then any).  The simulated camera's table knows 1080p
 * (1920x1080), 720p (1280x720), 540p (960x540), 360p (640x360), 180p
 * (320x180), VGA (640x480), QVGA (320x240), CIF (352x288) and QCIF (176x144).
 * A name matches in any letter case ("vga", "720P").  The library leaves the
 * frame rate open; the camera's capture path takes 1/1 to 60/1, which the
 * caps offer, and the source fixates it to #GstVelkorSrc:framerate unless
 * downstream asks for another.  Setting the caps makes their size the
 * stream's.
 *
 * Errors, all before the first buffer and each the only ERROR of a failed
 * start (the node opens on the way to READY, and the settings are checked
 * before the base class starts): a channel without its device node
 * (RESOURCE NOT_FOUND, "Cannot identify device '/dev/cam0' of channel 1: No
 * such file or directory.", followed on a development host without the
 * simulator by how to preload it), a node that cannot be opened (RESOURCE
 * OPEN_READ_WRITE, with the system's reason), a resolution that is neither a
 * size nor a known name (the message lists the camera's names), a size above
 * the channel's largest or a #GstVelkorSrc:framerate above 60/1 (RESOURCE
 * SETTINGS), caps downstream that the channel cannot deliver (CORE
 * NEGOTIATION, naming the size asked for and the sizes offered), and a
 * format the driver refuses (RESOURCE SETTINGS).
 *
 * As a live source (the default) the driver captures on its own frame clock
 * at the negotiated rate, and each buffer carries the moment the driver
 * captured it: as its PTS (in running time on the pipeline clock) and as a
 * "timestamp/x-unix" reference timestamp (the real time), which velkorjpegenc
 * and velkorstamp write as the frame's time.  A frame leaves the source as
 * soon as the driver has it; the source reports one frame period of latency.
 * When the pipeline falls behind (a stall, a paused process), the frames the
 * driver no longer holds are lost, not invented: the next buffer carries its
 * own time and the loss is posted as a QoS message (format buffers:
 * frames delivered and frames lost so far) and, at most once a second, as a
 * WARNING with the count.  Not live, each read takes the next frame at once
 * and buffers carry PTS n * frame duration from the start of the stream.
 * Either way a buffer lasts one frame period.  The wait for a frame is a poll
 * of the device that unlock() interrupts, so a stop never waits on the
 * driver.
 *
 * The rank is SECONDARY, so that autovideosrc takes velkorsrc on the camera
 * and passes over it where the node does not open; the plugin's device
 * provider lists the camera's channels for gst-device-monitor-1.0.
 *
 * ## Example launch lines
 * |[
 * LD_PRELOAD=libvelkor-camsim.so gst-launch-1.0 velkorsrc num-buffers=50 \
 *     resolution=640x480 ! video/x-raw,format=I420 ! videoconvert ! autovideosink
 * LD_PRELOAD=libvelkor-camsim.so gst-launch-1.0 velkorsrc num-buffers=50 \
 *     ! video/x-raw,width=1280,height=720 ! videoconvert ! autovideosink
 * ]|
 */
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <gst/base/gstpushsrc.h>
#include <gst/video/video.h>
#include <gst/velkorlib/gstvelkorlib.h>

#include "gstvelkorcapture.h"
#include "gstvelkorcapturemeta.h"
#include "gstvelkorchannel.h"
#include "gstvelkorelements.h"
#include "gstvelkorresolution.h"

GST_DEBUG_CATEGORY_STATIC(gst_velkor_src_debug);
#define GST_CAT_DEFAULT gst_velkor_src_debug

#define GST_TYPE_VELKOR_SRC (gst_velkor_src_get_type())
G_DECLARE_FINAL_TYPE(GstVelkorSrc, gst_velkor_src, GST, VELKOR_SRC, GstPushSrc)

#define DEFAULT_RESOLUTION NULL
#define DEFAULT_FPS_N 25
#define DEFAULT_FPS_D 1
#define DEFAULT_IS_LIVE TRUE
/* The capture path's limit on either side of a frame. */
#define MAX_SIDE 8192
/* The camera's capture path takes at most 60 frames a second, as the rate
 * control's one-second window of 60 slots and the RTSP server assume. */
#define MAX_FPS_N 60
#define MAX_FPS_D 1

enum {
  PROP_0,
  PROP_CHANNEL,
  PROP_RESOLUTION,
  PROP_FRAMERATE,
  PROP_IS_LIVE,
};

struct _GstVelkorSrc {
  GstPushSrc parent;

  /* properties, under the object lock */
  gint channel;
  gchar *resolution;
  gint fps_n, fps_d;

  /* what the channel offers, set in start() and read under the object lock */
  gint fd;                 /* the channel's node, open from READY to NULL */
  gint fd_channel;         /* the channel fd is the node of */
  gboolean probed;         /* what follows was read for the coming stream */
  gchar *library_format;   /* the library's format of the YUV stream, or NULL */
  gint stream_w, stream_h; /* the stream's current size */
  gint max_w, max_h;       /* the channel's largest picture */
  gint fixed_w, fixed_h;   /* the resolution property's size; 0 when unset */
  gboolean error_posted;   /* an element error already names the cause */

  /* streaming state */
  gint run_channel; /* the channel captured on, read at start */
  GstVideoInfo info;
  guint8 *staging; /* one frame in the capture path's layout */
  gsize staging_size;
  GstPoll *poll; /* waits for a frame on fd; unlock() sets it flushing */
  GstPollFD pollfd;
  guint64 frames;        /* the next frame's number: the driver's sequence when live */
  guint failed_reads;    /* since start */
  guint failures_in_row; /* since the last frame captured */
  guint skipped;         /* frames that failed reads cost since the last frame */
  guint64 captured;      /* frames delivered */
  guint64 lost;          /* frames the driver no longer held when read */
  guint64 lost_warned;   /* lost frames a WARNING has told of */
  gint64 last_warning;   /* monotonic µs of that WARNING */
  GstClockTime last_pts;
};

G_DEFINE_TYPE(GstVelkorSrc, gst_velkor_src, GST_TYPE_PUSH_SRC);
/* Below a V4L2 source on a host with a webcam; autovideosrc takes it where
 * no other source opens a device, as on the camera. */
GST_ELEMENT_REGISTER_DEFINE(velkorsrc, "velkorsrc", GST_RANK_SECONDARY, GST_TYPE_VELKOR_SRC);

#define SRC_FORMATS "{ UYVY, YUY2, I420, NV12, RGB, GRAY8 }"
static GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("video/x-raw, format = (string) " SRC_FORMATS
                    ", width = (int) [ 1, 8192 ], height = (int) [ 1, 8192 ]"
                    ", framerate = (fraction) [ 1/1, 60/1 ]"));

/* The 1.x formats that stand for the library's raw media types.  The YUV
 * family's format comes from the library's answer; the capture path adds its
 * other YUV layouts.  The RGB and grey families share the YUV family's node
 * and size, and the library's answer for them names no format. */
static const gchar *const yuv_layouts[] = {"YUY2", "I420", "NV12"};
static const gchar *const other_families[] = {"RGB", "GRAY8"};

/* A decimal side of "WIDTHxHEIGHT": digits only, at most G_MAXINT. */
static gboolean parse_side(const gchar *text, gint *side) {
  guint64 value;

  if (!g_ascii_string_to_unsigned(text, 10, 0, G_MAXINT, &value, NULL)) return FALSE;
  *side = (gint)value;
  return TRUE;
}

/* The size that the resolution property asks for, and FALSE when it names
 * none: "WIDTHxHEIGHT", or a name of the camera's resolution table. */
static gboolean resolution_size(const gchar *resolution, gint *width, gint *height) {
  gchar **sides = g_strsplit(resolution, "x", 3);
  gboolean sized =
      g_strv_length(sides) == 2 && parse_side(sides[0], width) && parse_side(sides[1], height);

  g_strfreev(sides);
  return sized || gst_velkor_resolution_lookup(resolution, width, height);
}

/* One structure of the channel's caps. */
static void append_format(GstCaps *caps, const GstStructure *base, const gchar *format,
                          gboolean yuv) {
  GstStructure *s = gst_structure_copy(base);

  gst_structure_set(s, "format", G_TYPE_STRING, format, NULL);
  if (yuv) gst_structure_set(s, "colorimetry", G_TYPE_STRING, "bt601", NULL);
  gst_caps_append_structure(caps, s);
}

/* The channel's caps: the library's format first, the capture path's other
 * layouts after it, each with the size range and frame rates given. */
static GstCaps *channel_caps(const gchar *library_format, const GValue *width, const GValue *height,
                             gint fps_n, gint fps_d) {
  GstCaps *caps = gst_caps_new_empty();
  GstStructure *base =
      gst_structure_new("video/x-raw", "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, NULL);

  gst_structure_set_value(base, "width", width);
  gst_structure_set_value(base, "height", height);
  gst_structure_set(base, "framerate", GST_TYPE_FRACTION_RANGE, 1, 1, fps_n, fps_d, NULL);
  if (library_format != NULL) append_format(caps, base, library_format, TRUE);
  for (guint i = 0; i < G_N_ELEMENTS(yuv_layouts); i++)
    append_format(caps, base, yuv_layouts[i], TRUE);
  for (guint i = 0; i < G_N_ELEMENTS(other_families); i++)
    append_format(caps, base, other_families[i], FALSE);
  gst_structure_free(base);
  return gst_caps_simplify(caps);
}

static GstCaps *gst_velkor_src_get_caps(GstBaseSrc *bsrc, GstCaps *filter) {
  GstVelkorSrc *self = GST_VELKOR_SRC(bsrc);
  GValue width = G_VALUE_INIT, height = G_VALUE_INIT;
  GstCaps *caps;

  GST_OBJECT_LOCK(self);
  if (!self->probed) {
    /* Not started: what the element can do at all, so that it links. */
    GST_OBJECT_UNLOCK(self);
    caps = gst_pad_get_pad_template_caps(GST_BASE_SRC_PAD(bsrc));
  } else {
    if (self->fixed_w > 0) {
      g_value_init(&width, G_TYPE_INT);
      g_value_init(&height, G_TYPE_INT);
      g_value_set_int(&width, self->fixed_w);
      g_value_set_int(&height, self->fixed_h);
    } else {
      g_value_init(&width, GST_TYPE_INT_RANGE);
      g_value_init(&height, GST_TYPE_INT_RANGE);
      gst_value_set_int_range(&width, 1, self->max_w);
      gst_value_set_int_range(&height, 1, self->max_h);
    }
    /* The library answers the highest rate, G_MAXINT32/1: the rate is open
     * up to what the capture path takes. */
    caps = channel_caps(self->library_format, &width, &height, MAX_FPS_N, MAX_FPS_D);
    GST_OBJECT_UNLOCK(self);
    g_value_unset(&width);
    g_value_unset(&height);
  }
  GST_DEBUG_OBJECT(self, "offering %" GST_PTR_FORMAT, caps);

  if (filter != NULL) {
    GstCaps *t = gst_caps_intersect_full(filter, caps, GST_CAPS_INTERSECT_FIRST);
    gst_caps_unref(caps);
    caps = t;
  }
  return caps;
}

/* Without a wish from downstream the stream keeps its size and takes the
 * frame rate of the property. */
static GstCaps *gst_velkor_src_fixate(GstBaseSrc *bsrc, GstCaps *caps) {
  GstVelkorSrc *self = GST_VELKOR_SRC(bsrc);
  GstStructure *s;
  gint fps_n, fps_d, width, height;

  GST_OBJECT_LOCK(self);
  fps_n = self->fps_n;
  fps_d = self->fps_d;
  width = self->stream_w;
  height = self->stream_h;
  GST_OBJECT_UNLOCK(self);

  caps = gst_caps_make_writable(caps);
  caps = gst_caps_truncate(caps);
  s = gst_caps_get_structure(caps, 0);
  gst_structure_fixate_field_nearest_int(s, "width", width);
  gst_structure_fixate_field_nearest_int(s, "height", height);
  gst_structure_fixate_field_nearest_fraction(s, "framerate", fps_n, fps_d);
  return GST_BASE_SRC_CLASS(gst_velkor_src_parent_class)->fixate(bsrc, caps);
}

/* Says why downstream and the channel found no caps: the size asked for when
 * downstream fixes one, else both sides' caps. */
static void post_negotiation_error(GstVelkorSrc *self) {
  GstCaps *peer = gst_pad_peer_query_caps(GST_BASE_SRC_PAD(self), NULL);
  GstCaps *ours = gst_pad_query_caps(GST_BASE_SRC_PAD(self), NULL);
  const GstStructure *s = peer != NULL && !gst_caps_is_empty(peer) && !gst_caps_is_any(peer)
                              ? gst_caps_get_structure(peer, 0)
                              : NULL;
  gint width = 0, height = 0, channel;
  gchar *offered;

  GST_OBJECT_LOCK(self);
  channel = self->channel;
  offered =
      self->fixed_w > 0
          ? g_strdup_printf("the resolution property asks for %dx%d", self->fixed_w, self->fixed_h)
          : g_strdup_printf("channel %d takes 1x1 to %dx%d", channel, self->max_w, self->max_h);
  GST_OBJECT_UNLOCK(self);
  if (s != NULL && gst_structure_get_int(s, "width", &width) &&
      gst_structure_get_int(s, "height", &height))
    GST_ELEMENT_ERROR(self, CORE, NEGOTIATION,
                      ("The camera cannot deliver the %dx%d frames that downstream asks for: %s.",
                       width, height, offered),
                      ("downstream: %" GST_PTR_FORMAT "; source: %" GST_PTR_FORMAT, peer, ours));
  else
    GST_ELEMENT_ERROR(self, CORE, NEGOTIATION,
                      ("The camera cannot deliver what downstream asks for (%s).", offered),
                      ("downstream: %" GST_PTR_FORMAT "; source: %" GST_PTR_FORMAT, peer, ours));
  g_free(offered);
  if (peer != NULL) gst_caps_unref(peer);
  if (ours != NULL) gst_caps_unref(ours);
}

static gboolean gst_velkor_src_negotiate(GstBaseSrc *bsrc) {
  GstVelkorSrc *self = GST_VELKOR_SRC(bsrc);

  if (GST_BASE_SRC_CLASS(gst_velkor_src_parent_class)->negotiate(bsrc)) return TRUE;
  if (!self->error_posted) post_negotiation_error(self);
  self->error_posted = TRUE;
  return FALSE;
}

static gboolean gst_velkor_src_set_caps(GstBaseSrc *bsrc, GstCaps *caps) {
  GstVelkorSrc *self = GST_VELKOR_SRC(bsrc);
  GstVideoInfo info;
  gsize frame_size = 0;

  if (!gst_video_info_from_caps(&info, caps) || info.fps_n <= 0 || info.fps_d <= 0) {
    GST_ERROR_OBJECT(self, "cannot capture %" GST_PTR_FORMAT, caps);
    return FALSE;
  }
  if (!gst_velkor_capture_set_format(self->fd, GST_VIDEO_INFO_FORMAT(&info),
                                     GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info),
                                     &frame_size)) {
    GST_ELEMENT_ERROR(
        self, RESOURCE, SETTINGS,
        ("The camera cannot capture %s frames of %dx%d: %s.", GST_VIDEO_INFO_NAME(&info),
         GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info), g_strerror(errno)),
        ("capture format request refused"));
    self->error_posted = TRUE;
    return FALSE;
  }
  /* Live, the driver captures on its own frame clock and the frames carry
   * its times; otherwise each read takes the next frame at once. */
  if (!gst_velkor_capture_set_rate(self->fd, gst_base_src_is_live(bsrc) ? info.fps_n : 0,
                                   info.fps_d)) {
    GST_ELEMENT_ERROR(self, RESOURCE, SETTINGS,
                      ("The camera cannot capture %d/%d frames a second: %s.", info.fps_n,
                       info.fps_d, g_strerror(errno)),
                      ("capture interval request refused"));
    self->error_posted = TRUE;
    return FALSE;
  }

  GST_OBJECT_LOCK(self);
  self->info = info;
  GST_OBJECT_UNLOCK(self);
  g_free(self->staging);
  self->staging_size = frame_size;
  self->staging = g_malloc(self->staging_size);
  gst_base_src_set_blocksize(bsrc, (guint)GST_VIDEO_INFO_SIZE(&info));
  GST_INFO_OBJECT(self, "capturing %" GST_PTR_FORMAT, caps);
  return TRUE;
}

/* Reads what the channel offers from the library into the element; FALSE
 * after an element error that names the cause. */
static gboolean probe_channel(GstVelkorSrc *self, gint fd, gint channel, const gchar *resolution,
                              gint fps_n, gint fps_d) {
  GstCaps *library = gst_velkor_lib_get_default_caps("video/x-raw-yuv", channel);
  const GstStructure *s = library != NULL ? gst_caps_get_structure(library, 0) : NULL;
  const gchar *format = s != NULL ? gst_structure_get_string(s, "format") : NULL;
  gint stream_w = 0, stream_h = 0, max_w = 0, max_h = 0, fixed_w = 0, fixed_h = 0;

  if (s == NULL || !gst_structure_get_int(s, "width", &stream_w) ||
      !gst_structure_get_int(s, "height", &stream_h)) {
    gchar *node = gst_velkor_channel_node_name("video/x-raw-yuv", channel);
    GST_ELEMENT_ERROR(self, RESOURCE, SETTINGS,
                      ("The driver of device '%s' gives no stream configuration.", node),
                      ("gst_velkor_lib_get_default_caps failed"));
    g_free(node);
    if (library != NULL) gst_caps_unref(library);
    return FALSE;
  }
  /* The largest picture of the channel, never below its current stream. */
  if (gst_velkor_lib_get_current_max_resolution(&max_w, &max_h, channel) < 0) max_w = max_h = 0;
  max_w = CLAMP(MAX(max_w, stream_w), 1, MAX_SIDE);
  max_h = CLAMP(MAX(max_h, stream_h), 1, MAX_SIDE);

  if (resolution != NULL && *resolution != '\0') {
    if (!resolution_size(resolution, &fixed_w, &fixed_h)) {
      gchar *names = gst_velkor_resolution_names();
      GST_ELEMENT_ERROR(self, RESOURCE, SETTINGS,
                        ("Unknown resolution '%s': give WIDTHxHEIGHT or a resolution name of "
                         "the camera (%s).",
                         resolution, names),
                        ("gst_velkor_lib_resolution_to_width_height found no '%s'", resolution));
      g_free(names);
      gst_caps_unref(library);
      return FALSE;
    }
    if (fixed_w < 1 || fixed_h < 1 || fixed_w > max_w || fixed_h > max_h) {
      GST_ELEMENT_ERROR(self, RESOURCE, SETTINGS,
                        ("The camera cannot capture %dx%d frames: channel %d takes 1x1 to %dx%d.",
                         fixed_w, fixed_h, channel, max_w, max_h),
                        ("resolution '%s'", resolution));
      gst_caps_unref(library);
      return FALSE;
    }
  }

  if (gst_util_fraction_compare(fps_n, fps_d, MAX_FPS_N, MAX_FPS_D) > 0) {
    GST_ELEMENT_ERROR(self, RESOURCE, SETTINGS,
                      ("The camera cannot capture %d/%d frames a second: it captures at most "
                       "%d/%d.",
                       fps_n, fps_d, MAX_FPS_N, MAX_FPS_D),
                      ("framerate property %d/%d", fps_n, fps_d));
    gst_caps_unref(library);
    return FALSE;
  }

  GST_OBJECT_LOCK(self);
  g_free(self->library_format);
  self->library_format =
      format != NULL && gst_video_format_from_string(format) != GST_VIDEO_FORMAT_UNKNOWN
          ? g_strdup(format)
          : NULL;
  self->stream_w = fixed_w > 0 ? fixed_w : MIN(stream_w, max_w);
  self->stream_h = fixed_h > 0 ? fixed_h : MIN(stream_h, max_h);
  self->max_w = max_w;
  self->max_h = max_h;
  self->fixed_w = fixed_w;
  self->fixed_h = fixed_h;
  self->probed = TRUE;
  GST_OBJECT_UNLOCK(self);
  gst_caps_unref(library);
  return TRUE;
}

static void close_device(GstVelkorSrc *self) {
  gint fd;

  GST_OBJECT_LOCK(self);
  fd = self->fd;
  self->fd = -1;
  GST_OBJECT_UNLOCK(self);
  if (fd >= 0) close(fd);
}

/* Opens the node of the channel the property names, unless it is open
 * already; FALSE after an element error that names the cause. */
static gboolean open_device(GstVelkorSrc *self) {
  gint channel, fd;

  GST_OBJECT_LOCK(self);
  channel = self->channel;
  fd = self->fd;
  GST_OBJECT_UNLOCK(self);
  if (fd >= 0 && channel == self->fd_channel) return TRUE;
  close_device(self);
  fd = gst_velkor_channel_open(GST_ELEMENT(self), "video/x-raw-yuv", channel);
  if (fd < 0) return FALSE;
  /* Reads never wait: the wait is on the poll, which unlock() can end, as a
   * read stuck in the driver could not be. */
  if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) != 0)
    GST_WARNING_OBJECT(self, "cannot make the capture device non-blocking: %s", g_strerror(errno));
  GST_OBJECT_LOCK(self);
  self->fd = fd;
  self->fd_channel = channel;
  GST_OBJECT_UNLOCK(self);
  return TRUE;
}

/* The device and what the channel offers for the stream to come; FALSE
 * after an element error that names the cause. */
static gboolean prepare(GstVelkorSrc *self) {
  gint fps_n, fps_d;
  gchar *resolution;
  gboolean ok;

  self->error_posted = FALSE;
  if (!open_device(self)) return FALSE;
  GST_OBJECT_LOCK(self);
  resolution = g_strdup(self->resolution);
  fps_n = self->fps_n;
  fps_d = self->fps_d;
  GST_OBJECT_UNLOCK(self);
  ok = probe_channel(self, self->fd, self->fd_channel, resolution, fps_n, fps_d);
  g_free(resolution);
  return ok;
}

/* As a V4L2 source does, the device opens on the way to READY and the
 * channel is checked before the base class starts: a failure is this
 * element's ERROR alone, without the base class's generic one behind it, and
 * autovideosrc, which tries its candidates in READY, passes over a host
 * without the camera. */
static GstStateChangeReturn gst_velkor_src_change_state(GstElement *element,
                                                        GstStateChange transition) {
  GstVelkorSrc *self = GST_VELKOR_SRC(element);
  GstStateChangeReturn ret;

  if (transition == GST_STATE_CHANGE_NULL_TO_READY && !open_device(self))
    return GST_STATE_CHANGE_FAILURE;
  if (transition == GST_STATE_CHANGE_READY_TO_PAUSED && !prepare(self))
    return GST_STATE_CHANGE_FAILURE;
  ret = GST_ELEMENT_CLASS(gst_velkor_src_parent_class)->change_state(element, transition);
  if (transition == GST_STATE_CHANGE_READY_TO_NULL ||
      (transition == GST_STATE_CHANGE_NULL_TO_READY && ret == GST_STATE_CHANGE_FAILURE))
    close_device(self);
  if (transition == GST_STATE_CHANGE_READY_TO_PAUSED && ret == GST_STATE_CHANGE_FAILURE) {
    GST_OBJECT_LOCK(self);
    self->probed = FALSE;
    GST_OBJECT_UNLOCK(self);
  }
  return ret;
}

static gboolean gst_velkor_src_start(GstBaseSrc *bsrc) {
  GstVelkorSrc *self = GST_VELKOR_SRC(bsrc);

  /* A pad activated outside a state change has not been prepared. */
  if (!self->probed && !prepare(self)) return FALSE;
  self->run_channel = self->fd_channel;
  GST_OBJECT_LOCK(self);
  self->poll = gst_poll_new(TRUE);
  gst_poll_fd_init(&self->pollfd);
  self->pollfd.fd = self->fd;
  gst_poll_add_fd(self->poll, &self->pollfd);
  gst_poll_fd_ctl_read(self->poll, &self->pollfd, TRUE);
  GST_OBJECT_UNLOCK(self);
  self->frames = 0;
  self->failed_reads = 0;
  self->failures_in_row = 0;
  self->skipped = 0;
  self->captured = 0;
  self->lost = 0;
  self->lost_warned = 0;
  self->last_warning = 0;
  self->last_pts = GST_CLOCK_TIME_NONE;
  return TRUE;
}

/* The device stays open until NULL, as in READY. */
static gboolean gst_velkor_src_stop(GstBaseSrc *bsrc) {
  GstVelkorSrc *self = GST_VELKOR_SRC(bsrc);

  GST_OBJECT_LOCK(self);
  self->probed = FALSE;
  gst_video_info_init(&self->info);
  g_clear_pointer(&self->poll, gst_poll_free);
  GST_OBJECT_UNLOCK(self);
  g_clear_pointer(&self->staging, g_free);
  self->staging_size = 0;
  return TRUE;
}

/* The poll lives from start() to stop(); an EOS sent from another thread
 * may unlock at any moment, hence the lock. */
static gboolean set_flushing(GstVelkorSrc *self, gboolean flushing) {
  GST_OBJECT_LOCK(self);
  if (self->poll != NULL) gst_poll_set_flushing(self->poll, flushing);
  GST_OBJECT_UNLOCK(self);
  return TRUE;
}

static gboolean gst_velkor_src_unlock(GstBaseSrc *bsrc) {
  return set_flushing(GST_VELKOR_SRC(bsrc), TRUE);
}

static gboolean gst_velkor_src_unlock_stop(GstBaseSrc *bsrc) {
  return set_flushing(GST_VELKOR_SRC(bsrc), FALSE);
}

static gboolean gst_velkor_src_query(GstBaseSrc *bsrc, GstQuery *query) {
  GstVelkorSrc *self = GST_VELKOR_SRC(bsrc);

  if (GST_QUERY_TYPE(query) == GST_QUERY_LATENCY) {
    GstClockTime latency;
    gint fps_n, fps_d;

    /* Before the caps are set, the rate the source will fixate to. */
    GST_OBJECT_LOCK(self);
    fps_n = self->info.fps_n > 0 ? self->info.fps_n : self->fps_n;
    fps_d = self->info.fps_n > 0 ? self->info.fps_d : self->fps_d;
    GST_OBJECT_UNLOCK(self);
    /* A frame is complete one frame period after its time stamp. */
    latency = gst_util_uint64_scale_int(GST_SECOND, fps_d, fps_n);
    gst_query_set_latency(query, gst_base_src_is_live(bsrc), latency, GST_CLOCK_TIME_NONE);
    return TRUE;
  }
  return GST_BASE_SRC_CLASS(gst_velkor_src_parent_class)->query(bsrc, query);
}

/* Waits until the driver has a frame ready; FLUSHING once unlock() ends the
 * wait. */
static GstFlowReturn wait_for_frame(GstVelkorSrc *self) {
  for (;;) {
    const gint ret = gst_poll_wait(self->poll, GST_CLOCK_TIME_NONE);

    if (ret > 0) return GST_FLOW_OK;
    if (ret < 0 && errno == EBUSY) return GST_FLOW_FLUSHING;
    if (ret < 0 && errno != EINTR && errno != EAGAIN) {
      GST_ELEMENT_ERROR(
          self, RESOURCE, READ,
          ("Could not wait for a frame of the capture device: %s.", g_strerror(errno)),
          ("gst_poll_wait failed"));
      return GST_FLOW_ERROR;
    }
  }
}

static GstClockTime monotonic_now(void) {
  struct timespec ts;

  clock_gettime(CLOCK_MONOTONIC, &ts);
  return GST_TIMESPEC_TO_TIME(ts);
}

/* The running time of a moment on CLOCK_MONOTONIC: on another pipeline
 * clock, its time now less how long ago the moment was.  0 before the
 * running time started. */
static GstClockTime running_time_of(GstVelkorSrc *self, GstClockTime monotonic) {
  GstClock *clock = gst_element_get_clock(GST_ELEMENT(self));
  const GstClockTime base_time = gst_element_get_base_time(GST_ELEMENT(self));
  GstClockType type = GST_CLOCK_TYPE_REALTIME;
  GstClockTime now, mono_now, age;

  if (clock == NULL) return 0;
  if (GST_IS_SYSTEM_CLOCK(clock)) g_object_get(clock, "clock-type", &type, NULL);
  if (type == GST_CLOCK_TYPE_MONOTONIC) {
    /* The pipeline clock is the driver's clock: no conversion, no jitter. */
    gst_object_unref(clock);
    return monotonic > base_time ? monotonic - base_time : 0;
  }
  mono_now = monotonic_now();
  now = gst_clock_get_time(clock);
  gst_object_unref(clock);
  age = mono_now > monotonic ? mono_now - monotonic : 0;
  return now > base_time + age ? now - base_time - age : 0;
}

/* Tells of frames lost since the last frame: a QoS message with the counts
 * every time, a WARNING at most once a second so that a long stall does not
 * flood the bus. */
static void report_lost(GstVelkorSrc *self, guint64 n, GstClockTime pts, GstClockTime duration) {
  const gint64 now = g_get_monotonic_time();
  GstMessage *qos;

  self->lost += n;
  qos = gst_message_new_qos(GST_OBJECT(self), TRUE, pts, GST_CLOCK_TIME_NONE, pts, duration);
  gst_message_set_qos_stats(qos, GST_FORMAT_BUFFERS, self->captured, self->lost);
  gst_element_post_message(GST_ELEMENT(self), qos);
  if (self->lost_warned != 0 && now - self->last_warning < G_USEC_PER_SEC) return;
  GST_ELEMENT_WARNING(
      self, STREAM, FAILED,
      ("Capture fell behind: %" G_GUINT64_FORMAT
       " frames lost that the camera no longer held (%" G_GUINT64_FORMAT " since the start).",
       self->lost - self->lost_warned, self->lost),
      ("frame %" G_GUINT64_FORMAT " read after frame %" G_GUINT64_FORMAT, self->frames,
       self->frames - n - self->skipped - 1));
  self->lost_warned = self->lost;
  self->last_warning = now;
}

/* Failed reads in a row after which the capture path counts as lost rather
 * than hiccuping: 0.4 s at 25 frames a second. */
#define MAX_FAILURES_IN_ROW 10

/* Reads the next frame into dest, staging_size bytes.  A failed read costs
 * its frame (EINTR reads the same one again), so the frames that follow keep
 * their times; after MAX_FAILURES_IN_ROW the stream ends: EOS first, so that
 * muxers downstream close their files, then the ERROR. */
static GstFlowReturn capture(GstVelkorSrc *self, guint8 *dest) {
  for (;;) {
    GstFlowReturn ret = wait_for_frame(self);
    ssize_t got;
    int err;

    if (ret != GST_FLOW_OK) return ret;
    got = read(self->fd, dest, self->staging_size);
    err = got < 0 ? errno : 0;
    if (got == (ssize_t)self->staging_size) {
      self->failures_in_row = 0;
      return GST_FLOW_OK;
    }
    self->failed_reads++;
    if (++self->failures_in_row >= MAX_FAILURES_IN_ROW) {
      gst_pad_push_event(GST_BASE_SRC_PAD(self), gst_event_new_eos());
      GST_ELEMENT_ERROR(self, RESOURCE, READ,
                        ("Could not capture a frame: the last %u reads of the capture device "
                         "failed (%s).",
                         self->failures_in_row, err ? g_strerror(err) : "short frame"),
                        ("%u failed reads since the start", self->failed_reads));
      return GST_FLOW_EOS;
    }
    GST_ELEMENT_WARNING(
        self, RESOURCE, READ,
        ("Could not capture frame %" G_GUINT64_FORMAT " (%s); %s. %u failed "
         "reads so far.",
         self->frames, err ? g_strerror(err) : "short frame",
         err == EINTR ? "reading it again" : "the frame is skipped", self->failed_reads),
        ("read returned %" G_GSSIZE_FORMAT " of %" G_GSIZE_FORMAT " bytes", (gssize)got,
         self->staging_size));
    if (err != EINTR) {
      self->frames++;
      self->skipped++;
    }
  }
}

/* Stamps the frame just read.  Live, its times are the driver's: the PTS is
 * the running time at which the driver captured it, and a reference
 * timestamp "timestamp/x-unix" carries the same moment in the real time;
 * frames the driver dropped before this one are counted and reported.  Not
 * live, the PTS is the frame's number times the frame duration. */
static void stamp(GstVelkorSrc *self, GstBuffer *buffer) {
  const GstClockTime duration =
      gst_util_uint64_scale(GST_SECOND, (guint64)self->info.fps_d, (guint64)self->info.fps_n);
  GstClockTime pts = gst_util_uint64_scale(self->frames, (guint64)self->info.fps_d * GST_SECOND,
                                           (guint64)self->info.fps_n);
  GstClockTime captured;
  guint64 sequence;

  if (gst_base_src_is_live(GST_BASE_SRC(self)) &&
      gst_velkor_capture_last_frame(self->fd, &sequence, &captured)) {
    static GstCaps *unix_caps = NULL;
    const GstClockTime mono_now = monotonic_now();
    const GstClockTime age = mono_now > captured ? mono_now - captured : 0;
    const gint64 real_ns = g_get_real_time() * 1000 - (gint64)age;
    const guint64 expected = self->frames;

    if (g_once_init_enter(&unix_caps))
      g_once_init_leave(&unix_caps, gst_caps_new_empty_simple("timestamp/x-unix"));
    if (real_ns > 0)
      gst_buffer_add_reference_timestamp_meta(buffer, unix_caps, (GstClockTime)real_ns,
                                              GST_CLOCK_TIME_NONE);
    pts = running_time_of(self, captured);
    /* Times only go forward, also where the running time clamps at 0. */
    if (GST_CLOCK_TIME_IS_VALID(self->last_pts) && pts <= self->last_pts) pts = self->last_pts + 1;
    self->frames = sequence;
    if (self->captured > 0 && sequence > expected)
      report_lost(self, sequence - expected, pts, duration);
  }
  self->skipped = 0;
  self->last_pts = pts;
  GST_BUFFER_PTS(buffer) = pts;
  GST_BUFFER_DTS(buffer) = GST_CLOCK_TIME_NONE;
  GST_BUFFER_DURATION(buffer) = duration;
  GST_BUFFER_OFFSET(buffer) = self->frames;
  GST_BUFFER_OFFSET_END(buffer) = self->frames + 1;
  self->frames++;
  self->captured++;
}

static GstFlowReturn gst_velkor_src_fill(GstPushSrc *psrc, GstBuffer *buffer) {
  GstVelkorSrc *self = GST_VELKOR_SRC(psrc);
  GstVideoFrame frame;
  GstFlowReturn ret;
  gboolean direct;

  if (self->staging == NULL) return GST_FLOW_NOT_NEGOTIATED;

  if (!gst_video_frame_map(&frame, &self->info, buffer, GST_MAP_WRITE)) {
    GST_ELEMENT_ERROR(self, RESOURCE, WRITE, ("Could not map the frame."), (NULL));
    return GST_FLOW_ERROR;
  }
  /* Where the buffer's planes (as its video meta places them) lie one after
   * another exactly as the capture path packs them, the frame is read
   * straight into it; otherwise it is read aside and copied row by row. */
  direct = gst_buffer_n_memory(buffer) == 1 &&
           gst_velkor_capture_is_packed(&frame.info, self->staging_size);
  ret = capture(self, direct ? GST_VIDEO_FRAME_PLANE_DATA(&frame, 0) : self->staging);
  if (ret == GST_FLOW_OK && !direct) gst_velkor_capture_copy_frame(self->staging, &frame);
  gst_video_frame_unmap(&frame);
  if (ret != GST_FLOW_OK) return ret;
  stamp(self, buffer);
  /* The overlay and mask elements downstream know the driver's frames by it. */
  gst_velkor_capture_meta_add(buffer, self->run_channel, GST_VIDEO_INFO_WIDTH(&self->info),
                              GST_VIDEO_INFO_HEIGHT(&self->info));
  return GST_FLOW_OK;
}

static void gst_velkor_src_set_property(GObject *object, guint prop_id, const GValue *value,
                                        GParamSpec *pspec) {
  GstVelkorSrc *self = GST_VELKOR_SRC(object);

  switch (prop_id) {
    case PROP_CHANNEL:
      GST_OBJECT_LOCK(self);
      self->channel = g_value_get_int(value);
      GST_OBJECT_UNLOCK(self);
      break;
    case PROP_RESOLUTION:
      GST_OBJECT_LOCK(self);
      g_free(self->resolution);
      self->resolution = g_value_dup_string(value);
      GST_OBJECT_UNLOCK(self);
      break;
    case PROP_FRAMERATE:
      GST_OBJECT_LOCK(self);
      self->fps_n = gst_value_get_fraction_numerator(value);
      self->fps_d = gst_value_get_fraction_denominator(value);
      GST_OBJECT_UNLOCK(self);
      break;
    case PROP_IS_LIVE:
      gst_base_src_set_live(GST_BASE_SRC(self), g_value_get_boolean(value));
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
      break;
  }
}

static void gst_velkor_src_get_property(GObject *object, guint prop_id, GValue *value,
                                        GParamSpec *pspec) {
  GstVelkorSrc *self = GST_VELKOR_SRC(object);

  switch (prop_id) {
    case PROP_CHANNEL:
      GST_OBJECT_LOCK(self);
      g_value_set_int(value, self->channel);
      GST_OBJECT_UNLOCK(self);
      break;
    case PROP_RESOLUTION:
      GST_OBJECT_LOCK(self);
      g_value_set_string(value, self->resolution);
      GST_OBJECT_UNLOCK(self);
      break;
    case PROP_FRAMERATE:
      GST_OBJECT_LOCK(self);
      gst_value_set_fraction(value, self->fps_n, self->fps_d);
      GST_OBJECT_UNLOCK(self);
      break;
    case PROP_IS_LIVE:
      g_value_set_boolean(value, gst_base_src_is_live(GST_BASE_SRC(self)));
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
      break;
  }
}

static void gst_velkor_src_finalize(GObject *object) {
  GstVelkorSrc *self = GST_VELKOR_SRC(object);

  /* Dropped in READY, which GStreamer warns of, the device is still open. */
  if (self->fd >= 0) close(self->fd);
  g_free(self->resolution);
  g_free(self->library_format);
  g_free(self->staging);
  G_OBJECT_CLASS(gst_velkor_src_parent_class)->finalize(object);
}

static void gst_velkor_src_class_init(GstVelkorSrcClass *klass) {
  GObjectClass *gobject_class = G_OBJECT_CLASS(klass);
  GstElementClass *element_class = GST_ELEMENT_CLASS(klass);
  GstBaseSrcClass *basesrc_class = GST_BASE_SRC_CLASS(klass);
  GstPushSrcClass *pushsrc_class = GST_PUSH_SRC_CLASS(klass);

  gobject_class->set_property = gst_velkor_src_set_property;
  gobject_class->get_property = gst_velkor_src_get_property;
  gobject_class->finalize = gst_velkor_src_finalize;
  element_class->change_state = gst_velkor_src_change_state;

  g_object_class_install_property(gobject_class, PROP_CHANNEL, gst_velkor_channel_param_spec());
  g_object_class_install_property(
      gobject_class, PROP_RESOLUTION,
      g_param_spec_string(
          "resolution", "Resolution",
          "Frame size: WIDTHxHEIGHT in pixels, up to the channel's largest picture, or a "
          "name of the camera's resolution table in any letter case (1080p, "
          "720p, VGA, ...); unset keeps the stream's current size.",
          DEFAULT_RESOLUTION,
          G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY));
  g_object_class_install_property(
      gobject_class, PROP_FRAMERATE,
      gst_param_spec_fraction(
          "framerate", "Frame rate",
          "Frames a second when downstream asks for no rate; the camera takes 1/1 to 60/1 "
          "and refuses a higher rate at start.",
          1, 1, G_MAXINT, 1, DEFAULT_FPS_N, DEFAULT_FPS_D,
          G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY));
  g_object_class_install_property(
      gobject_class, PROP_IS_LIVE,
      g_param_spec_boolean("is-live", "Is live",
                           "Whether frames come at the camera's own pace with their capture times "
                           "(true), or as fast as downstream takes them, n frame periods from the "
                           "start (false).",
                           DEFAULT_IS_LIVE,
                           G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY));

  gst_element_class_add_static_pad_template(element_class, &src_template);
  gst_element_class_set_static_metadata(
      element_class, "Velkor camera source", "Source/Video",
      "Captures the camera's channel with its overlays and privacy masks", "velkor developers");
  gst_element_class_add_static_metadata(element_class, GST_ELEMENT_METADATA_DOC_URI,
                                        GST_VELKOR_DOC_URI("elements-source-overlay.md"));

  basesrc_class->get_caps = gst_velkor_src_get_caps;
  basesrc_class->fixate = gst_velkor_src_fixate;
  basesrc_class->negotiate = gst_velkor_src_negotiate;
  basesrc_class->set_caps = gst_velkor_src_set_caps;
  basesrc_class->start = gst_velkor_src_start;
  basesrc_class->stop = gst_velkor_src_stop;
  basesrc_class->unlock = gst_velkor_src_unlock;
  basesrc_class->unlock_stop = gst_velkor_src_unlock_stop;
  basesrc_class->query = gst_velkor_src_query;
  pushsrc_class->fill = gst_velkor_src_fill;

  GST_DEBUG_CATEGORY_INIT(gst_velkor_src_debug, "velkorsrc", 0, "velkor camera source");
}

static void gst_velkor_src_init(GstVelkorSrc *self) {
  self->channel = GST_VELKOR_CHANNEL_DEFAULT;
  self->resolution = NULL;
  self->fps_n = DEFAULT_FPS_N;
  self->fps_d = DEFAULT_FPS_D;
  self->fd = -1;
  self->fd_channel = -1;
  gst_video_info_init(&self->info);
  gst_base_src_set_format(GST_BASE_SRC(self), GST_FORMAT_TIME);
  gst_base_src_set_live(GST_BASE_SRC(self), DEFAULT_IS_LIVE);
}
