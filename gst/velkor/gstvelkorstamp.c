/**
 * SECTION:element-velkorstamp
 * @title: velkorstamp
 *
 * Puts the user data of a capture channel (camera identity, frame time,
 * trigger data) into the frames of another encoder, one item set per frame
 * as libgstvelkorlib builds it:
 *
 * - H.264 (`stream-format` byte-stream, avc or avc3, `alignment=au`): one SEI
 *   NAL unit with a user_data_unregistered message (ITU-T H.264 D.1.6), put in
 *   front of the access unit's first slice, with a start code or, in avc and
 *   avc3, the stream's NAL length prefix.  With #GstVelkorStamp:full off it
 *   carries the trigger data only, and a frame gets no SEI while there is none.
 * - MPEG-4 Visual: user data start codes (00 00 01 B2) with the items, behind
 *   the configuration headers or the group of VOP header that precede a VOP.
 *   ISO/IEC 14496-2 admits user data only there, so frames that are a bare
 *   VOP (the P-VOPs of most encoders) stay as they are; with full off nothing
 *   is added.
 * - JPEG: comment (COM) segments behind the SOI and the JFIF segment; the
 *   library writes the whole set whatever #GstVelkorStamp:full says.
 *
 * The frame time is the buffer's "timestamp/x-unix" reference timestamp when
 * it has one, else the real time of the stream's first buffer advanced by the
 * PTS.
 *
 * ## Example launch line
 * |[
 * gst-launch-1.0 videotestsrc num-buffers=60 ! x264enc ! velkorstamp \
 *     trigger-data="door 1" ! h264parse ! mp4mux ! filesink location=out.mp4
 * ]|
 */
#include <string.h>

#include <gst/base/gstbasetransform.h>
/* GStreamer labels the codec parsers unstable; the calls used here are unchanged since they
 * appeared. */
#define GST_USE_UNSTABLE_API
#include <gst/codecparsers/gsth264parser.h>
#include <gst/codecparsers/gstjpegparser.h>
#include <gst/codecparsers/gstmpeg4parser.h>

#include "gstvelkorelements.h"
#include "gstvelkoruserdata.h"

GST_DEBUG_CATEGORY_STATIC(gst_velkor_stamp_debug);
#define GST_CAT_DEFAULT gst_velkor_stamp_debug

#define DEFAULT_FULL TRUE

/* Room for the largest item set: an H.264 SEI around 285 payload bytes,
 * emulation prevention included, a 294-byte MPEG-4 or 289-byte JPEG set. */
#define ITEMS_SPACE 512

enum { PROP_FULL = GST_VELKOR_USER_DATA_PROP_LAST };

typedef enum {
  STAMP_NONE,
  STAMP_H264_BYTE_STREAM,
  STAMP_H264_AVC,
  STAMP_MPEG4,
  STAMP_JPEG
} GstVelkorStampFormat;

#define GST_TYPE_VELKOR_STAMP (gst_velkor_stamp_get_type())
G_DECLARE_FINAL_TYPE(GstVelkorStamp, gst_velkor_stamp, GST, VELKOR_STAMP, GstBaseTransform)

struct _GstVelkorStamp {
  GstBaseTransform parent;

  /* Properties, under the object lock. */
  gint channel;
  gboolean full;

  /* Streaming thread only. */
  GstVelkorStampFormat format;
  guint nal_length_size;
  GstH264NalParser *h264;
  GstVelkorFrameClock clock;
};

G_DEFINE_TYPE(GstVelkorStamp, gst_velkor_stamp, GST_TYPE_BASE_TRANSFORM);
GST_ELEMENT_REGISTER_DEFINE(velkorstamp, "velkorstamp", GST_RANK_NONE, GST_TYPE_VELKOR_STAMP);

#define STAMP_CAPS                                                      \
  "video/x-h264, stream-format = (string) { byte-stream, avc, avc3 }, " \
  "alignment = (string) au; "                                           \
  "video/mpeg, mpegversion = (int) 4, systemstream = (boolean) false; " \
  "image/jpeg"

static GstStaticPadTemplate sink_template =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS(STAMP_CAPS));
static GstStaticPadTemplate src_template =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS(STAMP_CAPS));

static gboolean gst_velkor_stamp_start(GstBaseTransform *trans) {
  GstVelkorStamp *self = GST_VELKOR_STAMP(trans);

  self->h264 = gst_h264_nal_parser_new();
  self->format = STAMP_NONE;
  gst_velkor_frame_clock_reset(&self->clock);
  return TRUE;
}

static gboolean gst_velkor_stamp_stop(GstBaseTransform *trans) {
  GstVelkorStamp *self = GST_VELKOR_STAMP(trans);

  g_clear_pointer(&self->h264, gst_h264_nal_parser_free);
  return TRUE;
}

static gboolean gst_velkor_stamp_sink_event(GstBaseTransform *trans, GstEvent *event) {
  if (GST_EVENT_TYPE(event) == GST_EVENT_FLUSH_STOP)
    gst_velkor_frame_clock_reset(&GST_VELKOR_STAMP(trans)->clock);
  return GST_BASE_TRANSFORM_CLASS(gst_velkor_stamp_parent_class)->sink_event(trans, event);
}

static gboolean gst_velkor_stamp_set_caps(GstBaseTransform *trans, GstCaps *incaps,
                                          GstCaps *outcaps) {
  GstVelkorStamp *self = GST_VELKOR_STAMP(trans);
  GstStructure *s = gst_caps_get_structure(incaps, 0);
  const gchar *format;

  if (gst_structure_has_name(s, "image/jpeg")) {
    self->format = STAMP_JPEG;
  } else if (gst_structure_has_name(s, "video/mpeg")) {
    self->format = STAMP_MPEG4;
  } else if ((format = gst_structure_get_string(s, "stream-format")) != NULL &&
             g_str_has_prefix(format, "avc")) {
    /* ISO/IEC 14496-15 5.2.4.1: lengthSizeMinusOne in the record's fifth byte. */
    const GValue *value = gst_structure_get_value(s, "codec_data");
    GstBuffer *record = value != NULL ? gst_value_get_buffer(value) : NULL;
    guint8 byte4;
    if (record == NULL || gst_buffer_extract(record, 4, &byte4, 1) != 1) {
      GST_ELEMENT_ERROR(self, STREAM, FORMAT, (NULL), ("%s stream without codec_data", format));
      return FALSE;
    }
    self->format = STAMP_H264_AVC;
    self->nal_length_size = (byte4 & 3) + 1;
    if (self->nal_length_size == 3) {
      GST_ELEMENT_ERROR(self, STREAM, FORMAT, (NULL), ("NAL length size 3 is not allowed"));
      return FALSE;
    }
  } else {
    self->format = STAMP_H264_BYTE_STREAM;
  }
  GST_DEBUG_OBJECT(self, "stamping %" GST_PTR_FORMAT, incaps);
  return TRUE;
}

/* Where the SEI goes: in front of the access unit's first slice. */
static gssize gst_velkor_stamp_h264_offset(GstVelkorStamp *self, const guint8 *data, gsize size) {
  guint offset = 0;

  for (;;) {
    GstH264NalUnit nalu;
    GstH264ParserResult res;

    if (self->format == STAMP_H264_AVC)
      res = gst_h264_parser_identify_nalu_avc(self->h264, data, offset, size, self->nal_length_size,
                                              &nalu);
    else
      res = gst_h264_parser_identify_nalu(self->h264, data, offset, size, &nalu);
    if (res != GST_H264_PARSER_OK && res != GST_H264_PARSER_NO_NAL_END) return -1;
    if (nalu.type >= GST_H264_NAL_SLICE && nalu.type <= GST_H264_NAL_SLICE_IDR) {
      gsize at = nalu.sc_offset;
      /* The zero_byte of a four-byte start code belongs to the slice. */
      if (self->format != STAMP_H264_AVC && at > 0 && data[at - 1] == 0) at--;
      return at;
    }
    if (res == GST_H264_PARSER_NO_NAL_END) return -1;
    offset = nalu.offset + nalu.size;
  }
}

/* Where the user data goes: in front of the first VOP, when a configuration
 * or group of VOP header comes before it (user_data() of ISO/IEC 14496-2
 * 6.2.2 to 6.2.4). */
static gssize gst_velkor_stamp_mpeg4_offset(const guint8 *data, gsize size) {
  gboolean header = FALSE;
  guint offset = 0;
  GstMpeg4Packet packet;
  GstMpeg4ParseResult res;

  while ((res = gst_mpeg4_parse(&packet, FALSE, NULL, data, offset, size)) == GST_MPEG4_PARSER_OK ||
         res == GST_MPEG4_PARSER_NO_PACKET_END) {
    GstMpeg4StartCode code = packet.type;
    if (code == GST_MPEG4_VIDEO_OBJ_PLANE) return header ? (gssize)packet.offset - 3 : -1;
    if (code == GST_MPEG4_VISUAL_OBJ_SEQ_START || code == GST_MPEG4_VISUAL_OBJ ||
        code == GST_MPEG4_GROUP_OF_VOP ||
        (code >= GST_MPEG4_VIDEO_LAYER_FIRST && code <= GST_MPEG4_VIDEO_LAYER_LAST))
      header = TRUE;
    offset = packet.offset + 1;
  }
  return -1;
}

/* Where the comment segments go: behind the SOI and the APP0 segments. */
static gssize gst_velkor_stamp_jpeg_offset(const guint8 *data, gsize size) {
  GstJpegSegment seg;
  guint offset = 0;

  if (!gst_jpeg_parse(&seg, data, size, 0) || seg.marker != GST_JPEG_MARKER_SOI || seg.offset != 2)
    return -1;
  offset = seg.offset;
  while (gst_jpeg_parse(&seg, data, size, offset) && seg.offset == offset + 2 &&
         seg.marker == GST_JPEG_MARKER_APP_MIN && seg.size >= 2)
    offset = seg.offset + seg.size;
  return offset;
}

/* Inserts the bytes at the offset, sharing the buffer's memory around them. */
static void gst_velkor_stamp_insert(GstBuffer *buffer, gsize offset, const guint8 *bytes,
                                    gsize length) {
  GstBuffer *tail = gst_buffer_copy_region(buffer, GST_BUFFER_COPY_MEMORY, offset, -1);
  guint8 *copy = g_memdup2(bytes, length);

  gst_buffer_resize(buffer, 0, offset);
  gst_buffer_append_memory(buffer,
                           gst_memory_new_wrapped(0, copy, length, 0, length, copy, g_free));
  for (guint i = 0; i < gst_buffer_n_memory(tail); i++)
    gst_buffer_append_memory(buffer, gst_buffer_get_memory(tail, i));
  gst_buffer_unref(tail);
}

static GstFlowReturn gst_velkor_stamp_transform_ip(GstBaseTransform *trans, GstBuffer *buffer) {
  GstVelkorStamp *self = GST_VELKOR_STAMP(trans);
  guint8 items[ITEMS_SPACE];
  GstVelkorTimeVal tv;
  GstMapInfo map;
  gssize offset = -1;
  gint container = GST_VELKOR_CONTAINER_JPEG;
  gint channel, full;
  guint length;

  GST_OBJECT_LOCK(self);
  channel = self->channel;
  full = self->full;
  GST_OBJECT_UNLOCK(self);

  if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) {
    GST_ELEMENT_ERROR(self, STREAM, FAILED, (NULL), ("could not map the frame"));
    return GST_FLOW_ERROR;
  }
  switch (self->format) {
    case STAMP_H264_BYTE_STREAM:
    case STAMP_H264_AVC:
      container = GST_VELKOR_CONTAINER_H264;
      offset = gst_velkor_stamp_h264_offset(self, map.data, map.size);
      break;
    case STAMP_MPEG4:
      container = GST_VELKOR_CONTAINER_MPEG4;
      offset = gst_velkor_stamp_mpeg4_offset(map.data, map.size);
      break;
    case STAMP_JPEG:
      offset = gst_velkor_stamp_jpeg_offset(map.data, map.size);
      if (offset < 0) GST_WARNING_OBJECT(self, "frame without SOI, left as it is");
      break;
    case STAMP_NONE:
      break;
  }
  gst_buffer_unmap(buffer, &map);
  if (offset < 0) {
    GST_LOG_OBJECT(self, "no place for user data in %" GST_PTR_FORMAT, buffer);
    return GST_FLOW_OK;
  }

  gst_velkor_frame_clock_time(&self->clock, buffer, &tv);
  length = gst_velkor_lib_insert_user_data(items, full, &tv, container, channel);
  if (length == 0) return GST_FLOW_OK;
  if (self->format == STAMP_H264_AVC) {
    /* The SEI comes with a four-byte start code; the stream wants a length. */
    guint nal_size = length - 4;
    guint skip = 4 - self->nal_length_size;
    if (self->nal_length_size < 4 && nal_size >> (8 * self->nal_length_size) != 0) {
      GST_WARNING_OBJECT(self, "SEI of %u bytes does not fit a %u-byte NAL length", nal_size,
                         self->nal_length_size);
      return GST_FLOW_OK;
    }
    for (guint i = 0; i < self->nal_length_size; i++)
      items[skip + i] = nal_size >> (8 * (self->nal_length_size - 1 - i));
    gst_velkor_stamp_insert(buffer, offset, items + skip, length - skip);
  } else {
    gst_velkor_stamp_insert(buffer, offset, items, length);
  }
  GST_LOG_OBJECT(self, "%u bytes of user data at %" G_GSSIZE_FORMAT, length, offset);
  return GST_FLOW_OK;
}

static void gst_velkor_stamp_set_property(GObject *object, guint prop_id, const GValue *value,
                                          GParamSpec *pspec) {
  GstVelkorStamp *self = GST_VELKOR_STAMP(object);

  if (gst_velkor_user_data_set_property(GST_OBJECT(self), &self->channel, prop_id, value)) return;
  switch (prop_id) {
    case PROP_FULL:
      GST_OBJECT_LOCK(self);
      self->full = g_value_get_boolean(value);
      GST_OBJECT_UNLOCK(self);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
      break;
  }
}

static void gst_velkor_stamp_get_property(GObject *object, guint prop_id, GValue *value,
                                          GParamSpec *pspec) {
  GstVelkorStamp *self = GST_VELKOR_STAMP(object);

  if (gst_velkor_user_data_get_property(GST_OBJECT(self), &self->channel, prop_id, value)) return;
  switch (prop_id) {
    case PROP_FULL:
      GST_OBJECT_LOCK(self);
      g_value_set_boolean(value, self->full);
      GST_OBJECT_UNLOCK(self);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
      break;
  }
}

static void gst_velkor_stamp_class_init(GstVelkorStampClass *klass) {
  GObjectClass *gobject_class = G_OBJECT_CLASS(klass);
  GstElementClass *element_class = GST_ELEMENT_CLASS(klass);
  GstBaseTransformClass *trans_class = GST_BASE_TRANSFORM_CLASS(klass);

  GST_DEBUG_CATEGORY_INIT(gst_velkor_stamp_debug, "velkorstamp", 0, "velkor user data stamper");

  gobject_class->set_property = gst_velkor_stamp_set_property;
  gobject_class->get_property = gst_velkor_stamp_get_property;

  gst_velkor_user_data_install_properties(gobject_class);
  g_object_class_install_property(
      gobject_class, PROP_FULL,
      g_param_spec_boolean("full", "Full item set",
                           "Stamp identity, time and trigger data; off: the trigger data only "
                           "in H.264 and nothing in MPEG-4 (JPEG frames always get all three)",
                           DEFAULT_FULL,
                           G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING));

  gst_element_class_add_static_pad_template(element_class, &sink_template);
  gst_element_class_add_static_pad_template(element_class, &src_template);
  gst_element_class_set_static_metadata(
      element_class, "Velkor user data stamper", "Filter/Video",
      "Puts the camera's user data into H.264, MPEG-4 and JPEG streams", "velkor developers");

  trans_class->start = gst_velkor_stamp_start;
  trans_class->stop = gst_velkor_stamp_stop;
  trans_class->sink_event = gst_velkor_stamp_sink_event;
  trans_class->set_caps = gst_velkor_stamp_set_caps;
  trans_class->transform_ip = gst_velkor_stamp_transform_ip;
  trans_class->passthrough_on_same_caps = FALSE;
}

static void gst_velkor_stamp_init(GstVelkorStamp *self) {
  self->channel = GST_VELKOR_USER_DATA_DEFAULT_CHANNEL;
  self->full = DEFAULT_FULL;
  gst_base_transform_set_in_place(GST_BASE_TRANSFORM(self), TRUE);
}
