/* JPEG header, H.264 QP tables and slice NAL headers. */
#ifndef GST_VELKOR_GSTVELKORHEADERS_H
#define GST_VELKOR_GSTVELKORHEADERS_H

#include <gst/gst.h>
#include <gst/velkorlib/gstvelkorapi.h>
#include <gst/velkorlib/userdata.h>

G_BEGIN_DECLS

/* The JPEG and H.264 encoder element's per-stream record. */
typedef struct {
  guint32 luma_recip[64];   /* quantiser reciprocals, zigzag order, 2^23 scale */
  guint32 chroma_recip[64]; /* the same for the chrominance table */
  guint32 clear_word;       /* set to 0 by every JPEG header */
  guint32 quality_index;    /* compression (2 to 99) of the last JPEG header */
  guint8 *write_pos;        /* where the next output byte goes */
  guint32 space_left;       /* bytes still free at write_pos */
} GstVelkorEncodeContext;

/* Start of the JPEG header: SOI and the JFIF APP0 segment (density 1:1). */
GST_VELKOR_LIB_API const guint8 jpeg_header1[20];
/* Frame header (640x480, three components 2x2, 1x1, 1x1), the four standard
 * Huffman tables and the scan header. */
GST_VELKOR_LIB_API const guint8 jpeg_header2[465];
/* ITU-T T.81 Tables K.1 (luminance) and K.2 (chrominance), natural order. */
GST_VELKOR_LIB_API const guint32 std_quant_tbl[128];
/* Zigzag position of each natural coefficient index. */
GST_VELKOR_LIB_API const guint32 zigzag[64];
/* Scaled-transform factor of each zigzag position. */
GST_VELKOR_LIB_API const gfloat velkor_scale[64];

/* Writes a JPEG header at ctx->write_pos (657 bytes, at most 912 with trigger
 * data) with the quantisation tables of the compression (0 best to 100 worst,
 * clamped to 2 to 99) and the channel's user data as comment segments, puts the
 * matching reciprocals into ctx and moves write_pos past the header.  config
 * points at the stream's GstVelkorStreamConfig (rotation, width, height).
 * aspect_code 0 and 1 give the pixel shapes of 625- and 525-line video when
 * square_pixels is 0. */
GST_VELKOR_LIB_API void gst_velkor_lib_jpeg_header(GstVelkorEncodeContext *ctx,
                                                   gconstpointer config, gint32 compression,
                                                   gint aspect_code, gint square_pixels,
                                                   const GstVelkorTimeVal *tv, gint32 channel);

/* Rows of the compression-to-QP table, by encoder generation. */
enum { QP_TABLE_V3 = 0, QP_TABLE_V4 = 1, QP_TABLE_V5 = 1 };

/* The H.264 QP for a compression of 0 to 100 in the row table. */
GST_VELKOR_LIB_API guint gst_velkor_lib_h264_get_qp(gint32 compression, guint8 table);
/* The lowest compression whose QP in the row table is qp (0 below the row's
 * range, 100 above it and for a QP of 52 or more). */
GST_VELKOR_LIB_API guint gst_velkor_lib_h264_get_compression(guint8 qp, guint8 table);
/* The encoder's skip and sub thresholds for a QP of 0 to 51. */
GST_VELKOR_LIB_API void gst_velkor_lib_h264_set_thresholds(guint32 *skip_threshold,
                                                           guint32 *sub_threshold, guint qp);
/* Reserves 5 bytes at ctx->write_pos for a slice's start code and NAL header. */
GST_VELKOR_LIB_API void gst_velkor_lib_h264_prepare_nal_header(GstVelkorEncodeContext *ctx);
/* Writes the start code and the NAL header of an IDR (non_idr 0) or non-IDR slice. */
GST_VELKOR_LIB_API void gst_velkor_lib_h264_put_nal_header(guint8 *out, gint non_idr);

G_END_DECLS

#endif /* GST_VELKOR_GSTVELKORHEADERS_H */
