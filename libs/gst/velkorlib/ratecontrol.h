/* Frame-layer H.264 rate control.
 *
 * The encoder element owns one record per stream.  It initialises it from the
 * stream settings, then for every encoded frame reports the frame's size with
 * gst_velkor_lib_rate_control_frame_and_mad_update() and calls
 * gst_velkor_lib_rate_control_update(), whose result is the QP of the next
 * frame; with frame skipping on, skip_frames then holds how many input frames
 * to drop.  The controller aims at 95 % of the requested rate and skips when
 * the rate over about one second of frames reaches 105 % of it.  It allocates
 * nothing and reports nothing: out-of-range settings are clamped. */
#ifndef GST_VELKOR_RATECONTROL_H
#define GST_VELKOR_RATECONTROL_H

#include <gst/gst.h>
#include <gst/velkorlib/gstvelkorapi.h>

G_BEGIN_DECLS

/* Slots of the history ring; window_length uses the first 1 to 60 of them. */
#define GST_VELKOR_RATE_CONTROL_HISTORY 60

typedef struct _GstVelkorRateControl GstVelkorRateControl;

/* Owned by the caller, who may read every field. */
struct _GstVelkorRateControl {
  gint32 skip_frames_enabled; /* each update ends with the skip decision */
  gint32 gop_mode;            /* GOP counting and the GOP-level target */
  gint32 initialized;
  gint32 enabled;
  guint32 target_bitrate; /* bit/s aimed at: 95 % of bitrate */
  guint32 bitrate;        /* requested bit/s */
  guint32 frame_bits;     /* size of the last reported frame */
  guint32 skip_frames;    /* frames to skip, decided by the last update */
  guint32 max_skip_frames;
  guint32 skip_threshold; /* windowed bit/s at which frames are skipped */
  guint8 reserved;
  guint8 qp; /* QP of the next frame */
  guint8 qp_computed;
  guint8 qp_max;
  guint8 qp_min;
  guint8 min_qp_updates; /* updates at qp_min with an empty buffer */
  gint32 bits_per_frame;
  gint32 target_floor; /* lowest frame_target in GOP mode */
  gint32 frame_target;
  gint32 fullness; /* bits above target so far; may be negative */
  gfloat qp_delta; /* last QP step before truncation */
  gint32 gop_length;
  gint32 gop_frame;
  guint8 gop_pending;
  guint8 gop_start;  /* this update is the first of a GOP */
  gint32 gop_budget; /* bits_per_frame * gop_length */
  gint32 gop_remaining;
  guint32 bits_history[GST_VELKOR_RATE_CONTROL_HISTORY];
  gint32 key_history[GST_VELKOR_RATE_CONTROL_HISTORY];
  guint8 skip_history[GST_VELKOR_RATE_CONTROL_HISTORY];
  guint32 window_bits[GST_VELKOR_RATE_CONTROL_HISTORY];
  guint8 qp_history[GST_VELKOR_RATE_CONTROL_HISTORY];
  guint8 history_count;
  guint8 window_length; /* slots in the window: the integer frame rate, 1 to 60 */
  guint8 history_index;
};

/* bitrate and max_bitrate in kbit/s (1024 bit/s); the lower non-zero one is
 * used, 1 to 50000.  fps_n / fps_d is the frame rate; a gop_length of 0 means
 * 32.  mode 0 skips up to 10 frames at once and holds QP at 36 or below,
 * mode 1 up to 1 frame and 42, any other mode up to 2 frames and 40.  qp is the
 * first and lowest QP (1 to 49). */
GST_VELKOR_LIB_API void gst_velkor_lib_rate_control_init(GstVelkorRateControl *rc, guint32 bitrate,
                                                         guint32 max_bitrate, gint32 gop_length,
                                                         gint32 fps_n, gint32 fps_d, gint32 mode,
                                                         guint8 qp, gint32 skip_frames_enabled,
                                                         gint32 gop_mode);
/* Reports one encoded frame; mad is accepted and not used. */
GST_VELKOR_LIB_API void gst_velkor_lib_rate_control_frame_and_mad_update(GstVelkorRateControl *rc,
                                                                         guint32 frame_bits,
                                                                         guint32 mad,
                                                                         gint32 key_frame);
/* Runs the steps below in order and returns the QP of the next frame (1 to 51). */
GST_VELKOR_LIB_API guint8 gst_velkor_lib_rate_control_update(GstVelkorRateControl *rc);

/* The steps of an update. */
GST_VELKOR_LIB_API void rate_control_count_frames_in_GOP(GstVelkorRateControl *rc);
GST_VELKOR_LIB_API void rate_control_update_stats(GstVelkorRateControl *rc);
GST_VELKOR_LIB_API void rate_control_update_bitrate(GstVelkorRateControl *rc);
GST_VELKOR_LIB_API void rate_control_frame_layer_compute_QP(GstVelkorRateControl *rc);
GST_VELKOR_LIB_API void rate_control_frame_layer_perform_skip_frames(GstVelkorRateControl *rc);

G_END_DECLS

#endif /* GST_VELKOR_RATECONTROL_H */
