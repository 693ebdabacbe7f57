/* SPDX-License-Identifier: LGPL-2.1-or-later */
/**
 * SECTION:ratecontrol
 * @title: Rate control
 * @short_description: the frame-layer H.264 rate controller
 *
 * The encoder element owns one #GstVelkorRateControl per stream.  It initialises it from the
 * stream settings, then for every encoded frame reports the frame's size with
 * gst_velkor_lib_rate_control_frame_and_mad_update() and calls
 * gst_velkor_lib_rate_control_update(), whose result is the QP of the next
 * frame; with frame skipping on, skip_frames then holds how many input frames
 * to drop.  The controller aims at 95 % of the requested rate and skips when
 * the rate over about one second of frames reaches 105 % of it.  It allocates
 * nothing and logs nothing: out-of-range settings are clamped.  Records of
 * different streams may be used on different threads; one record is used by
 * one thread at a time.
 *
 * |[<!-- language="C" -->
 * GstVelkorRateControl rc;
 * gst_velkor_lib_rate_control_init (&rc, 2000, 0, 32, 30, 1, 0, 22, TRUE, FALSE);
 * guint8 qp = rc.qp;
 * for (;;) {
 *   guint32 bits = encode_frame (qp);   // the element's encoder
 *   gst_velkor_lib_rate_control_frame_and_mad_update (&rc, bits, 0, is_key_frame);
 *   qp = gst_velkor_lib_rate_control_update (&rc);
 *   drop_input_frames (rc.skip_frames);
 * }
 * ]|
 */
#ifndef GST_VELKOR_RATECONTROL_H
#define GST_VELKOR_RATECONTROL_H

#include <gst/gst.h>
#include <gst/velkorlib/gstvelkorapi.h>

G_BEGIN_DECLS

/**
 * GST_VELKOR_RATE_CONTROL_HISTORY:
 *
 * Slots of the history rings of #GstVelkorRateControl; @window_length uses
 * the first 1 to 60 of them.
 */
#define GST_VELKOR_RATE_CONTROL_HISTORY 60

typedef struct _GstVelkorRateControl GstVelkorRateControl;

/**
 * GstVelkorRateControl:
 * @skip_frames_enabled: each update ends with the skip decision
 * @gop_mode: GOP counting and the GOP-level target run
 * @initialized: 1 after gst_velkor_lib_rate_control_init()
 * @enabled: set to 1 by initialisation; not read
 * @target_bitrate: bit/s aimed at: 95 % of @bitrate
 * @bitrate: requested bit/s (kbit/s x 1024)
 * @frame_bits: size of the last reported frame in bits
 * @skip_frames: input frames to skip, decided by the last update
 * @max_skip_frames: most frames one decision skips: 10 in mode 0, 1 in mode
 *   1, 2 otherwise
 * @skip_threshold: windowed bits at or above which frames are skipped: 105 %
 *   of @bitrate
 * @reserved: cleared by initialisation; not used
 * @qp: QP of the next frame
 * @qp_computed: QP computed by the last update
 * @qp_max: highest QP: 36 in mode 0, 42 in mode 1, 40 otherwise, or the first
 *   QP + 2 when that is higher
 * @qp_min: lowest QP: the first QP
 * @min_qp_updates: updates at @qp_min with an empty buffer
 * @bits_per_frame: @target_bitrate per frame
 * @target_floor: lowest @frame_target in GOP mode
 * @frame_target: bits aimed at for one frame
 * @fullness: bits above target so far (virtual buffer); may be negative
 * @qp_delta: last QP step before truncation
 * @gop_length: frames per GOP
 * @gop_frame: frames counted since the GOP began
 * @gop_pending: a new GOP begins at the next GOP count
 * @gop_start: this update is the first of a GOP
 * @gop_budget: @bits_per_frame x @gop_length
 * @gop_remaining: @gop_budget less the bits reported since the GOP began;
 *   for the caller, not used in decisions
 * @bits_history: frame size per slot
 * @key_history: key frame flag per slot
 * @skip_history: skip decision per slot
 * @window_bits: windowed bits per slot
 * @qp_history: QP per slot
 * @history_count: slots filled so far
 * @window_length: slots in the window: the integer frame rate, 1 to 60
 * @history_index: the slot of the last reported frame
 *
 * The rate controller's state for one stream.  The caller allocates and owns
 * it (no initialisation needed before gst_velkor_lib_rate_control_init(),
 * which sets every field) and may read every field.
 */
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

/**
 * gst_velkor_lib_rate_control_init:
 * @rc: the caller's record; every field is set
 * @bitrate: requested rate in kbit/s (1024 bit/s); 0 when not given
 * @max_bitrate: highest rate in kbit/s; 0 when not given.  The lower
 *   non-zero one of the two is used, clamped to 1 to 50000
 * @gop_length: frames per GOP; 0 means 32
 * @fps_n: frame rate numerator; 0 or less is taken as 1
 * @fps_d: frame rate denominator; 0 or less is taken as 1
 * @mode: 0 skips up to 10 frames at once and holds the QP at 36 or below,
 *   1 up to 1 frame and 42, any other mode up to 2 frames and 40
 * @qp: the first and lowest QP, clamped to 1 to 49
 * @skip_frames_enabled: non-zero: each update decides how many input frames
 *   to skip
 * @gop_mode: non-zero: count GOPs and pay each key frame from a GOP-level
 *   target
 *
 * Sets up the record for a stream.
 */
GST_VELKOR_LIB_API void gst_velkor_lib_rate_control_init(GstVelkorRateControl *rc, guint32 bitrate,
                                                         guint32 max_bitrate, gint32 gop_length,
                                                         gint32 fps_n, gint32 fps_d, gint32 mode,
                                                         guint8 qp, gint32 skip_frames_enabled,
                                                         gint32 gop_mode);
/**
 * gst_velkor_lib_rate_control_frame_and_mad_update:
 * @rc: the stream's record
 * @frame_bits: the encoded frame's size in bits
 * @mad: accepted and not used
 * @key_frame: non-zero for a key frame
 *
 * Reports one encoded frame, before gst_velkor_lib_rate_control_update():
 * stores it in the next history slot and adds its excess over the frame
 * target to the virtual buffer (@fullness).
 */
GST_VELKOR_LIB_API void gst_velkor_lib_rate_control_frame_and_mad_update(GstVelkorRateControl *rc,
                                                                         guint32 frame_bits,
                                                                         guint32 mad,
                                                                         gint32 key_frame);
/**
 * gst_velkor_lib_rate_control_update:
 * @rc: the stream's record
 *
 * Runs rate_control_count_frames_in_GOP() (in GOP mode),
 * rate_control_update_stats(), rate_control_update_bitrate(),
 * rate_control_frame_layer_compute_QP() and, with skipping on,
 * rate_control_frame_layer_perform_skip_frames().  A QP decrease applies at
 * once, an increase only when the next update agrees; one step moves the QP
 * by at most +4 or -6.
 *
 * Returns: the QP of the next frame, @qp_min to @qp_max (1 to 51); with
 * skipping on, @rc->skip_frames then holds how many input frames to drop.
 */
GST_VELKOR_LIB_API guint8 gst_velkor_lib_rate_control_update(GstVelkorRateControl *rc);

/**
 * rate_control_count_frames_in_GOP:
 * @rc: the stream's record
 *
 * Step of gst_velkor_lib_rate_control_update(): counts the frame into its
 * GOP and marks the first update of a new GOP.
 */
GST_VELKOR_LIB_API void rate_control_count_frames_in_GOP(GstVelkorRateControl *rc);
/**
 * rate_control_update_stats:
 * @rc: the stream's record
 *
 * Step of gst_velkor_lib_rate_control_update(): records the QP in the
 * current slot and, in GOP mode, sets the frame target and its floor (a
 * sixteenth of the frame that opened the GOP, halving down to the floor).
 */
GST_VELKOR_LIB_API void rate_control_update_stats(GstVelkorRateControl *rc);
/**
 * rate_control_update_bitrate:
 * @rc: the stream's record
 *
 * Step of gst_velkor_lib_rate_control_update(): the bits of the last
 * @window_length frames (skipped frames widening the window) into the
 * current slot of @window_bits.
 */
GST_VELKOR_LIB_API void rate_control_update_bitrate(GstVelkorRateControl *rc);
/**
 * rate_control_frame_layer_compute_QP:
 * @rc: the stream's record
 *
 * Step of gst_velkor_lib_rate_control_update(): computes the next QP from
 * the last frame's excess over its target and the virtual buffer, within the
 * step limits and @qp_min to @qp_max, into @qp_computed and @qp.
 */
GST_VELKOR_LIB_API void rate_control_frame_layer_compute_QP(GstVelkorRateControl *rc);
/**
 * rate_control_frame_layer_perform_skip_frames:
 * @rc: the stream's record
 *
 * Step of gst_velkor_lib_rate_control_update(): decides how many input
 * frames to skip and leaves the count in @skip_frames.
 */
GST_VELKOR_LIB_API void rate_control_frame_layer_perform_skip_frames(GstVelkorRateControl *rc);

G_END_DECLS

#endif /* GST_VELKOR_RATECONTROL_H */
