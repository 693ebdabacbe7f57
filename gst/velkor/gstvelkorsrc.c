/**
 * SECTION:element-velkorsrc
 * @title: velkorsrc
 *
 * The camera's capture channel as raw video.  Each frame is what the camera
 * driver shows on the channel: the moving picture with the text bands, image
 * overlays and privacy masks that other elements (velkoroverlay,
 * velkorprivacymask) set in the driver laid on it.
 *
 * Caps come from the library: gst_velkor_lib_get_default_caps() for the
 * channel's "video/x-raw-yuv" stream, which the library names in the media
 * type of GStreamer 0.10 (GStreamer prints a warning when such caps are made,
 * so the answer is asked once per channel and process).  The source offers it
 * as GStreamer 1.x "video/x-raw": the library's format (UYVY) first, then the
 * other YUV layouts of the driver's capture path (YUY2, I420, NV12), all in
 * ITU-R BT.601 studio range, then RGB and GRAY8 for the "video/x-raw-rgb" and
 * "video/x-raw-gray" streams, which share the node and its size.  The size is
 * the stream's current one (read from the driver's #GstVelkorStreamConfig, as
 * the library reads it), or that of #GstVelkorSrc:resolution, a
 * "WIDTHxHEIGHT" or a name that gst_velkor_lib_resolution_to_width_height()
 * knows.  The library leaves the frame rate open; the source fixates it to
 * #GstVelkorSrc:framerate unless downstream asks for another.  Setting the
 * caps makes their size the stream's.
 *
 * Buffers carry PTS n * frame duration from the start of the stream and a
 * duration of one frame; as a live source (the default) the source delivers
 * each frame when its frame period has passed on the pipeline clock, and
 * reports one frame period of latency.
 *
 * ## Example launch line
 * |[
 * LD_PRELOAD=libvelkor-camsim.so gst-launch-1.0 velkorsrc num-buffers=50 \
 *     resolution=640x480 ! video/x-raw,format=I420 ! videoconvert ! autovideosink
 * ]|
 */
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>
#include <sys/ioctl.h>

#include <gst/base/gstpushsrc.h>
#include <gst/video/video.h>
#include <gst/velkorlib/gstvelkorlib.h>
/* The simulated driver's capture request, the stand-in of the camera's
 * capture path. */
#include <camsim/camsim.h>

#include "gstvelkorelements.h"

GST_DEBUG_CATEGORY_STATIC(gst_velkor_src_debug);
#define GST_CAT_DEFAULT gst_velkor_src_debug

#define GST_TYPE_VELKOR_SRC (gst_velkor_src_get_type())
G_DECLARE_FINAL_TYPE(GstVelkorSrc, gst_velkor_src, GST, VELKOR_SRC, GstPushSrc)

#define DEFAULT_CHANNEL 1
#define DEFAULT_RESOLUTION NULL
#define DEFAULT_FPS_N 25
#define DEFAULT_FPS_D 1
#define DEFAULT_IS_LIVE TRUE
#define MAX_CHANNEL 8
#define MAX_SIDE 8192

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

  /* streaming state */
  gint fd;
  GstVideoInfo info;
  guint8 *staging; /* one frame in the capture path's layout */
  gsize staging_size;
  guint64 frames;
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

static const struct {
  GstVideoFormat format;
  guint32 code;
} capture_formats[] = {
    {GST_VIDEO_FORMAT_UYVY, CAMSIM_FORMAT_UYVY}, {GST_VIDEO_FORMAT_YUY2, CAMSIM_FORMAT_YUY2},
    {GST_VIDEO_FORMAT_I420, CAMSIM_FORMAT_I420}, {GST_VIDEO_FORMAT_NV12, CAMSIM_FORMAT_NV12},
    {GST_VIDEO_FORMAT_RGB, CAMSIM_FORMAT_RGB3},  {GST_VIDEO_FORMAT_GRAY8, CAMSIM_FORMAT_GREY},
};

static guint32 capture_code(GstVideoFormat format) {
  for (guint i = 0; i < G_N_ELEMENTS(capture_formats); i++)
    if (capture_formats[i].format == format) return capture_formats[i].code;
  return 0;
}

/* Size of the resolution property: "WIDTHxHEIGHT", or a name the camera's
 * resolution table knows.  FALSE when it gives no size. */
static gboolean resolution_size(const gchar *resolution, gint *width, gint *height) {
  gint w = 0, h = 0;
  gchar tail;

  if (sscanf(resolution, "%dx%d%c", &w, &h, &tail) == 2) {
    *width = w;
    *height = h;
  } else if (!gst_velkor_lib_resolution_to_width_height("video/x-raw-yuv", NULL, resolution, 0, 2,
                                                        NULL, NULL, width, height, 0)) {
    return FALSE;
  }
  return *width >= 1 && *height >= 1 && *width <= MAX_SIDE && *height <= MAX_SIDE;
}

/* The library's default caps of the channel's raw YUV stream, translated to
 * 1.x structures without a size.  Asked once per channel and process: GStreamer
 * warns each time a structure of a 0.10 media type is made, and the answer
 * does not change but for the size, which is read from the driver each time. */
static GstCaps *translated_caps(gint channel) {
  static GstCaps *cache[MAX_CHANNEL + 1];
  G_LOCK_DEFINE_STATIC(cache);
  GstCaps *result;

  G_LOCK(cache);
  if (cache[channel] == NULL) {
    GstCaps *library = gst_velkor_lib_get_default_caps("video/x-raw-yuv", channel);
    const GstStructure *s = library ? gst_caps_get_structure(library, 0) : NULL;
    if (s != NULL) {
      const gchar *format = gst_structure_get_string(s, "format");
      gint fps_n = 0, fps_d = 1;
      GstCaps *caps = gst_caps_new_empty();
      GstStructure *base =
          gst_structure_new("video/x-raw", "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, NULL);

      /* The library answers the highest rate, G_MAXINT32/1: the rate is open. */
      if (!gst_structure_get_fraction(s, "framerate", &fps_n, &fps_d) || fps_n <= 0)
        fps_n = G_MAXINT, fps_d = 1;
      gst_structure_set(base, "framerate", GST_TYPE_FRACTION_RANGE, 1, 1, fps_n, fps_d, NULL);
      if (format != NULL && gst_video_format_from_string(format) != GST_VIDEO_FORMAT_UNKNOWN) {
        gst_structure_set(base, "colorimetry", G_TYPE_STRING, "bt601", NULL);
        gst_caps_append_structure(caps, gst_structure_copy(base));
        gst_structure_set(gst_caps_get_structure(caps, 0), "format", G_TYPE_STRING, format, NULL);
      }
      for (guint i = 0; i < G_N_ELEMENTS(yuv_layouts); i++) {
        GstStructure *t = gst_structure_copy(base);
        gst_structure_set(t, "format", G_TYPE_STRING, yuv_layouts[i], "colorimetry", G_TYPE_STRING,
                          "bt601", NULL);
        gst_caps_append_structure(caps, t);
      }
      for (guint i = 0; i < G_N_ELEMENTS(other_families); i++) {
        GstStructure *t = gst_structure_copy(base);
        gst_structure_remove_field(t, "colorimetry");
        gst_structure_set(t, "format", G_TYPE_STRING, other_families[i], NULL);
        gst_caps_append_structure(caps, t);
      }
      gst_structure_free(base);
      cache[channel] = caps;
    }
    if (library != NULL) gst_caps_unref(library);
  }
  result = cache[channel] ? gst_caps_ref(cache[channel]) : NULL;
  G_UNLOCK(cache);
  return result;
}

/* The stream's current size, as the driver's stream configuration gives it. */
static gboolean stream_size(gint channel, gint *width, gint *height) {
  GstVelkorStreamConfig config;
  gint fd = gst_velkor_lib_open_device("video/x-raw-yuv", channel);
  gboolean ok;

  if (fd < 0) return FALSE;
  ok = ioctl(fd, CAMSIM_REQ_STREAM_CONFIG, &config) == 0;
  close(fd);
  *width = config.width;
  *height = config.height;
  return ok;
}

static GstCaps *gst_velkor_src_get_caps(GstBaseSrc *bsrc, GstCaps *filter) {
  GstVelkorSrc *self = GST_VELKOR_SRC(bsrc);
  GstCaps *library, *caps;
  gint channel, width = 0, height = 0;
  gchar *resolution;
  gboolean sized;

  GST_OBJECT_LOCK(self);
  channel = self->channel;
  resolution = g_strdup(self->resolution);
  GST_OBJECT_UNLOCK(self);

  if (resolution != NULL && *resolution != '\0') {
    sized = resolution_size(resolution, &width, &height);
    if (!sized) GST_WARNING_OBJECT(self, "resolution '%s' gives no frame size", resolution);
  } else {
    sized = stream_size(channel, &width, &height) && width >= 1 && height >= 1 &&
            width <= MAX_SIDE && height <= MAX_SIDE;
  }
  g_free(resolution);
  library = translated_caps(channel);
  if (!sized || library == NULL) {
    if (library != NULL) gst_caps_unref(library);
    return gst_caps_new_empty();
  }
  caps = gst_caps_copy(library);
  gst_caps_unref(library);
  gst_caps_set_simple(caps, "width", G_TYPE_INT, width, "height", G_TYPE_INT, height, NULL);
  GST_DEBUG_OBJECT(self, "channel %d offers %" GST_PTR_FORMAT, channel, caps);

  if (filter != NULL) {
    GstCaps *t = gst_caps_intersect_full(filter, caps, GST_CAPS_INTERSECT_FIRST);
    gst_caps_unref(caps);
    caps = t;
  }
  return caps;
}

static GstCaps *gst_velkor_src_fixate(GstBaseSrc *bsrc, GstCaps *caps) {
  GstVelkorSrc *self = GST_VELKOR_SRC(bsrc);
  GstStructure *s;
  gint fps_n, fps_d;

  GST_OBJECT_LOCK(self);
  fps_n = self->fps_n;
  fps_d = self->fps_d;
  GST_OBJECT_UNLOCK(self);

  caps = gst_caps_make_writable(caps);
  caps = gst_caps_truncate(caps);
  s = gst_caps_get_structure(caps, 0);
  gst_structure_fixate_field_nearest_fraction(s, "framerate", fps_n, fps_d);
  return GST_BASE_SRC_CLASS(gst_velkor_src_parent_class)->fixate(bsrc, caps);
}

static gboolean gst_velkor_src_set_caps(GstBaseSrc *bsrc, GstCaps *caps) {
  GstVelkorSrc *self = GST_VELKOR_SRC(bsrc);
  CamsimCaptureFormat format;
  GstVideoInfo info;

  if (!gst_video_info_from_caps(&info, caps) || info.fps_n <= 0 || info.fps_d <= 0) {
    GST_ERROR_OBJECT(self, "cannot capture %" GST_PTR_FORMAT, caps);
    return FALSE;
  }
  format.format = capture_code(GST_VIDEO_INFO_FORMAT(&info));
  format.width = GST_VIDEO_INFO_WIDTH(&info);
  format.height = GST_VIDEO_INFO_HEIGHT(&info);
  if (format.format == 0 || ioctl(self->fd, CAMSIM_REQ_CAPTURE_FORMAT, &format) != 0) {
    GST_ELEMENT_ERROR(self, RESOURCE, SETTINGS,
                      ("The camera cannot capture %s frames of %dx%d.", GST_VIDEO_INFO_NAME(&info),
                       format.width, format.height),
                      ("capture format request: %s", g_strerror(errno)));
    return FALSE;
  }

  GST_OBJECT_LOCK(self);
  self->info = info;
  GST_OBJECT_UNLOCK(self);
  /* The capture path packs its rows; GStreamer's frames pad them to 4 bytes. */
  {
    const gsize w = (gsize)format.width, h = (gsize)format.height;
    const gsize cw = (w + 1) / 2, ch = (h + 1) / 2;
    switch (GST_VIDEO_INFO_FORMAT(&info)) {
      case GST_VIDEO_FORMAT_UYVY:
      case GST_VIDEO_FORMAT_YUY2:
        self->staging_size = cw * 4 * h;
        break;
      case GST_VIDEO_FORMAT_I420:
      case GST_VIDEO_FORMAT_NV12:
        self->staging_size = w * h + 2 * cw * ch;
        break;
      case GST_VIDEO_FORMAT_RGB:
        self->staging_size = w * h * 3;
        break;
      default:
        self->staging_size = w * h;
        break;
    }
  }
  g_free(self->staging);
  self->staging = g_malloc(self->staging_size);
  gst_base_src_set_blocksize(bsrc, (guint)GST_VIDEO_INFO_SIZE(&info));
  GST_INFO_OBJECT(self, "capturing %" GST_PTR_FORMAT, caps);
  return TRUE;
}

static gboolean gst_velkor_src_start(GstBaseSrc *bsrc) {
  GstVelkorSrc *self = GST_VELKOR_SRC(bsrc);
  gint channel;

  GST_OBJECT_LOCK(self);
  channel = self->channel;
  self->flushing = FALSE;
  GST_OBJECT_UNLOCK(self);

  self->fd = gst_velkor_lib_open_device("video/x-raw-yuv", channel);
  if (self->fd < 0) {
    GST_ELEMENT_ERROR(self, RESOURCE, OPEN_READ,
                      ("Could not open the capture device of channel %d.", channel),
                      ("gst_velkor_lib_open_device: %s", g_strerror(errno)));
    return FALSE;
  }
  self->frames = 0;
  self->live_base = GST_CLOCK_TIME_NONE;
  return TRUE;
}

static gboolean gst_velkor_src_stop(GstBaseSrc *bsrc) {
  GstVelkorSrc *self = GST_VELKOR_SRC(bsrc);

  if (self->fd >= 0) close(self->fd);
  self->fd = -1;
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

/* Copies the capture path's packed planes into the frame's padded ones. */
static void copy_planes(const GstVelkorSrc *self, GstVideoFrame *frame) {
  const guint8 *src = self->staging;

  /* Plane p holds component p first in every format the source offers. */
  for (guint p = 0; p < GST_VIDEO_FRAME_N_PLANES(frame); p++) {
    const gint rows = GST_VIDEO_FRAME_COMP_HEIGHT(frame, p);
    gint row_bytes = GST_VIDEO_FRAME_COMP_WIDTH(frame, p) * GST_VIDEO_FRAME_COMP_PSTRIDE(frame, p);
    guint8 *dst = GST_VIDEO_FRAME_PLANE_DATA(frame, p);
    const gint stride = GST_VIDEO_FRAME_PLANE_STRIDE(frame, p);

    /* Packed 4:2:2 stores two pixels in four bytes, odd widths rounded up. */
    if (GST_VIDEO_FRAME_FORMAT(frame) == GST_VIDEO_FORMAT_UYVY ||
        GST_VIDEO_FRAME_FORMAT(frame) == GST_VIDEO_FORMAT_YUY2)
      row_bytes = (GST_VIDEO_FRAME_WIDTH(frame) + 1) / 2 * 4;
    for (gint y = 0; y < rows; y++) {
      memcpy(dst + (gsize)y * stride, src, (gsize)row_bytes);
      src += row_bytes;
    }
  }
}

static GstFlowReturn gst_velkor_src_fill(GstPushSrc *psrc, GstBuffer *buffer) {
  GstVelkorSrc *self = GST_VELKOR_SRC(psrc);
  GstVideoFrame frame;
  GstClockTime pts, next;
  ssize_t got;

  if (self->staging == NULL) return GST_FLOW_NOT_NEGOTIATED;

  if (gst_base_src_is_live(GST_BASE_SRC(psrc))) {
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
    pts = self->live_base + frame_time(self, self->frames);
    next = self->live_base + frame_time(self, self->frames + 1);
    GstFlowReturn ret = wait_for_frame(self, next);
    if (ret != GST_FLOW_OK) return ret;
  } else {
    pts = frame_time(self, self->frames);
    next = frame_time(self, self->frames + 1);
  }

  got = read(self->fd, self->staging, self->staging_size);
  if (got != (ssize_t)self->staging_size) {
    GST_ELEMENT_ERROR(self, RESOURCE, READ, ("Could not capture a frame."),
                      ("read: %s", got < 0 ? g_strerror(errno) : "short frame"));
    return GST_FLOW_ERROR;
  }
  if (!gst_video_frame_map(&frame, &self->info, buffer, GST_MAP_WRITE)) {
    GST_ELEMENT_ERROR(self, RESOURCE, WRITE, ("Could not map the frame."), (NULL));
    return GST_FLOW_ERROR;
  }
  copy_planes(self, &frame);
  gst_video_frame_unmap(&frame);

  GST_BUFFER_PTS(buffer) = pts;
  GST_BUFFER_DTS(buffer) = GST_CLOCK_TIME_NONE;
  GST_BUFFER_DURATION(buffer) = next - pts;
  GST_BUFFER_OFFSET(buffer) = self->frames;
  GST_BUFFER_OFFSET_END(buffer) = self->frames + 1;
  self->frames++;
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

  g_object_class_install_property(
      gobject_class, PROP_CHANNEL,
      g_param_spec_int("channel", "Channel",
                       "Capture channel in the library's numbering: 0 the node of all "
                       "channels, 1 to the camera's channel count the channels themselves",
                       0, MAX_CHANNEL, DEFAULT_CHANNEL,
                       G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY));
  g_object_class_install_property(
      gobject_class, PROP_RESOLUTION,
      g_param_spec_string("resolution", "Resolution",
                          "Frame size: \"WIDTHxHEIGHT\" or a name of the camera's resolution "
                          "table; empty for the stream's configured size",
                          DEFAULT_RESOLUTION,
                          G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY));
  g_object_class_install_property(
      gobject_class, PROP_FRAMERATE,
      gst_param_spec_fraction(
          "framerate", "Frame rate", "Frame rate when downstream asks for none", 1, 1, G_MAXINT, 1,
          DEFAULT_FPS_N, DEFAULT_FPS_D,
          G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY));
  g_object_class_install_property(
      gobject_class, PROP_IS_LIVE,
      g_param_spec_boolean(
          "is-live", "Is live", "Deliver each frame in real time, when its frame period has passed",
          DEFAULT_IS_LIVE, G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY));

  gst_element_class_add_static_pad_template(element_class, &src_template);
  gst_element_class_set_static_metadata(
      element_class, "Velkor camera source", "Source/Video",
      "Captures the camera's channel with its overlays and privacy masks", "velkor developers");

  basesrc_class->get_caps = gst_velkor_src_get_caps;
  basesrc_class->fixate = gst_velkor_src_fixate;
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
  self->channel = DEFAULT_CHANNEL;
  self->resolution = NULL;
  self->fps_n = DEFAULT_FPS_N;
  self->fps_d = DEFAULT_FPS_D;
  self->fd = -1;
  gst_video_info_init(&self->info);
  gst_base_src_set_format(GST_BASE_SRC(self), GST_FORMAT_TIME);
  gst_base_src_set_live(GST_BASE_SRC(self), DEFAULT_IS_LIVE);
}
