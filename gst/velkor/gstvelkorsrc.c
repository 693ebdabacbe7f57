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
 * The library leaves the frame rate open; the source fixates it to
 * #GstVelkorSrc:framerate unless downstream asks for another.  Setting the
 * caps makes their size the stream's.
 *
 * Errors, all before the first buffer: a channel without its device node
 * (RESOURCE NOT_FOUND, "Cannot identify device '/dev/cam0' of channel 1: No
 * such file or directory."), a node that cannot be opened (RESOURCE
 * OPEN_READ_WRITE, with the system's reason), a resolution that is neither a
 * size nor a known name, or a size above the channel's largest (RESOURCE
 * SETTINGS), caps downstream that the channel cannot deliver (CORE
 * NEGOTIATION, naming the size asked for and the sizes offered), and a
 * format the driver refuses (RESOURCE SETTINGS).
 *
 * Buffers carry PTS n * frame duration from the start of the stream and a
 * duration of one frame; as a live source (the default) the source delivers
 * each frame when its frame period has passed on the pipeline clock, and
 * reports one frame period of latency.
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
#include <string.h>
#include <unistd.h>

#include <gst/base/gstpushsrc.h>
#include <gst/video/video.h>
#include <gst/velkorlib/gstvelkorlib.h>

#include "gstvelkorcapture.h"
#include "gstvelkorcapturemeta.h"
#include "gstvelkorchannel.h"
#include "gstvelkorelements.h"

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
/* Video standard 2, "other video": the rules look in class 0x010, then in any. */
#define RESOLUTION_VIDEO_STANDARD 2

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
  gint fd;
  gchar *library_format;   /* the library's format of the YUV stream, or NULL */
  gint stream_w, stream_h; /* the stream's current size */
  gint max_w, max_h;       /* the channel's largest picture */
  gint fixed_w, fixed_h;   /* the resolution property's size; 0 when unset */
  gboolean error_posted;   /* an element error already names the cause */

  /* streaming state */
  GstVideoInfo info;
  guint8 *staging; /* one frame in the capture path's layout */
  gsize staging_size;
  guint64 frames;
  guint failed_reads;     /* since start */
  guint failures_in_row;  /* since the last frame captured */
  GstClockTime live_base; /* running time of frame 0, live only */
  GstClockID clock_id;    /* under the object lock */
  gboolean flushing;      /* under the object lock */
};

G_DEFINE_TYPE(GstVelkorSrc, gst_velkor_src, GST_TYPE_PUSH_SRC);
GST_ELEMENT_REGISTER_DEFINE(velkorsrc, "velkorsrc", GST_RANK_NONE, GST_TYPE_VELKOR_SRC);

#define SRC_FORMATS "{ UYVY, YUY2, I420, NV12, RGB, GRAY8 }"
static GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("video/x-raw, format = (string) " SRC_FORMATS
                    ", width = (int) [ 1, 8192 ], height = (int) [ 1, 8192 ]"
                    ", framerate = (fraction) [ 1/1, 2147483647/1 ]"));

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
  if (sized) return TRUE;
  return gst_velkor_lib_resolution_to_width_height("video/x-raw-yuv", NULL, resolution, 0,
                                                   RESOLUTION_VIDEO_STANDARD, NULL, NULL, width,
                                                   height, 0) == 1;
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
  if (self->fd < 0) {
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
    /* The library answers the highest rate, G_MAXINT32/1: the rate is open. */
    caps = channel_caps(self->library_format, &width, &height, G_MAXINT, 1);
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
static gboolean probe_channel(GstVelkorSrc *self, gint fd, gint channel, const gchar *resolution) {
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
      GST_ELEMENT_ERROR(self, RESOURCE, SETTINGS,
                        ("Unknown resolution '%s': give WIDTHxHEIGHT or a resolution name of "
                         "the camera, such as 1080p.",
                         resolution),
                        ("gst_velkor_lib_resolution_to_width_height found no '%s'", resolution));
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
  self->fd = fd;
  GST_OBJECT_UNLOCK(self);
  gst_caps_unref(library);
  return TRUE;
}

static gboolean gst_velkor_src_start(GstBaseSrc *bsrc) {
  GstVelkorSrc *self = GST_VELKOR_SRC(bsrc);
  gint channel, fd;
  gchar *resolution;

  GST_OBJECT_LOCK(self);
  channel = self->channel;
  resolution = g_strdup(self->resolution);
  self->flushing = FALSE;
  GST_OBJECT_UNLOCK(self);

  self->error_posted = FALSE;
  fd = gst_velkor_channel_open(GST_ELEMENT(self), "video/x-raw-yuv", channel);
  if (fd < 0 || !probe_channel(self, fd, channel, resolution)) {
    if (fd >= 0) close(fd);
    g_free(resolution);
    return FALSE;
  }
  g_free(resolution);
  self->frames = 0;
  self->failed_reads = 0;
  self->failures_in_row = 0;
  self->live_base = GST_CLOCK_TIME_NONE;
  return TRUE;
}

static gboolean gst_velkor_src_stop(GstBaseSrc *bsrc) {
  GstVelkorSrc *self = GST_VELKOR_SRC(bsrc);
  gint fd;

  GST_OBJECT_LOCK(self);
  fd = self->fd;
  self->fd = -1;
  gst_video_info_init(&self->info);
  GST_OBJECT_UNLOCK(self);
  if (fd >= 0) close(fd);
  g_clear_pointer(&self->staging, g_free);
  self->staging_size = 0;
  return TRUE;
}

static gboolean gst_velkor_src_unlock(GstBaseSrc *bsrc) {
  GstVelkorSrc *self = GST_VELKOR_SRC(bsrc);

  GST_OBJECT_LOCK(self);
  self->flushing = TRUE;
  if (self->clock_id != NULL) gst_clock_id_unschedule(self->clock_id);
  GST_OBJECT_UNLOCK(self);
  return TRUE;
}

static gboolean gst_velkor_src_unlock_stop(GstBaseSrc *bsrc) {
  GstVelkorSrc *self = GST_VELKOR_SRC(bsrc);

  GST_OBJECT_LOCK(self);
  self->flushing = FALSE;
  GST_OBJECT_UNLOCK(self);
  return TRUE;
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

static GstClockTime frame_time(const GstVelkorSrc *self, guint64 n) {
  return gst_util_uint64_scale(n, (guint64)self->info.fps_d * GST_SECOND,
                               (guint64)self->info.fps_n);
}

/* Waits until the frame that starts at pts is complete on the pipeline clock. */
static GstFlowReturn wait_for_frame(GstVelkorSrc *self, GstClockTime end) {
  GstClock *clock;
  GstClockTime base_time;
  GstClockReturn ret;

  GST_OBJECT_LOCK(self);
  clock = GST_ELEMENT_CLOCK(self);
  if (clock == NULL) {
    GST_OBJECT_UNLOCK(self);
    return GST_FLOW_OK;
  }
  if (self->flushing) {
    GST_OBJECT_UNLOCK(self);
    return GST_FLOW_FLUSHING;
  }
  base_time = GST_ELEMENT_CAST(self)->base_time;
  self->clock_id = gst_clock_new_single_shot_id(clock, base_time + end);
  GST_OBJECT_UNLOCK(self);

  ret = gst_clock_id_wait(self->clock_id, NULL);

  GST_OBJECT_LOCK(self);
  gst_clock_id_unref(self->clock_id);
  self->clock_id = NULL;
  GST_OBJECT_UNLOCK(self);
  return ret == GST_CLOCK_UNSCHEDULED ? GST_FLOW_FLUSHING : GST_FLOW_OK;
}

/* Failed reads in a row after which the capture path counts as lost rather
 * than hiccuping: 0.4 s at 25 frames a second. */
#define MAX_FAILURES_IN_ROW 10

/* Reads the next frame into dest, staging_size bytes.  A failed read costs
 * its frame slot (EINTR reads the same slot again), so the frames that
 * follow keep their times; after MAX_FAILURES_IN_ROW the stream ends: EOS
 * first, so that muxers downstream close their files, then the ERROR. */
static GstFlowReturn capture(GstVelkorSrc *self, guint8 *dest, GstClockTime *pts,
                             GstClockTime *next) {
  const gboolean live = gst_base_src_is_live(GST_BASE_SRC(self));

  for (;;) {
    ssize_t got;
    int err;

    if (live) {
      GstFlowReturn ret;

      if (!GST_CLOCK_TIME_IS_VALID(self->live_base)) {
        GstClock *clock = gst_element_get_clock(GST_ELEMENT(self));
        self->live_base = 0;
        if (clock != NULL) {
          GstClockTime now = gst_clock_get_time(clock);
          GstClockTime base_time = gst_element_get_base_time(GST_ELEMENT(self));
          self->live_base = now > base_time ? now - base_time : 0;
          gst_object_unref(clock);
        }
      }
      *pts = self->live_base + frame_time(self, self->frames);
      *next = self->live_base + frame_time(self, self->frames + 1);
      ret = wait_for_frame(self, *next);
      if (ret != GST_FLOW_OK) return ret;
    } else {
      *pts = frame_time(self, self->frames);
      *next = frame_time(self, self->frames + 1);
    }

    do {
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
    } while (err == EINTR);
    self->frames++;
  }
}

static GstFlowReturn gst_velkor_src_fill(GstPushSrc *psrc, GstBuffer *buffer) {
  GstVelkorSrc *self = GST_VELKOR_SRC(psrc);
  GstVideoFrame frame;
  GstClockTime pts, next;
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
  ret = capture(self, direct ? GST_VIDEO_FRAME_PLANE_DATA(&frame, 0) : self->staging, &pts, &next);
  if (ret == GST_FLOW_OK && !direct) gst_velkor_capture_copy_frame(self->staging, &frame);
  gst_video_frame_unmap(&frame);
  if (ret != GST_FLOW_OK) return ret;

  GST_BUFFER_PTS(buffer) = pts;
  GST_BUFFER_DTS(buffer) = GST_CLOCK_TIME_NONE;
  GST_BUFFER_DURATION(buffer) = next - pts;
  GST_BUFFER_OFFSET(buffer) = self->frames;
  GST_BUFFER_OFFSET_END(buffer) = self->frames + 1;
  self->frames++;
  {
    /* The overlay and mask elements downstream know the driver's frames by it. */
    gint channel;

    GST_OBJECT_LOCK(self);
    channel = self->channel;
    GST_OBJECT_UNLOCK(self);
    gst_velkor_capture_meta_add(buffer, channel, GST_VIDEO_INFO_WIDTH(&self->info),
                                GST_VIDEO_INFO_HEIGHT(&self->info));
  }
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

  g_object_class_install_property(gobject_class, PROP_CHANNEL, gst_velkor_channel_param_spec());
  g_object_class_install_property(
      gobject_class, PROP_RESOLUTION,
      g_param_spec_string("resolution", "Resolution",
                          "Frame size as WIDTHxHEIGHT or a resolution name such as 1080p.",
                          DEFAULT_RESOLUTION,
                          G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY));
  g_object_class_install_property(
      gobject_class, PROP_FRAMERATE,
      gst_param_spec_fraction(
          "framerate", "Frame rate", "Frame rate when downstream asks for none.", 1, 1, G_MAXINT, 1,
          DEFAULT_FPS_N, DEFAULT_FPS_D,
          G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY));
  g_object_class_install_property(
      gobject_class, PROP_IS_LIVE,
      g_param_spec_boolean("is-live", "Is live",
                           "Deliver each frame when its frame period has passed.", DEFAULT_IS_LIVE,
                           G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY));

  gst_element_class_add_static_pad_template(element_class, &src_template);
  gst_element_class_set_static_metadata(
      element_class, "Velkor camera source", "Source/Video",
      "Captures the camera's channel with its overlays and privacy masks", "velkor developers");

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
  gst_video_info_init(&self->info);
  gst_base_src_set_format(GST_BASE_SRC(self), GST_FORMAT_TIME);
  gst_base_src_set_live(GST_BASE_SRC(self), DEFAULT_IS_LIVE);
}
