/* SPDX-License-Identifier: LGPL-2.1-or-later */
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
 *   Caps that give no alignment (a typefinder's or a demuxer's, without
 *   h264parse behind it) are refused with a CORE/NEGOTIATION error.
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
#include <gst/codecparsers/gstmpeg4parser.h>

#include "gstvelkorelements.h"
#include "gstvelkorchannel.h"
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
  GstCaps *refused; /* the caps last refused with an ERROR */
  /* Frames left unstamped for their form since the last WARNING. */
  guint64 malformed;
  gint64 last_warning;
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

  if (!gst_velkor_channel_check(GST_ELEMENT(self), self->channel)) return FALSE;
  self->h264 = gst_h264_nal_parser_new();
  self->format = STAMP_NONE;
  gst_velkor_frame_clock_reset(&self->clock);
  self->malformed = 0;
  self->last_warning = 0;
  return TRUE;
}

static gboolean gst_velkor_stamp_stop(GstBaseTransform *trans) {
  GstVelkorStamp *self = GST_VELKOR_STAMP(trans);

  g_clear_pointer(&self->h264, gst_h264_nal_parser_free);
  gst_caps_replace(&self->refused, NULL);
  return TRUE;
}

static gboolean gst_velkor_stamp_sink_event(GstBaseTransform *trans, GstEvent *event) {
  if (GST_EVENT_TYPE(event) == GST_EVENT_FLUSH_STOP)
    gst_velkor_frame_clock_reset(&GST_VELKOR_STAMP(trans)->clock);
  return GST_BASE_TRANSFORM_CLASS(gst_velkor_stamp_parent_class)->sink_event(trans, event);
}

/* FALSE after an element error that names why the caps cannot be stamped. */
static gboolean take_caps(GstVelkorStamp *self, GstCaps *incaps) {
  GstStructure *s = gst_caps_get_structure(incaps, 0);
  const gchar *format;

  if (gst_structure_has_name(s, "image/jpeg")) {
    self->format = STAMP_JPEG;
  } else if (gst_structure_has_name(s, "video/mpeg")) {
    self->format = STAMP_MPEG4;
  } else if (g_strcmp0(gst_structure_get_string(s, "alignment"), "au") != 0) {
    /* The template's alignment=au intersects caps that give no alignment
     * (a typefinder's or a demuxer's, with no parser behind it), whose
     * buffers are pieces of the stream, not access units. */
    GST_ELEMENT_ERROR(self, CORE, NEGOTIATION,
                      ("The H.264 stream gives no alignment: velkorstamp takes whole access units "
                       "(alignment=au), as h264parse delivers them."),
                      ("caps %" GST_PTR_FORMAT, incaps));
    return FALSE;
  } else if ((format = gst_structure_get_string(s, "stream-format")) != NULL &&
             g_str_has_prefix(format, "avc")) {
    /* ISO/IEC 14496-15 5.2.4.1: lengthSizeMinusOne in the record's fifth byte. */
    const GValue *value = gst_structure_get_value(s, "codec_data");
    GstBuffer *record = value != NULL ? gst_value_get_buffer(value) : NULL;
    guint8 byte4;
    if (record == NULL || gst_buffer_extract(record, 4, &byte4, 1) != 1) {
      GST_ELEMENT_ERROR(self, STREAM, FORMAT,
                        ("The %s H.264 stream has no codec_data that gives the length of its NAL "
                         "units' size fields.",
                         format),
                        ("%s stream without codec_data of 5 bytes or more", format));
      return FALSE;
    }
    self->format = STAMP_H264_AVC;
    self->nal_length_size = (byte4 & 3) + 1;
    if (self->nal_length_size == 3) {
      GST_ELEMENT_ERROR(self, STREAM, FORMAT,
                        ("The %s H.264 stream's codec_data gives NAL unit size fields of 3 bytes, "
                         "which ISO/IEC 14496-15 does not allow (1, 2 or 4).",
                         format),
                        ("NAL length size 3 is not allowed"));
      return FALSE;
    }
  } else {
    self->format = STAMP_H264_BYTE_STREAM;
  }
  GST_DEBUG_OBJECT(self, "stamping %" GST_PTR_FORMAT, incaps);
  return TRUE;
}

/* The base class offers refused caps again with every buffer that follows
 * (a reconfigure each time): the ERROR that names the cause is posted once. */
static gboolean gst_velkor_stamp_set_caps(GstBaseTransform *trans, GstCaps *incaps,
                                          GstCaps *outcaps) {
  GstVelkorStamp *self = GST_VELKOR_STAMP(trans);

  if (self->refused != NULL && gst_caps_is_equal(self->refused, incaps)) return FALSE;
  if (take_caps(self, incaps)) {
    gst_caps_replace(&self->refused, NULL);
    return TRUE;
  }
  gst_caps_replace(&self->refused, incaps);
  return FALSE;
}

/* Where a frame's item set goes, and the bytes of an earlier set there
 * (the library's own items only), which the new set replaces. */
typedef struct {
  gsize cut_start, cut_end;
} GstVelkorStampPlace;

typedef enum { PLACE_FOUND, PLACE_NONE, PLACE_MALFORMED } GstVelkorStampPlaceResult;

/* The items of an H.264 SEI payload: 2-byte length, 0A, kind (identity and
 * time 11 bytes, trigger data any text), one after the other and nothing else. */
static gboolean gst_velkor_stamp_is_h264_items(const guint8 *p, gsize size) {
  if (size == 0) return FALSE;
  while (size > 0) {
    gsize length;
    if (size < 4) return FALSE;
    length = (gsize)p[0] << 8 | p[1];
    if (length < 2 || length + 2 > size || p[2] != 0x0A) return FALSE;
    if (p[3] == 3) {
      if (memchr(p + 4, 0, length - 2) != NULL) return FALSE;
    } else if (p[3] > 1 || length != 13) {
      return FALSE;
    }
    p += length + 2;
    size -= length + 2;
  }
  return TRUE;
}

/* An SEI NAL unit as the library writes it: nal_ref_idc 0, a single
 * user_data_unregistered message (ITU-T H.264 D.1.6) with sixteen AA bytes as
 * its UUID, carrying the items, and the rbsp_trailing_bits. */
static gboolean gst_velkor_stamp_is_h264_sei(const guint8 *nal, gsize size) {
  guint8 rbsp[ITEMS_SPACE];
  gsize n = 0, pos = 2, payload_size = 0;
  guint zeros = 0;

  if (size < 2 || nal[0] != 0x06 || nal[1] != 0x05 || size > sizeof rbsp) return FALSE;
  /* Emulation prevention removed (7.4.1). */
  for (gsize i = 0; i < size; i++) {
    if (zeros >= 2 && nal[i] == 0x03) {
      zeros = 0;
      continue;
    }
    zeros = nal[i] == 0 ? zeros + 1 : 0;
    rbsp[n++] = nal[i];
  }
  while (n > 0 && rbsp[n - 1] == 0) n--;
  while (pos < n && rbsp[pos] == 0xFF) payload_size += rbsp[pos++];
  if (pos >= n) return FALSE;
  payload_size += rbsp[pos++];
  if (payload_size < 16 || pos + payload_size + 1 != n || rbsp[n - 1] != 0x80) return FALSE;
  for (guint i = 0; i < 16; i++)
    if (rbsp[pos + i] != 0xAA) return FALSE;
  return gst_velkor_stamp_is_h264_items(rbsp + pos + 16, payload_size - 16);
}

/* In front of the access unit's first slice; an item set there is the run
 * of the library's SEI units right before it. */
static GstVelkorStampPlaceResult gst_velkor_stamp_h264_place(GstVelkorStamp *self,
                                                             const guint8 *data, gsize size,
                                                             GstVelkorStampPlace *place) {
  gssize run = -1;
  guint offset = 0;

  for (;;) {
    GstH264NalUnit nalu;
    GstH264ParserResult res;
    gsize at;

    if (self->format == STAMP_H264_AVC) {
      res = gst_h264_parser_identify_nalu_avc(self->h264, data, offset, size, self->nal_length_size,
                                              &nalu);
      /* A length running past the frame. */
      if (res == GST_H264_PARSER_NO_NAL_END || (res == GST_H264_PARSER_ERROR && offset < size))
        return PLACE_MALFORMED;
    } else {
      res = gst_h264_parser_identify_nalu(self->h264, data, offset, size, &nalu);
    }
    if (res != GST_H264_PARSER_OK && res != GST_H264_PARSER_NO_NAL_END) return PLACE_NONE;
    if ((gsize)nalu.offset + nalu.size > size) return PLACE_MALFORMED;
    at = nalu.sc_offset;
    /* The zero_byte of a four-byte start code belongs to the unit. */
    if (self->format != STAMP_H264_AVC && at > 0 && data[at - 1] == 0) at--;
    if (nalu.type >= GST_H264_NAL_SLICE && nalu.type <= GST_H264_NAL_SLICE_IDR) {
      place->cut_start = run >= 0 ? (gsize)run : at;
      place->cut_end = at;
      return PLACE_FOUND;
    }
    if (nalu.type == GST_H264_NAL_SEI &&
        gst_velkor_stamp_is_h264_sei(data + nalu.offset, nalu.size)) {
      if (run < 0) run = at;
    } else {
      run = -1;
    }
    if (res == GST_H264_PARSER_NO_NAL_END) return PLACE_NONE;
    offset = nalu.offset + nalu.size;
  }
}

/* Offset of the next start code prefix 00 00 01 at or after from, or size. */
static gsize gst_velkor_stamp_next_start_code(const guint8 *data, gsize from, gsize size) {
  for (gsize i = from; i + 3 <= size; i++)
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) return i;
  return size;
}

/* A user data packet of the library: 0A, kind and the item (identity 11
 * bytes, time in its 12-byte marker-protected form, trigger data any text). */
static gboolean gst_velkor_stamp_is_mpeg4_item(const guint8 *item, gsize size) {
  if (size < 2 || item[0] != 0x0A) return FALSE;
  switch (item[1]) {
    case 0:
      return size == 13;
    case 1:
      return size == 14;
    case 3:
      return TRUE;
    default:
      return FALSE;
  }
}

/* In front of the first VOP, when a configuration or group of VOP header
 * comes before it (user_data() of ISO/IEC 14496-2 6.2.2 to 6.2.4); an item
 * set there is the run of the library's user data packets right before it. */
static GstVelkorStampPlaceResult gst_velkor_stamp_mpeg4_place(const guint8 *data, gsize size,
                                                              GstVelkorStampPlace *place) {
  gboolean header = FALSE;
  gssize run = -1;
  guint offset = 0;
  GstMpeg4Packet packet;
  GstMpeg4ParseResult res;

  while ((res = gst_mpeg4_parse(&packet, FALSE, NULL, data, offset, size)) == GST_MPEG4_PARSER_OK ||
         res == GST_MPEG4_PARSER_NO_PACKET_END) {
    GstMpeg4StartCode code = packet.type;
    gsize at = packet.offset - 3;
    if (code == GST_MPEG4_VIDEO_OBJ_PLANE) {
      if (!header) return PLACE_NONE;
      place->cut_start = run >= 0 ? (gsize)run : at;
      place->cut_end = at;
      return PLACE_FOUND;
    }
    gsize item = packet.offset + 1;
    if (code == GST_MPEG4_USER_DATA && item <= size &&
        gst_velkor_stamp_is_mpeg4_item(data + item,
                                       gst_velkor_stamp_next_start_code(data, item, size) - item)) {
      if (run < 0) run = at;
    } else {
      run = -1;
    }
    if (code == GST_MPEG4_VISUAL_OBJ_SEQ_START || code == GST_MPEG4_VISUAL_OBJ ||
        code == GST_MPEG4_GROUP_OF_VOP ||
        (code >= GST_MPEG4_VIDEO_LAYER_FIRST && code <= GST_MPEG4_VIDEO_LAYER_LAST))
      header = TRUE;
    offset = packet.offset + 1;
  }
  return PLACE_NONE;
}

/* A segment's length field, 2 bytes big-endian, counts itself (ITU-T T.81
 * B.1.1.4); FALSE when it runs past the frame. */
static gboolean gst_velkor_stamp_jpeg_segment(const guint8 *data, gsize size, gsize at,
                                              guint8 *marker, gsize *end) {
  gsize length;

  if (at + 4 > size || data[at] != 0xFF) return FALSE;
  *marker = data[at + 1];
  length = (gsize)data[at + 2] << 8 | data[at + 3];
  if (length < 2 || at + 2 + length > size) return FALSE;
  *end = at + 2 + length;
  return TRUE;
}

/* Behind the SOI and the APP0 segments; an item set there is the run of the
 * library's comment segments (0A, kind, identity or time of 11 bytes, or
 * trigger data) that follows them. */
static GstVelkorStampPlaceResult gst_velkor_stamp_jpeg_place(const guint8 *data, gsize size,
                                                             GstVelkorStampPlace *place) {
  gsize offset = 2, end;
  gboolean in_run = FALSE;
  guint8 marker;

  if (size < 2 || data[0] != 0xFF || data[1] != 0xD8) return PLACE_MALFORMED;
  while (offset + 2 <= size && data[offset] == 0xFF &&
         (data[offset + 1] == 0xE0 || data[offset + 1] == 0xFE)) {
    if (!gst_velkor_stamp_jpeg_segment(data, size, offset, &marker, &end)) return PLACE_MALFORMED;
    if (marker == 0xE0) {
      if (in_run) break;
    } else if (end - offset >= 6 && data[offset + 4] == 0x0A &&
               (data[offset + 5] == 3 ||
                ((data[offset + 5] == 0 || data[offset + 5] == 1) && end - offset == 17))) {
      if (!in_run) place->cut_start = offset;
      in_run = TRUE;
    } else {
      break;
    }
    offset = end;
  }
  if (!in_run) place->cut_start = offset;
  place->cut_end = offset;
  return PLACE_FOUND;
}

/* Replaces the bytes of the place's cut with the new ones, sharing the
 * buffer's memory around them. */
static void gst_velkor_stamp_splice(GstBuffer *buffer, const GstVelkorStampPlace *place,
                                    const guint8 *bytes, gsize length) {
  gsize size = gst_buffer_get_size(buffer);
  GstBuffer *tail;

  g_assert(place->cut_start <= place->cut_end && place->cut_end <= size);
  tail =
      gst_buffer_copy_region(buffer, GST_BUFFER_COPY_MEMORY, place->cut_end, size - place->cut_end);
  gst_buffer_resize(buffer, 0, place->cut_start);
  if (length > 0) {
    guint8 *copy = g_memdup2(bytes, length);
    gst_buffer_append_memory(buffer,
                             gst_memory_new_wrapped(0, copy, length, 0, length, copy, g_free));
  }
  for (guint i = 0; i < gst_buffer_n_memory(tail); i++)
    gst_buffer_append_memory(buffer, gst_buffer_get_memory(tail, i));
  gst_buffer_unref(tail);
}

/* A frame left unstamped for its form: a WARNING on the bus at most once a
 * second, with the count of such frames since the last one. */
static void gst_velkor_stamp_malformed(GstVelkorStamp *self, GstBuffer *buffer) {
  gint64 now = g_get_monotonic_time();

  self->malformed++;
  GST_DEBUG_OBJECT(self, "malformed frame %" GST_PTR_FORMAT " left unstamped", buffer);
  if (self->last_warning != 0 && now - self->last_warning < G_USEC_PER_SEC) return;
  GST_ELEMENT_WARNING(self, STREAM, FORMAT, ("Malformed frames are passed on without user data."),
                      ("%" G_GUINT64_FORMAT " frame(s) with a segment or unit running past the "
                       "end of the frame, or a JPEG frame without SOI, since the last warning",
                       self->malformed));
  self->last_warning = now;
  self->malformed = 0;
}

static GstFlowReturn gst_velkor_stamp_transform_ip(GstBaseTransform *trans, GstBuffer *buffer) {
  GstVelkorStamp *self = GST_VELKOR_STAMP(trans);
  guint8 items[ITEMS_SPACE];
  GstVelkorTimeVal tv;
  GstMapInfo map;
  GstVelkorStampPlace place;
  GstVelkorStampPlaceResult found = PLACE_NONE;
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
      found = gst_velkor_stamp_h264_place(self, map.data, map.size, &place);
      break;
    case STAMP_MPEG4:
      container = GST_VELKOR_CONTAINER_MPEG4;
      found = gst_velkor_stamp_mpeg4_place(map.data, map.size, &place);
      break;
    case STAMP_JPEG:
      found = gst_velkor_stamp_jpeg_place(map.data, map.size, &place);
      break;
    case STAMP_NONE:
      break;
  }
  gst_buffer_unmap(buffer, &map);
  if (found == PLACE_MALFORMED) {
    gst_velkor_stamp_malformed(self, buffer);
    return GST_FLOW_OK;
  }
  if (found == PLACE_NONE) {
    GST_LOG_OBJECT(self, "no place for user data in %" GST_PTR_FORMAT, buffer);
    return GST_FLOW_OK;
  }

  gst_velkor_frame_clock_time(&self->clock, buffer, &tv);
  length = gst_velkor_lib_insert_user_data(items, full, &tv, container, channel);
  if (self->format == STAMP_H264_AVC && length > 0) {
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
    gst_velkor_stamp_splice(buffer, &place, items + skip, length - skip);
  } else if (length > 0 || place.cut_end > place.cut_start) {
    /* With no items to write, an earlier set still goes. */
    gst_velkor_stamp_splice(buffer, &place, items, length);
  }
  GST_LOG_OBJECT(self,
                 "%u bytes of user data at %" G_GSIZE_FORMAT ", %" G_GSIZE_FORMAT " bytes replaced",
                 length, place.cut_start, place.cut_end - place.cut_start);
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
                           "Whether to stamp the whole item set rather than the trigger data only.",
                           DEFAULT_FULL,
                           G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING));

  gst_element_class_add_static_pad_template(element_class, &sink_template);
  gst_element_class_add_static_pad_template(element_class, &src_template);
  gst_element_class_set_static_metadata(
      element_class, "Velkor user data stamper", "Filter/Video",
      "Puts the camera's user data into H.264, MPEG-4 and JPEG streams", "velkor developers");
  gst_element_class_add_static_metadata(element_class, GST_ELEMENT_METADATA_DOC_URI,
                                        GST_VELKOR_DOC_URI("elements.md"));

  trans_class->start = gst_velkor_stamp_start;
  trans_class->stop = gst_velkor_stamp_stop;
  trans_class->sink_event = gst_velkor_stamp_sink_event;
  trans_class->set_caps = gst_velkor_stamp_set_caps;
  trans_class->transform_ip = gst_velkor_stamp_transform_ip;
  trans_class->passthrough_on_same_caps = FALSE;
}

static void gst_velkor_stamp_init(GstVelkorStamp *self) {
  self->channel = GST_VELKOR_CHANNEL_DEFAULT;
  self->full = DEFAULT_FULL;
  gst_base_transform_set_in_place(GST_BASE_TRANSFORM(self), TRUE);
}
