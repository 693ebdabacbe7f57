/* Channels, device nodes, driver type, device availability, default caps,
 * stream settings and the resolution-to-size rules. */
#ifndef GST_VELKOR_5LIB_H
#define GST_VELKOR_5LIB_H

#include <gst/gst.h>
#include <gst/velkorlib/gstvelkorapi.h>

G_BEGIN_DECLS

/**
 * GstVelkorStreamConfig:
 * @reserved0: not read by the library
 * @rotation: rotation code of the stream: 0, 1, 2 and 3 stand for 0, 90, 180
 *   and 270 degrees
 * @reserved8: not read by the library
 * @width: current frame width in pixels
 * @height: current frame height in pixels
 * @reserved24: not read by the library
 *
 * The camera driver's 440-byte description of a stream, in native byte order,
 * as the driver fills it in answer to its stream configuration request
 * (0x41B82A14) on a stream's device node.  The library reads only the
 * rotation code and the current size; the other bytes belong to the driver.
 *
 * An encoder element keeps a copy per stream and hands it to
 * gst_velkor_lib_jpeg_header(), which reads @rotation, @width and @height.
 * A source element reads the current size from it the way
 * gst_velkor_lib_get_default_caps() does.
 */
typedef struct {
  guint32 reserved0;
  guint32 rotation;
  guint32 reserved8[2];
  gint32 width;
  gint32 height;
  guint8 reserved24[416];
} GstVelkorStreamConfig;

/* The driver's ABI: the request carries the size in its code. */
G_STATIC_ASSERT(sizeof(GstVelkorStreamConfig) == 440);
G_STATIC_ASSERT(G_STRUCT_OFFSET(GstVelkorStreamConfig, rotation) == 4);
G_STATIC_ASSERT(G_STRUCT_OFFSET(GstVelkorStreamConfig, width) == 16);
G_STATIC_ASSERT(G_STRUCT_OFFSET(GstVelkorStreamConfig, height) == 20);

/* Channels and device nodes.  Channel 0 is the node that serves every capture
 * channel of a device family; channel n >= 1 is capture channel n. */
GST_VELKOR_LIB_API gint32 gst_velkor_lib_get_channels(void);
GST_VELKOR_LIB_API guint32 gst_velkor_lib_get_configs(void);
/* Returns an open read/write descriptor that the caller closes, or -1. */
GST_VELKOR_LIB_API gint gst_velkor_lib_open_device(const gchar *media_type, gint32 channel);
/* The camera driver's type, asked once per process; -1 when unreachable. */
GST_VELKOR_LIB_API gint32 gst_velkor_lib_get_driver_type(void);
/* 1 when the driver accepts the stream, with the overlay memory that
 * overlay_file needs when with_overlay is non-zero; else 0. */
GST_VELKOR_LIB_API gint gst_velkor_lib_device_available(const gchar *media_type, gint32 channel,
                                                        gpointer with_overlay,
                                                        const gchar *overlay_file);

/* Stream settings. */
/* New caps that the caller owns, or NULL. */
GST_VELKOR_LIB_API GstCaps *gst_velkor_lib_get_default_caps(const gchar *media_type,
                                                            gint32 channel);
GST_VELKOR_LIB_API gint gst_velkor_lib_get_complexity(gint32 value);
/* 0 baseline, 1 main, 2 high, -1 for any other name (ASCII case ignored). */
GST_VELKOR_LIB_API gint gst_velkor_lib_get_h264_profile(const gchar *profile);
/* A copy of "baseline", freed by the caller with g_free(). */
GST_VELKOR_LIB_API gchar *gst_velkor_lib_get_default_h264_profile(void);
/* Colour codes: 0 white, 1 black, 2 red, 3 grey, 4 semitransparent,
 * 5 transparent; -1 for any other name (case-sensitive). */
GST_VELKOR_LIB_API gint gst_velkor_lib_color_c2d(const gchar *color);
GST_VELKOR_LIB_API const gchar *gst_velkor_lib_color_d2c(gint color);
GST_VELKOR_LIB_API gint gst_velkor_lib_set_stream_palette(void);
GST_VELKOR_LIB_API gint gst_velkor_lib_clear_stream_palette(void);

/* Codec data: the H.264 SPS and PPS of a stream, as Annex B NAL units one
 * after the other.  The caller owns the record and fills in the stream's
 * description; the library fills in the four outputs. */
typedef struct {
  const gchar *media_type; /* media type of the stream */
  guint32 extra1;          /* the caller's; not read */
  gint32 width;            /* picture size in pixels */
  gint32 height;
  guint32 rotation;        /* rotation index 0 to 3 */
  guint32 video_standard;  /* as for h264_insert_sps */
  guint32 bit_rate;        /* kbit/s; 0 when not given */
  guint32 frame_rate;      /* frames per second */
  guint32 extra2;          /* the caller's; not read */
  const gchar *profile;    /* "baseline", "main" or "high" */
  guint8 *codec_data;      /* out: a 100-byte block from g_malloc, freed by the caller */
  guint32 codec_data_size; /* out: sps_size + pps_size */
  guint32 sps_size;        /* out: SPS length, start code included */
  guint32 pps_size;        /* out: PPS length, start code included */
} GstVelkorCodecDataRequest;

/* Fills the outputs of the request and returns 1.  Returns 0 with empty
 * outputs (NULL, sizes 0), allocating nothing, when there is no SPS for the
 * request (an unknown profile name, a width or height of 0 or less). */
GST_VELKOR_LIB_API gint gst_velkor_lib_get_codec_data_extended(GstVelkorCodecDataRequest *request);

/* Resolution to size: writes the width and height of the resolution for the
 * video standard and media type; returns 1 when it was found and the rotation
 * can be done, else 0.  ctx1, ctx2 and ctx3 go to the resolution library. */
GST_VELKOR_LIB_API gint gst_velkor_lib_resolution_to_width_height(
    const gchar *media_type, gpointer ctx1, const gchar *resolution, gint class_variant,
    gint video_standard, gpointer ctx2, gpointer ctx3, gint *width, gint *height, gint rotation);

G_END_DECLS

#endif /* GST_VELKOR_5LIB_H */
