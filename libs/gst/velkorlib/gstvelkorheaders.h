/* SPDX-License-Identifier: LGPL-2.1-or-later */
/**
 * SECTION:gstvelkorheaders
 * @title: JPEG header, H.264 QP tables and NAL headers
 * @short_description: what the JPEG and H.264 encoder elements write in
 *   front of the hardware's entropy-coded data
 *
 * The JPEG header's quantisation tables and reciprocals for every
 * compression are built once per process, on the first header (thread-safe).
 * The writers perform no bounds checks: each states the room it needs.
 */
#ifndef GST_VELKOR_GSTVELKORHEADERS_H
#define GST_VELKOR_GSTVELKORHEADERS_H

#include <gst/gst.h>
#include <gst/velkorlib/gstvelkorapi.h>
#include <gst/velkorlib/userdata.h>

G_BEGIN_DECLS

/**
 * GstVelkorEncodeContext:
 * @luma_recip: out: quantiser reciprocals of the luminance table, zigzag
 *   order, scaled by 2^23
 * @chroma_recip: out: the same for the chrominance table
 * @clear_word: set to 0 by every JPEG header; its further use is the caller's
 * @quality_index: out: the compression (2 to 99) of the last JPEG header
 * @write_pos: where the next output byte goes; the writers advance it
 * @space_left: bytes still free at @write_pos; the writers reduce it
 *
 * The JPEG and H.264 encoder element's per-stream record, owned by the
 * caller.
 */
typedef struct {
  guint32 luma_recip[64];   /* quantiser reciprocals, zigzag order, 2^23 scale */
  guint32 chroma_recip[64]; /* the same for the chrominance table */
  guint32 clear_word;       /* set to 0 by every JPEG header */
  guint32 quality_index;    /* compression (2 to 99) of the last JPEG header */
  guint8 *write_pos;        /* where the next output byte goes */
  guint32 space_left;       /* bytes still free at write_pos */
} GstVelkorEncodeContext;

/**
 * jpeg_header1:
 *
 * Start of the JPEG header: SOI and the JFIF APP0 segment (version 1.02,
 * density units 0, density 1:1, no thumbnail).
 */
GST_VELKOR_LIB_API const guint8 jpeg_header1[20];
/**
 * jpeg_header2:
 *
 * End of the JPEG header: the baseline frame header (640x480, three
 * components sampled 2x2, 1x1, 1x1, i.e. 4:2:0), the four Huffman tables of
 * ITU-T T.81 Annex K.3 and the scan header.
 */
GST_VELKOR_LIB_API const guint8 jpeg_header2[465];
/**
 * std_quant_tbl:
 *
 * ITU-T T.81 Tables K.1 (luminance) and K.2 (chrominance), 64 values each in
 * natural (row by row) order.
 */
GST_VELKOR_LIB_API const guint32 std_quant_tbl[128];
/**
 * zigzag:
 *
 * The zigzag position of each natural coefficient index 0 to 63.
 */
GST_VELKOR_LIB_API const guint32 zigzag[64];
/**
 * velkor_scale:
 *
 * The scaled-transform factor 1 / (8 s(u) s(v)) of each zigzag position, with
 * s(0) = 1 and s(k) = sqrt(2) cos(k pi / 16), to six decimals; the
 * reciprocals in #GstVelkorEncodeContext are built from it.
 */
GST_VELKOR_LIB_API const gfloat velkor_scale[64];

/**
 * gst_velkor_lib_jpeg_header:
 * @ctx: the stream's encode context; the header goes to @ctx->write_pos,
 *   which needs room for 912 bytes and a @ctx->space_left of the header's
 *   length + 2
 * @config: (type GstVelkorStreamConfig): the stream's #GstVelkorStreamConfig,
 *   of which rotation, width and height are read
 * @compression: 0 (best) to 100 (worst), clamped to 2 to 99
 * @aspect_code: with @square_pixels 0: 0 the pixel shape of 625-line video
 *   (12:11), 1 that of 525-line video (10:11), any other value square pixels
 * @square_pixels: non-zero when the frame's pixels are square
 * @tv: the frame time, for the user data time item
 * @channel: the channel whose user data goes into the header
 *
 * Writes a whole JPEG/JFIF header in front of the encoder's scan data: SOI,
 * APP0 with the pixel aspect in its density (pixels of half-height frames,
 * 640 to 768 by 240 to 288, twice as high), the channel's user data as COM segments
 * (gst_velkor_lib_insert_user_data()), the two quantisation tables of the
 * compression (the T.81 Annex K tables scaled as libjpeg does at quality
 * 100 - @compression), the frame header with the size (width and height
 * swapped for rotation 1 and 3), the four standard Huffman tables and the scan
 * header.  Puts the matching reciprocals and the compression into @ctx, sets
 * @ctx->clear_word to 0, moves @ctx->write_pos past the header and takes the
 * header's length + 2 off @ctx->space_left.  Logs only what the user data
 * insertion logs.
 */
GST_VELKOR_LIB_API void gst_velkor_lib_jpeg_header(GstVelkorEncodeContext *ctx,
                                                   gconstpointer config, gint32 compression,
                                                   gint aspect_code, gint square_pixels,
                                                   const GstVelkorTimeVal *tv, gint32 channel);

/**
 * QP_TABLE_V3:
 * @QP_TABLE_V3: row 0 of the compression-to-QP table
 * @QP_TABLE_V4: row 1
 * @QP_TABLE_V5: row 1, the same as %QP_TABLE_V4
 *
 * Rows of the compression-to-QP table, by encoder generation.
 */
enum { QP_TABLE_V3 = 0, QP_TABLE_V4 = 1, QP_TABLE_V5 = 1 };

/**
 * gst_velkor_lib_h264_get_qp:
 * @compression: 0 (best) to 100 (worst); anything else stops the process
 *   with an assertion
 * @table: %QP_TABLE_V3 or %QP_TABLE_V4 (or %QP_TABLE_V5); anything else stops
 *   the process with an assertion
 *
 * Returns: the H.264 QP of the compression in the row: 20 to 44 in row 0,
 * 14 to 44 in row 1.
 */
GST_VELKOR_LIB_API guint gst_velkor_lib_h264_get_qp(gint32 compression, guint8 table);
/**
 * gst_velkor_lib_h264_get_compression:
 * @qp: an H.264 QP
 * @table: the row, as for gst_velkor_lib_h264_get_qp(); for a @qp below 52
 *   anything else stops the process with an assertion
 *
 * The inverse of gst_velkor_lib_h264_get_qp(); each row's inverse is built
 * once, on first use.
 *
 * Returns: the lowest compression whose QP in the row is @qp; 0 below the
 * row's range, 100 above it and for a QP of 52 or more.
 */
GST_VELKOR_LIB_API guint gst_velkor_lib_h264_get_compression(guint8 qp, guint8 table);
/**
 * gst_velkor_lib_h264_set_thresholds:
 * @skip_threshold: out: the encoder's skip threshold for @qp
 * @sub_threshold: out: the encoder's sub threshold for @qp
 * @qp: an H.264 QP, 0 to 51; a larger one is a precondition failure (a GLib
 *   warning naming the function) that changes nothing
 *
 * The two per-QP thresholds of the H.264 encoder that go with a QP.
 */
GST_VELKOR_LIB_API void gst_velkor_lib_h264_set_thresholds(guint32 *skip_threshold,
                                                           guint32 *sub_threshold, guint qp);
/**
 * gst_velkor_lib_h264_prepare_nal_header:
 * @ctx: the stream's encode context, with at least 5 bytes of space left
 *
 * Reserves 5 bytes at @ctx->write_pos for a slice's start code and NAL
 * header: moves @ctx->write_pos on by 5 and takes 5 off @ctx->space_left.
 * The caller remembers the old position for gst_velkor_lib_h264_put_nal_header().
 */
GST_VELKOR_LIB_API void gst_velkor_lib_h264_prepare_nal_header(GstVelkorEncodeContext *ctx);
/**
 * gst_velkor_lib_h264_put_nal_header:
 * @out: the 5 bytes reserved by gst_velkor_lib_h264_prepare_nal_header()
 * @non_idr: 0 for a slice of an IDR picture (00 00 00 01 65), non-zero for a
 *   non-IDR slice (00 00 00 01 41)
 *
 * Writes the start code and the NAL header of a slice: 5 bytes.
 */
GST_VELKOR_LIB_API void gst_velkor_lib_h264_put_nal_header(guint8 *out, gint non_idr);

G_END_DECLS

#endif /* GST_VELKOR_GSTVELKORHEADERS_H */
