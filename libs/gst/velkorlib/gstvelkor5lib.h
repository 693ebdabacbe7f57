/* SPDX-License-Identifier: LGPL-2.1-or-later */
/**
 * SECTION:gstvelkor5lib
 * @title: Channels and stream settings
 * @short_description: device nodes, driver type, default caps, profile and
 *   colour names, codec data and resolution sizes
 *
 * Channel numbers are signed 32-bit: 0 is the node that serves every capture
 * channel of a device family, n >= 1 is capture channel n.  The camera has
 * one capture channel, so 0 and 1 are the valid numbers.  Media types are
 * compared exactly (case-sensitive) and pick the node family: "image/jpeg"
 * opens "/dev/jpegQ" (channel 0) or "/dev/jpeg0" (channel 1);
 * "video/x-h264", "video/x-raw-yuv", "video/x-raw-rgb", "video/x-raw-gray" and
 * "video/vnd.tamo.multi" open "/dev/camquad" or "/dev/cam0".  Other media
 * types (e.g. "video/mpeg") have no node.
 *
 * The library answers in the media type names of the camera's elements
 * ("video/x-raw-yuv" with format "UYVY", "video/x-raw-rgb"); a GStreamer 1.x
 * element translates them to "video/x-raw" caps with a format field itself.
 */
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

/* The driver's ABI: the request carries the record's size in its code. */
G_STATIC_ASSERT(sizeof(GstVelkorStreamConfig) == 440);
G_STATIC_ASSERT(G_STRUCT_OFFSET(GstVelkorStreamConfig, rotation) == 4);
G_STATIC_ASSERT(G_STRUCT_OFFSET(GstVelkorStreamConfig, width) == 16);
G_STATIC_ASSERT(G_STRUCT_OFFSET(GstVelkorStreamConfig, height) == 20);

/**
 * gst_velkor_lib_get_channels:
 *
 * The number of capture channels of the camera; the highest valid channel
 * number.
 *
 * Returns: 1.
 */
GST_VELKOR_LIB_API gint32 gst_velkor_lib_get_channels(void);
/**
 * gst_velkor_lib_get_configs:
 *
 * The number of stream configurations of the camera.
 *
 * Returns: 1.
 */
GST_VELKOR_LIB_API guint32 gst_velkor_lib_get_configs(void);
/**
 * gst_velkor_lib_open_device:
 * @media_type: the stream's media type (see above), or %NULL
 * @channel: channel number, 0 to gst_velkor_lib_get_channels()
 *
 * Opens the device node of the media type's family for the channel, for
 * reading and writing.  Logs "Using device: %s for channel %d" at INFO level
 * before it opens the node; a %NULL or unknown media type or a channel out of
 * range fails without a message.
 *
 * Returns: an open descriptor that the caller owns and closes, or -1.
 */
GST_VELKOR_LIB_API gint gst_velkor_lib_open_device(const gchar *media_type, gint32 channel);
/**
 * gst_velkor_lib_get_driver_type:
 *
 * The camera driver's type, asked on "/dev/jpeg0" and kept for the life of
 * the process once the driver has answered.  Type 1 changes the H.264 video
 * usability information (h264_insert_sps()) and turns on the scaling of
 * privacy mask corners (gst_velkor_imagemask_draw_global_privacymask()).
 * Thread-safe; two first callers may both ask the driver.
 *
 * Returns: the driver type, or -1 when the driver could not be reached (the
 * next call asks again).
 */
GST_VELKOR_LIB_API gint32 gst_velkor_lib_get_driver_type(void);
/**
 * gst_velkor_lib_device_available:
 * @media_type: the stream's media type, as for gst_velkor_lib_open_device()
 * @channel: channel number, as for gst_velkor_lib_open_device()
 * @with_overlay: non-zero when the stream carries an image overlay; only
 *   tested for being non-zero
 * @overlay_file: path of the overlay image file; read only when @with_overlay
 *   is non-zero
 *
 * Asks the driver whether it can take the stream, with the overlay memory
 * that gst_velkor_lib_overlay_size() reports for @overlay_file (0 without an
 * overlay or for an unusable file).  The node is closed again before return.
 *
 * Returns: 1 when the driver accepts the stream, 0 when it refuses or the
 * node cannot be opened.
 */
GST_VELKOR_LIB_API gint gst_velkor_lib_device_available(const gchar *media_type, gint32 channel,
                                                        gpointer with_overlay,
                                                        const gchar *overlay_file);

/**
 * gst_velkor_lib_get_default_caps:
 * @media_type: the stream's media type, as for gst_velkor_lib_open_device()
 * @channel: channel number, as for gst_velkor_lib_open_device()
 *
 * Reads the stream configuration (a #GstVelkorStreamConfig) of the channel's
 * node and describes it as caps: one structure named @media_type with
 * "width" and "height" from the driver and "framerate" 2147483647/1, and for
 * "video/x-raw-yuv" also "format" "UYVY".  The node is closed again before
 * return.  Logs what gst_velkor_lib_open_device() logs.
 *
 * Returns: (transfer full) (nullable): new caps that the caller owns and
 * releases with gst_caps_unref(), or %NULL when the node cannot be opened or
 * the driver refuses the request.
 */
GST_VELKOR_LIB_API GstCaps *gst_velkor_lib_get_default_caps(const gchar *media_type,
                                                            gint32 channel);
/**
 * gst_velkor_lib_get_complexity:
 * @value: a scene complexity value
 *
 * Returns: 1 when @value is 31 or more, else 0.
 */
GST_VELKOR_LIB_API gint gst_velkor_lib_get_complexity(gint32 value);
/**
 * gst_velkor_lib_get_h264_profile:
 * @profile: an H.264 profile name, not %NULL
 *
 * The profile code of a name, ignoring ASCII letter case: the code that
 * h264_insert_sps() and h264_insert_pps() take.
 *
 * Returns: 0 for "baseline", 1 for "main", 2 for "high", -1 for any other
 * name.
 */
GST_VELKOR_LIB_API gint gst_velkor_lib_get_h264_profile(const gchar *profile);
/**
 * gst_velkor_lib_get_default_h264_profile:
 *
 * Returns: (transfer full): a new copy of "baseline"; the caller frees it
 * with g_free().
 */
GST_VELKOR_LIB_API gchar *gst_velkor_lib_get_default_h264_profile(void);
/**
 * gst_velkor_lib_color_c2d:
 * @color: a colour name
 *
 * The colour code of a name, compared exactly (case-sensitive): the code of
 * the overlay records' colour fields and the privacy mask palette index.
 *
 * Returns: 0 "white", 1 "black", 2 "red", 3 "grey", 4 "semitransparent",
 * 5 "transparent"; -1 for any other name.
 */
GST_VELKOR_LIB_API gint gst_velkor_lib_color_c2d(const gchar *color);
/**
 * gst_velkor_lib_color_d2c:
 * @color: a colour code
 *
 * Kept for the elements that call it; it names no colour.
 *
 * Returns: %NULL, whatever @color is.
 */
GST_VELKOR_LIB_API const gchar *gst_velkor_lib_color_d2c(gint color);
/**
 * gst_velkor_lib_set_stream_palette:
 *
 * Does nothing; the mask palette is loaded with
 * gst_velkor_lib_set_default_palette().
 *
 * Returns: 0.
 */
GST_VELKOR_LIB_API gint gst_velkor_lib_set_stream_palette(void);
/**
 * gst_velkor_lib_clear_stream_palette:
 *
 * Does nothing.
 *
 * Returns: 0.
 */
GST_VELKOR_LIB_API gint gst_velkor_lib_clear_stream_palette(void);

/**
 * GstVelkorCodecDataRequest:
 * @media_type: media type of the stream; gst_velkor_lib_get_h264_codec_private()
 *   and gst_velkor_lib_get_mpeg_codec_private() set it to their own
 * @extra1: the caller's; not read
 * @width: picture width in pixels
 * @height: picture height in pixels
 * @rotation: rotation index 0 to 3 (0, 90, 180, 270 degrees)
 * @video_standard: video standard, as for h264_insert_sps()
 * @bit_rate: target bit rate in kbit/s; 0 when not given
 * @frame_rate: frames per second
 * @extra2: the caller's; not read
 * @profile: H.264 profile name: "baseline", "main" or "high"
 * @codec_data: out: a 100-byte zero-filled block from g_malloc() holding the
 *   SPS and right after it the PPS, each an Annex B NAL unit with its
 *   four-byte start code; the caller frees it with g_free() unless a GValue
 *   form takes it over
 * @codec_data_size: out: @sps_size + @pps_size, at most 48
 * @sps_size: out: SPS length, start code included (at most 40)
 * @pps_size: out: PPS length, start code included (8)
 *
 * Description of an H.264 stream whose parameter sets the library builds.
 * The caller owns the record, fills in the description and hands it to
 * gst_velkor_lib_get_codec_data_extended() or one of the GValue forms, which
 * fill in the four outputs.  The level is the lowest that h264_get_level()
 * admits for @width x @height, @frame_rate and @bit_rate; the VUI follows
 * @video_standard and gst_velkor_lib_get_driver_type().
 */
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

/**
 * gst_velkor_lib_get_codec_data_extended:
 * @request: the stream's description; its outputs are overwritten
 *
 * Builds the SPS and PPS of the stream into a new codec data block and fills
 * in the four outputs of @request.  Asks the driver for its type on the first
 * call of the process.  A %NULL @request or @profile is a precondition
 * failure (a GLib warning naming the function, result 0).  When the request
 * has no SPS it logs "no sequence parameter set for profile %s at %dx%d" at
 * DEBUG level.
 *
 * Returns: 1 with the outputs filled; 0 with empty outputs (%NULL, sizes 0),
 * allocating nothing, when there is no SPS for the request (an unknown
 * profile name, a width or height of 0 or less).
 */
GST_VELKOR_LIB_API gint gst_velkor_lib_get_codec_data_extended(GstVelkorCodecDataRequest *request);

/**
 * gst_velkor_lib_resolution_to_width_height:
 * @media_type: the stream's media type; "video/x-h264" (ASCII case ignored)
 *   with video standard 5 looks in the H.264-only class 0x110 first
 * @ctx1: passed to the resolution library
 * @resolution: the resolution name
 * @class_variant: non-zero: for video standards 0 and 1, look in the variant
 *   class (0x102 or 0x302) first
 * @video_standard: video standard, as for h264_insert_sps(); picks the
 *   resolution classes looked in
 * @ctx2: passed to the resolution library
 * @ctx3: passed to the resolution library
 * @width: out: the width of the answer chosen
 * @height: out: the height of the answer chosen
 * @rotation: rotation in degrees
 *
 * Looks the resolution up in the resolution library, class by class for the
 * video standard, and writes the width and height of the answer chosen; they
 * are written also when the result is 0.  Initialises the resolution library
 * first, once per process.
 *
 * Returns: 1 when the resolution was found and gst_velkor_lib_rotation_supported()
 * accepts @rotation, else 0.
 */
GST_VELKOR_LIB_API gint gst_velkor_lib_resolution_to_width_height(
    const gchar *media_type, gpointer ctx1, const gchar *resolution, gint class_variant,
    gint video_standard, gpointer ctx2, gpointer ctx3, gint *width, gint *height, gint rotation);

G_END_DECLS

#endif /* GST_VELKOR_5LIB_H */
