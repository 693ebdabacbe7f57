/* SPDX-License-Identifier: LGPL-2.1-or-later */
/**
 * SECTION:element-velkorjpegenc
 * @title: velkorjpegenc
 *
 * Encodes 4:2:0 video into JPEG frames the way the camera's JPEG hardware
 * does behind libgstvelkorlib: the library writes each frame's header (JFIF
 * segment, the channel's user data as comment segments, the quantisation
 * tables of the compression (#GstVelkorJpegEnc:compression, clamped to 2 to
 * 99 for the tables; 50 gives the example tables of ITU-T T.81 Annex K), the
 * baseline frame header with 2x2, 1x1, 1x1 sampling, the standard Huffman
 * tables and the scan header), and the scan
 * behind it is coded by libjpeg-turbo with exactly those tables.  Once the
 * scan is in place the frame's time item is refreshed to the frame's capture
 * time: the "timestamp/x-unix" reference timestamp of the buffer when it has
 * one, else the real time of the stream's first frame advanced by the PTS.
 *
 * JFIF samples are full range (0 to 255): studio-range input (the
 * colorimetry's range 16-235, the default of YUV video) is expanded to it,
 * full-range input is coded as it is.
 *
 * The JFIF density carries the pixel shape: square pixels for a
 * pixel-aspect-ratio of 1/1, the 625-line shape for 12/11 and the 525-line
 * shape for 10/11 (the library's rules, half-height frames included); any
 * other ratio is written as 1:1 and stays in the caps only.
 *
 * ## Example launch line
 * |[
 * gst-launch-1.0 videotestsrc num-buffers=10 ! velkorjpegenc compression=30 \
 *     trigger-data="door 1" ! multifilesink location=frame%02d.jpg
 * ]|
 */
#include <setjmp.h>
#include <stdio.h>
#include <string.h>

#include <gst/video/video.h>
#include <jpeglib.h>

#include "gstvelkorelements.h"
#include "gstvelkorchannel.h"
#include "gstvelkoruserdata.h"

GST_DEBUG_CATEGORY_STATIC(gst_velkor_jpeg_enc_debug);
#define GST_CAT_DEFAULT gst_velkor_jpeg_enc_debug

#define DEFAULT_COMPRESSION 30

/* The header is 657 bytes, at most 912 with trigger data; the writer is told
 * of 2 bytes more than it writes. */
#define HEADER_SPACE 1024

enum { PROP_COMPRESSION = GST_VELKOR_USER_DATA_PROP_LAST };

struct velkor_jpeg_error {
  struct jpeg_error_mgr mgr;
  jmp_buf escape;
};

#define GST_TYPE_VELKOR_JPEG_ENC (gst_velkor_jpeg_enc_get_type())
G_DECLARE_FINAL_TYPE(GstVelkorJpegEnc, gst_velkor_jpeg_enc, GST, VELKOR_JPEG_ENC, GstVideoEncoder)

struct _GstVelkorJpegEnc {
  GstVideoEncoder parent;

  /* Properties, under the object lock. */
  gint channel;
  gint compression;

  /* Streaming thread only. */
  GstVideoCodecState *input_state;
  struct jpeg_compress_struct cinfo;
  struct velkor_jpeg_error jerr;
  gboolean cinfo_ready;
  /* The frame copied into planes padded to whole MCUs, edges repeated. */
  guint8 *plane[3];
  guint plane_stride[3];
  guint plane_rows[3];
  /* Sample values as the planes take them: JFIF samples are full range
   * (0 to 255), studio-range input is expanded; NULL: taken as they are. */
  const guint8 *expand[3];
  struct jpeg_destination_mgr dest;
  guint8 *coded;
  gsize coded_capacity;
  GstVelkorFrameClock clock;
};

G_DEFINE_TYPE(GstVelkorJpegEnc, gst_velkor_jpeg_enc, GST_TYPE_VIDEO_ENCODER);
GST_ELEMENT_REGISTER_DEFINE(velkorjpegenc, "velkorjpegenc", GST_RANK_NONE,
                            GST_TYPE_VELKOR_JPEG_ENC);

/* libjpeg's largest picture is 65500 pixels wide and high. */
static GstStaticPadTemplate sink_template = GST_STATIC_PAD_TEMPLATE(
    "sink", GST_PAD_SINK, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("video/x-raw, format = (string) { I420, YV12, NV12, NV21 }, "
                    "width = (int) [ 1, 65500 ], height = (int) [ 1, 65500 ], "
                    "framerate = (fraction) [ 0/1, MAX ]"));
static GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("image/jpeg, sof-marker = (int) 0, width = (int) [ 1, 65500 ], "
                    "height = (int) [ 1, 65500 ], framerate = (fraction) [ 0/1, MAX ]"));

static void velkor_jpeg_error_exit(j_common_ptr cinfo) {
  struct velkor_jpeg_error *err = (struct velkor_jpeg_error *)cinfo->err;
  longjmp(err->escape, 1);
}

static void velkor_jpeg_output_message(j_common_ptr cinfo) {
  char text[JMSG_LENGTH_MAX];
  cinfo->err->format_message(cinfo, text);
  GST_WARNING("libjpeg: %s", text);
}

static void gst_velkor_jpeg_enc_free_planes(GstVelkorJpegEnc *self) {
  for (int c = 0; c < 3; c++) {
    g_clear_pointer(&self->plane[c], g_free);
    self->plane_stride[c] = self->plane_rows[c] = 0;
  }
}

/* libjpeg writes into a buffer kept for the stream, grown as needed. */
static void velkor_jpeg_dest_init(j_compress_ptr cinfo) {
  GstVelkorJpegEnc *self = cinfo->client_data;

  if (self->coded == NULL) {
    self->coded_capacity = 64 * 1024;
    self->coded = g_malloc(self->coded_capacity);
  }
  self->dest.next_output_byte = self->coded;
  self->dest.free_in_buffer = self->coded_capacity;
}

static boolean velkor_jpeg_dest_empty(j_compress_ptr cinfo) {
  GstVelkorJpegEnc *self = cinfo->client_data;
  gsize used = self->coded_capacity;

  /* libjpeg calls this only with the whole buffer full. */
  self->coded_capacity *= 2;
  self->coded = g_realloc(self->coded, self->coded_capacity);
  self->dest.next_output_byte = self->coded + used;
  self->dest.free_in_buffer = self->coded_capacity - used;
  return TRUE;
}

static void velkor_jpeg_dest_term(j_compress_ptr cinfo) {}

/* The channel is checked before the base class starts the encoder: a start
 * that fails gets the base class's generic ERROR behind the one that names
 * the cause. */
static GstStateChangeReturn gst_velkor_jpeg_enc_change_state(GstElement *element,
                                                             GstStateChange transition) {
  GstVelkorJpegEnc *self = GST_VELKOR_JPEG_ENC(element);

  if (transition == GST_STATE_CHANGE_READY_TO_PAUSED &&
      !gst_velkor_channel_check(element, self->channel))
    return GST_STATE_CHANGE_FAILURE;
  return GST_ELEMENT_CLASS(gst_velkor_jpeg_enc_parent_class)->change_state(element, transition);
}

static gboolean gst_velkor_jpeg_enc_start(GstVideoEncoder *encoder) {
  GstVelkorJpegEnc *self = GST_VELKOR_JPEG_ENC(encoder);

  self->cinfo.err = jpeg_std_error(&self->jerr.mgr);
  self->jerr.mgr.error_exit = velkor_jpeg_error_exit;
  self->jerr.mgr.output_message = velkor_jpeg_output_message;
  if (setjmp(self->jerr.escape)) {
    GST_ELEMENT_ERROR(self, LIBRARY, INIT, (NULL), ("libjpeg could not be set up"));
    return FALSE;
  }
  jpeg_create_compress(&self->cinfo);
  self->cinfo.client_data = self;
  self->dest.init_destination = velkor_jpeg_dest_init;
  self->dest.empty_output_buffer = velkor_jpeg_dest_empty;
  self->dest.term_destination = velkor_jpeg_dest_term;
  self->cinfo_ready = TRUE;
  gst_velkor_frame_clock_reset(&self->clock);
  return TRUE;
}

static gboolean gst_velkor_jpeg_enc_stop(GstVideoEncoder *encoder) {
  GstVelkorJpegEnc *self = GST_VELKOR_JPEG_ENC(encoder);

  if (self->cinfo_ready) {
    jpeg_destroy_compress(&self->cinfo);
    self->cinfo_ready = FALSE;
  }
  gst_velkor_jpeg_enc_free_planes(self);
  g_clear_pointer(&self->coded, g_free);
  self->coded_capacity = 0;
  g_clear_pointer(&self->input_state, gst_video_codec_state_unref);
  return TRUE;
}

static gboolean gst_velkor_jpeg_enc_flush(GstVideoEncoder *encoder) {
  gst_velkor_frame_clock_reset(&GST_VELKOR_JPEG_ENC(encoder)->clock);
  return TRUE;
}

/* Studio range (ITU-R BT.601: luma 16 to 235, chroma 16 to 240 around 128)
 * to the full range of JFIF, rounded to the nearest value, halves away from
 * black and from 128; values beyond the studio range are clipped first, and
 * chroma 240 (127.5 above 128) is clipped to 255. */
static guint8 expand_luma[256], expand_chroma[256];

static gpointer gst_velkor_jpeg_enc_init_expand(gpointer data) {
  for (gint v = 0; v < 256; v++) {
    gint y = CLAMP(v, 16, 235) - 16;
    gint c = CLAMP(v, 16, 240) - 128;
    gint magnitude = (ABS(c) * 255 * 2 + 224) / 448;
    expand_luma[v] = (y * 255 * 2 + 219) / 438;
    expand_chroma[v] = CLAMP(128 + (c < 0 ? -magnitude : magnitude), 0, 255);
  }
  return NULL;
}

static gboolean gst_velkor_jpeg_enc_set_format(GstVideoEncoder *encoder,
                                               GstVideoCodecState *state) {
  GstVelkorJpegEnc *self = GST_VELKOR_JPEG_ENC(encoder);
  const GstVideoInfo *info = &state->info;
  GstVideoCodecState *output;
  /* MCUs of 16x16 luma and 8x8 chroma samples. */
  guint width = GST_ROUND_UP_16(GST_VIDEO_INFO_WIDTH(info));
  guint height = GST_ROUND_UP_16(GST_VIDEO_INFO_HEIGHT(info));

  g_clear_pointer(&self->input_state, gst_video_codec_state_unref);
  self->input_state = gst_video_codec_state_ref(state);

  gst_velkor_jpeg_enc_free_planes(self);
  if (GST_VIDEO_INFO_COLORIMETRY(info).range == GST_VIDEO_COLOR_RANGE_0_255) {
    self->expand[0] = self->expand[1] = self->expand[2] = NULL;
  } else {
    static GOnce once = G_ONCE_INIT;
    g_once(&once, gst_velkor_jpeg_enc_init_expand, NULL);
    self->expand[0] = expand_luma;
    self->expand[1] = self->expand[2] = expand_chroma;
  }
  GST_DEBUG_OBJECT(self, "%s-range input", self->expand[0] != NULL ? "studio" : "full");
  for (int c = 0; c < 3; c++) {
    self->plane_stride[c] = c == 0 ? width : width / 2;
    self->plane_rows[c] = c == 0 ? height : height / 2;
    self->plane[c] = g_malloc((gsize)self->plane_stride[c] * self->plane_rows[c]);
  }

  output = gst_video_encoder_set_output_state(
      encoder, gst_caps_new_simple("image/jpeg", "sof-marker", G_TYPE_INT, 0, NULL), state);
  gst_video_codec_state_unref(output);
  return gst_video_encoder_negotiate(encoder);
}

/* Copies a component into its padded plane, repeating the last column and row. */
static void gst_velkor_jpeg_enc_fill_plane(GstVelkorJpegEnc *self, const GstVideoFrame *frame,
                                           int c) {
  const guint8 *src = GST_VIDEO_FRAME_COMP_DATA(frame, c);
  gint src_stride = GST_VIDEO_FRAME_COMP_STRIDE(frame, c);
  gint step = GST_VIDEO_FRAME_COMP_PSTRIDE(frame, c);
  guint width = GST_VIDEO_FRAME_COMP_WIDTH(frame, c);
  guint height = GST_VIDEO_FRAME_COMP_HEIGHT(frame, c);
  guint8 *dst = self->plane[c];
  guint stride = self->plane_stride[c];
  const guint8 *expand = self->expand[c];

  for (guint y = 0; y < height; y++) {
    const guint8 *in = src + (gsize)y * src_stride;
    guint8 *out = dst + (gsize)y * stride;
    if (expand != NULL) {
      for (guint x = 0; x < width; x++) out[x] = expand[in[(gsize)x * step]];
    } else if (step == 1) {
      memcpy(out, in, width);
    } else {
      for (guint x = 0; x < width; x++) out[x] = in[(gsize)x * step];
    }
    memset(out + width, out[width - 1], stride - width);
  }
  for (guint y = height; y < self->plane_rows[c]; y++)
    memcpy(dst + (gsize)y * stride, dst + (gsize)(height - 1) * stride, stride);
}

/* The library's header gives the pixel shape through two codes. */
static void gst_velkor_jpeg_enc_pixel_shape(const GstVideoInfo *info, gint *aspect_code,
                                            gint *square_pixels) {
  gint n = GST_VIDEO_INFO_PAR_N(info), d = GST_VIDEO_INFO_PAR_D(info);

  *square_pixels = n == d;
  if (n == 12 && d == 11)
    *aspect_code = 0;
  else if (n == 10 && d == 11)
    *aspect_code = 1;
  else
    *aspect_code = 2;
}

/* libjpeg codes the scan with the two tables of the library's header: DQT
 * segments of 69 bytes whose 64 values are in zigzag order. */
static void gst_velkor_jpeg_enc_set_tables(GstVelkorJpegEnc *self, const guint8 *dqt_luma,
                                           const guint8 *dqt_chroma) {
  const guint8 *dqt[2] = {dqt_luma, dqt_chroma};

  for (int t = 0; t < 2; t++) {
    JQUANT_TBL *table = self->cinfo.quant_tbl_ptrs[t];
    for (int k = 0; k < DCTSIZE2; k++) table->quantval[k] = dqt[t][5 + zigzag[k]];
    table->sent_table = FALSE;
  }
}

/* Big-endian segment lengths, at any alignment. */
static gsize gst_velkor_jpeg_length(const guint8 *p) {
  return (gsize)p[0] << 8 | p[1];
}

/* Offset of the segment with the marker (and, for DQT, the table number) in
 * JPEG data, or -1.  Only the segments before the scan data are looked at. */
static gssize gst_velkor_jpeg_find_segment(const guint8 *data, gsize size, guint marker,
                                           gint table) {
  gsize pos = 2;

  while (pos + 4 <= size && data[pos] == 0xFF) {
    gsize length = gst_velkor_jpeg_length(data + pos + 2);
    if (data[pos + 1] == marker && (table < 0 || (pos + 4 < size && data[pos + 4] == table)))
      return pos + 2 + length <= size ? (gssize)pos : -1;
    if (data[pos + 1] == 0xDA) break;
    pos += 2 + length;
  }
  return -1;
}

/* Codes the padded planes with the header's tables; the whole file libjpeg
 * writes ends up in self->coded, its size in *coded_size. */
static gboolean gst_velkor_jpeg_enc_code(GstVelkorJpegEnc *self, const GstVideoInfo *info,
                                         const guint8 *dqt_luma, const guint8 *dqt_chroma,
                                         gsize *coded_size) {
  struct jpeg_compress_struct *cinfo = &self->cinfo;
  JSAMPROW rows[3][2 * DCTSIZE];
  JSAMPARRAY planes[3] = {rows[0], rows[1], rows[2]};

  if (setjmp(self->jerr.escape)) {
    jpeg_abort_compress(cinfo);
    return FALSE;
  }
  cinfo->dest = &self->dest;
  cinfo->image_width = GST_VIDEO_INFO_WIDTH(info);
  cinfo->image_height = GST_VIDEO_INFO_HEIGHT(info);
  cinfo->input_components = 3;
  cinfo->in_color_space = JCS_YCbCr;
  jpeg_set_defaults(cinfo);
  /* The defaults already give the header's layout: components 1 to 3 with
   * 2x2, 1x1, 1x1 sampling and tables 0, 1, 1, the standard Huffman tables
   * and no restart interval. */
  cinfo->raw_data_in = TRUE;
  cinfo->dct_method = JDCT_ISLOW;
  gst_velkor_jpeg_enc_set_tables(self, dqt_luma, dqt_chroma);
  jpeg_start_compress(cinfo, TRUE);
  while (cinfo->next_scanline < cinfo->image_height) {
    guint line = cinfo->next_scanline;
    for (int c = 0; c < 3; c++) {
      guint lines = c == 0 ? 2 * DCTSIZE : DCTSIZE;
      guint first = c == 0 ? line : line / 2;
      for (guint i = 0; i < lines; i++)
        rows[c][i] = self->plane[c] + (gsize)(first + i) * self->plane_stride[c];
    }
    jpeg_write_raw_data(cinfo, planes, 2 * DCTSIZE);
  }
  jpeg_finish_compress(cinfo);
  *coded_size = self->coded_capacity - self->dest.free_in_buffer;
  return TRUE;
}

static GstFlowReturn gst_velkor_jpeg_enc_fail(GstVelkorJpegEnc *self, GstVideoCodecFrame *frame,
                                              const gchar *what) {
  GST_ELEMENT_ERROR(self, LIBRARY, ENCODE, (NULL), ("%s", what));
  gst_video_encoder_finish_frame(GST_VIDEO_ENCODER(self), frame);
  return GST_FLOW_ERROR;
}

static GstFlowReturn gst_velkor_jpeg_enc_handle_frame(GstVideoEncoder *encoder,
                                                      GstVideoCodecFrame *frame) {
  GstVelkorJpegEnc *self = GST_VELKOR_JPEG_ENC(encoder);
  const GstVideoInfo *info = &self->input_state->info;
  GstVelkorStreamConfig config;
  GstVelkorEncodeContext ctx;
  GstVelkorTimeVal tv;
  GstVideoFrame video;
  GstMapInfo map;
  guint8 header[HEADER_SPACE];
  gsize header_size, coded_size, scan_size;
  gssize dqt_luma, dqt_chroma, sos;
  gint channel, compression, aspect_code, square_pixels;
  GstFlowReturn ret;

  GST_OBJECT_LOCK(self);
  channel = self->channel;
  compression = self->compression;
  GST_OBJECT_UNLOCK(self);

  memset(&config, 0, sizeof config);
  config.width = GST_VIDEO_INFO_WIDTH(info);
  config.height = GST_VIDEO_INFO_HEIGHT(info);
  gst_velkor_jpeg_enc_pixel_shape(info, &aspect_code, &square_pixels);
  memset(&ctx, 0, sizeof ctx);
  ctx.write_pos = header;
  ctx.space_left = sizeof header;
  /* As on the camera, the header is written when the frame is queued and
   * carries the time of that moment until the scan is done. */
  gst_velkor_time_val_from_us(&tv, g_get_real_time());
  gst_velkor_lib_jpeg_header(&ctx, &config, compression, aspect_code, square_pixels, &tv, channel);
  header_size = ctx.write_pos - header;
  dqt_luma = gst_velkor_jpeg_find_segment(header, header_size, 0xDB, 0);
  dqt_chroma = gst_velkor_jpeg_find_segment(header, header_size, 0xDB, 1);
  if (dqt_luma < 0 || dqt_chroma < 0)
    return gst_velkor_jpeg_enc_fail(self, frame, "the header has no quantisation tables");

  if (!gst_video_frame_map(&video, info, frame->input_buffer, GST_MAP_READ))
    return gst_velkor_jpeg_enc_fail(self, frame, "could not map the input frame");
  for (int c = 0; c < 3; c++) gst_velkor_jpeg_enc_fill_plane(self, &video, c);
  gst_video_frame_unmap(&video);

  if (!gst_velkor_jpeg_enc_code(self, info, header + dqt_luma, header + dqt_chroma, &coded_size))
    return gst_velkor_jpeg_enc_fail(self, frame, "libjpeg could not code the frame");
  /* libjpeg's own headers are dropped: the library's header stands in front
   * of the entropy-coded data and the EOI. */
  sos = gst_velkor_jpeg_find_segment(self->coded, coded_size, 0xDA, -1);
  if (sos < 0) return gst_velkor_jpeg_enc_fail(self, frame, "libjpeg wrote no scan");
  sos += 2 + gst_velkor_jpeg_length(self->coded + sos + 2);
  scan_size = coded_size - sos;

  ret = gst_video_encoder_allocate_output_frame(encoder, frame, header_size + scan_size);
  if (ret != GST_FLOW_OK) {
    gst_video_encoder_finish_frame(encoder, frame);
    return ret;
  }
  if (!gst_buffer_map(frame->output_buffer, &map, GST_MAP_WRITE))
    return gst_velkor_jpeg_enc_fail(self, frame, "could not map the output frame");
  memcpy(map.data, header, header_size);
  memcpy(map.data + header_size, self->coded + sos, scan_size);
  gst_velkor_frame_clock_time(&self->clock, frame->input_buffer, &tv);
  gst_velkor_lib_update_jpeg_timestamp(map.data, map.size, &tv, channel);
  gst_buffer_unmap(frame->output_buffer, &map);

  GST_LOG_OBJECT(self, "frame %u: header %" G_GSIZE_FORMAT " bytes, scan %" G_GSIZE_FORMAT,
                 frame->system_frame_number, header_size, scan_size);
  GST_VIDEO_CODEC_FRAME_SET_SYNC_POINT(frame);
  return gst_video_encoder_finish_frame(encoder, frame);
}

static gboolean gst_velkor_jpeg_enc_propose_allocation(GstVideoEncoder *encoder, GstQuery *query) {
  gst_query_add_allocation_meta(query, GST_VIDEO_META_API_TYPE, NULL);
  return GST_VIDEO_ENCODER_CLASS(gst_velkor_jpeg_enc_parent_class)
      ->propose_allocation(encoder, query);
}

static void gst_velkor_jpeg_enc_set_property(GObject *object, guint prop_id, const GValue *value,
                                             GParamSpec *pspec) {
  GstVelkorJpegEnc *self = GST_VELKOR_JPEG_ENC(object);

  if (gst_velkor_user_data_set_property(GST_OBJECT(self), &self->channel, prop_id, value)) return;
  switch (prop_id) {
    case PROP_COMPRESSION:
      GST_OBJECT_LOCK(self);
      self->compression = g_value_get_int(value);
      GST_OBJECT_UNLOCK(self);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
      break;
  }
}

static void gst_velkor_jpeg_enc_get_property(GObject *object, guint prop_id, GValue *value,
                                             GParamSpec *pspec) {
  GstVelkorJpegEnc *self = GST_VELKOR_JPEG_ENC(object);

  if (gst_velkor_user_data_get_property(GST_OBJECT(self), &self->channel, prop_id, value)) return;
  switch (prop_id) {
    case PROP_COMPRESSION:
      GST_OBJECT_LOCK(self);
      g_value_set_int(value, self->compression);
      GST_OBJECT_UNLOCK(self);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
      break;
  }
}

static void gst_velkor_jpeg_enc_class_init(GstVelkorJpegEncClass *klass) {
  GObjectClass *gobject_class = G_OBJECT_CLASS(klass);
  GstElementClass *element_class = GST_ELEMENT_CLASS(klass);
  GstVideoEncoderClass *encoder_class = GST_VIDEO_ENCODER_CLASS(klass);

  GST_DEBUG_CATEGORY_INIT(gst_velkor_jpeg_enc_debug, "velkorjpegenc", 0, "velkor JPEG encoder");

  gobject_class->set_property = gst_velkor_jpeg_enc_set_property;
  gobject_class->get_property = gst_velkor_jpeg_enc_get_property;

  gst_velkor_user_data_install_properties(gobject_class);
  g_object_class_install_property(
      gobject_class, PROP_COMPRESSION,
      g_param_spec_int("compression", "Compression",
                       "Compression of the frames, from 0 (best picture) to 100 (smallest frames).",
                       0, 100, DEFAULT_COMPRESSION,
                       G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING));

  gst_element_class_add_static_pad_template(element_class, &sink_template);
  gst_element_class_add_static_pad_template(element_class, &src_template);
  gst_element_class_set_static_metadata(
      element_class, "Velkor JPEG encoder", "Codec/Encoder/Image",
      "Encodes 4:2:0 video into JPEG frames with the camera's headers and user data",
      "velkor developers");
  gst_element_class_add_static_metadata(element_class, GST_ELEMENT_METADATA_DOC_URI,
                                        GST_VELKOR_DOC_URI("elements.md"));

  element_class->change_state = gst_velkor_jpeg_enc_change_state;
  encoder_class->start = gst_velkor_jpeg_enc_start;
  encoder_class->stop = gst_velkor_jpeg_enc_stop;
  encoder_class->flush = gst_velkor_jpeg_enc_flush;
  encoder_class->set_format = gst_velkor_jpeg_enc_set_format;
  encoder_class->handle_frame = gst_velkor_jpeg_enc_handle_frame;
  encoder_class->propose_allocation = gst_velkor_jpeg_enc_propose_allocation;
}

static void gst_velkor_jpeg_enc_init(GstVelkorJpegEnc *self) {
  self->channel = GST_VELKOR_CHANNEL_DEFAULT;
  self->compression = DEFAULT_COMPRESSION;
  GST_PAD_SET_ACCEPT_TEMPLATE(GST_VIDEO_ENCODER_SINK_PAD(self));
}
