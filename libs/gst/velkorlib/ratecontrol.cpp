/* SPDX-License-Identifier: LGPL-2.1-or-later */
#include "ratecontrol.h"

#include <algorithm>

namespace {

constexpr guint32 kMaxRateKbit = 50000;

// The controller's sums and budgets are 32-bit and wrap on overflow; these
// keep that two's-complement behaviour without signed overflow.
gint32 wrap_add(gint32 a, gint32 b) {
  return static_cast<gint32>(static_cast<guint32>(a) + static_cast<guint32>(b));
}
gint32 wrap_sub(gint32 a, gint32 b) {
  return static_cast<gint32>(static_cast<guint32>(a) - static_cast<guint32>(b));
}
gint32 wrap_mul(gint32 a, gint32 b) {
  return static_cast<gint32>(static_cast<guint32>(a) * static_cast<guint32>(b));
}

struct ModeLimits {
  guint32 max_skip_frames;
  gint32 qp_ceiling;
};

// Mode 0 keeps QP lowest and may skip many frames in a row, mode 1 skips at most one and lets QP
// climb highest, and other values lie between.
ModeLimits mode_limits(gint32 mode) {
  switch (mode) {
    case 0:
      return {10, 36};
    case 1:
      return {1, 42};
    default:
      return {2, 40};
  }
}

// Takes the lower of the two rates, where 0 means not given: (4000, 2000) gives 2000, (0, 2000)
// gives 2000 and (4000, 0) gives 4000. The result is at least 1, so later rates are not zero.
guint32 chosen_rate_kbit(guint32 bitrate, guint32 max_bitrate) {
  guint32 kbit;
  if (max_bitrate != 0 && max_bitrate < bitrate)
    kbit = max_bitrate;
  else
    kbit = bitrate != 0 ? bitrate : max_bitrate;
  if (kbit == 0) kbit = 1;
  return std::min(kbit, kMaxRateKbit);
}

// The step is truncated toward zero and then limited to +4/-6 anyway, so
// limiting it first changes no result and keeps the conversion defined.
gint32 truncate_step(gfloat step) {
  return static_cast<gint32>(std::clamp(step, -64.0f, 64.0f));
}

}  // namespace

extern "C" {

void gst_velkor_lib_rate_control_init(GstVelkorRateControl *rc, guint32 bitrate,
                                      guint32 max_bitrate, gint32 gop_length, gint32 fps_n,
                                      gint32 fps_d, gint32 mode, guint8 qp,
                                      gint32 skip_frames_enabled, gint32 gop_mode) {
  rc->skip_frames_enabled = skip_frames_enabled;
  rc->gop_mode = gop_mode;

  rc->enabled = 1;
  // A kbit counts as 1024 bits here. For 2000 kbit the rate is 2048000, the target 1945600 (95%)
  // and the skip threshold 2150400 (105%); at 25 frames per second that gives 77824 bits per
  // frame.
  rc->bitrate = chosen_rate_kbit(bitrate, max_bitrate) << 10;
  rc->target_bitrate = static_cast<guint32>(static_cast<double>(rc->bitrate) * 0.95);

  const guint8 initial_qp = std::clamp<guint8>(qp, 1, 49);
  // The starting QP is also the floor: the controller raises QP above it and comes back to it, but
  // does not go below.
  rc->qp_min = initial_qp;

  rc->frame_bits = 0;
  rc->skip_frames = 0;
  rc->qp_delta = 0.0f;
  const ModeLimits limits = mode_limits(mode);
  rc->max_skip_frames = limits.max_skip_frames;
  rc->skip_threshold = static_cast<guint32>(static_cast<double>(rc->bitrate) * 1.05);

  // Frame rate terms of zero or less become 1, which keeps the divisions below defined.
  if (fps_d <= 0) fps_d = 1;
  if (fps_n <= 0) fps_n = 1;
  rc->bits_per_frame = static_cast<gint32>(
      static_cast<guint32>(static_cast<guint64>(rc->target_bitrate) * static_cast<guint64>(fps_d) /
                           static_cast<guint64>(fps_n)));
  // Below one frame per second a window of one frame spans more than a second.
  if (fps_n < fps_d)
    rc->skip_threshold =
        static_cast<guint32>(static_cast<guint64>(rc->skip_threshold) *
                             static_cast<guint64>(fps_d) / static_cast<guint64>(fps_n));
  // One slot per frame of a second, but never more slots than the ring has.
  const gint32 frames_per_second = std::min(fps_n / fps_d, GST_VELKOR_RATE_CONTROL_HISTORY);
  rc->window_length = frames_per_second == 0 ? 1 : static_cast<guint8>(frames_per_second);

  rc->target_floor = rc->bits_per_frame;
  rc->frame_target = rc->bits_per_frame;
  rc->fullness = 0;
  rc->reserved = 0;
  rc->history_index = 0;
  // Slot 0 counts as a frame of zero bits from the start, so the first averages come out low.
  rc->history_count = 1;
  const guint8 qp_history_fill = static_cast<guint8>(limits.qp_ceiling - initial_qp);
  for (int i = 0; i < GST_VELKOR_RATE_CONTROL_HISTORY; ++i) {
    rc->bits_history[i] = 0;
    rc->key_history[i] = 0;
    rc->skip_history[i] = 0;
    rc->window_bits[i] = 0;
    rc->qp_history[i] = qp_history_fill;
  }

  rc->gop_length = gop_length != 0 ? gop_length : 32;
  rc->gop_budget = wrap_mul(rc->bits_per_frame, rc->gop_length);
  rc->gop_remaining = rc->gop_budget;
  rc->gop_frame = 0;
  rc->gop_pending = 0;
  rc->gop_start = 0;

  rc->qp = initial_qp;
  rc->qp_computed = initial_qp;
  rc->min_qp_updates = 0;

  // A start at or above the mode's ceiling still gets two steps of room, for example 40 in mode 0
  // gives 42. The starting limit of 49 keeps this within 51.
  gint32 qp_max = initial_qp < limits.qp_ceiling ? limits.qp_ceiling : initial_qp + 2;
  rc->qp_max = static_cast<guint8>(std::clamp(qp_max, 3, 51));

  rc->initialized = 1;
}

void gst_velkor_lib_rate_control_frame_and_mad_update(GstVelkorRateControl *rc, guint32 frame_bits,
                                                      guint32 mad, gint32 key_frame) {
  rc->history_index = static_cast<guint8>(rc->history_index + 1);
  if (rc->history_index >= rc->window_length) rc->history_index = 0;

  rc->bits_history[rc->history_index] = frame_bits;
  rc->key_history[rc->history_index] = key_frame;
  rc->frame_bits = frame_bits;
  if (rc->history_count < rc->window_length) rc->history_count++;

  // Restarts the GOP count; the pending flag is turned into gop_start by the next update.
  if (key_frame) {
    rc->gop_pending = 1;
    rc->gop_frame = 0;
  }
  // The frame that opens a GOP is paid for by the GOP-level target instead.
  if (rc->gop_mode && rc->gop_pending) return;

  // Fullness grows by what the frame spent beyond its target and may go negative as credit. The
  // cap of four average frames bounds how long one oversized frame keeps pushing QP up.
  rc->fullness =
      wrap_sub(wrap_add(rc->fullness, static_cast<gint32>(frame_bits)), rc->frame_target);
  const gint32 fullness_cap = wrap_mul(4, rc->bits_per_frame);
  if (rc->fullness > fullness_cap) rc->fullness = fullness_cap;
}

// Sets gop_start for the one update that follows a pending GOP. With a gop_length of 30, the 30th
// update sets gop_pending, so the next frame is treated as an opening frame even when it is not
// reported as a key frame.
void rate_control_count_frames_in_GOP(GstVelkorRateControl *rc) {
  rc->gop_frame = wrap_add(rc->gop_frame, 1);
  if (rc->gop_frame >= rc->gop_length) {
    rc->gop_pending = 1;
    rc->gop_frame = 0;
  } else if (rc->gop_pending) {
    rc->gop_start = 1;
    rc->gop_pending = 0;
  } else {
    rc->gop_start = 0;
  }
}

void rate_control_update_stats(GstVelkorRateControl *rc) {
  // Must run before the QP stage, which overwrites rc->qp.
  rc->qp_history[rc->history_index] = rc->qp;
  if (!rc->gop_mode) return;

  if (rc->gop_start) {
    rc->gop_remaining = rc->gop_budget;
    // Twice the opening frame's excess, spread over the rest of the GOP.
    gint32 excess = wrap_mul(wrap_sub(static_cast<gint32>(rc->frame_bits), rc->bits_per_frame), 2);
    // The guard avoids a division by zero for a GOP of one frame; for two frames the divisor would
    // be 1 anyway.
    if (rc->gop_length >= 3) excess /= rc->gop_length - 1;
    rc->target_floor = excess <= 0 ? rc->bits_per_frame : wrap_sub(rc->bits_per_frame, excess);
    // With 77824 bits per frame and a GOP of 30, an opening frame of 400000 bits gives an excess
    // of 22219 and a floor of 55605. A far larger opening frame is stopped at a sixth of the
    // average, 12970.
    rc->target_floor = std::max(rc->target_floor, rc->bits_per_frame / 6);
    rc->frame_target = static_cast<gint32>(rc->frame_bits) / 16;
  } else if (rc->target_floor < rc->frame_target) {
    // A target left high by a large opening frame halves on each update until it reaches the
    // floor: 100000, 50000, 25000, then 12970.
    rc->frame_target /= 2;
  }
  if (rc->frame_target < rc->target_floor) rc->frame_target = rc->target_floor;
  rc->gop_remaining = wrap_sub(rc->gop_remaining, static_cast<gint32>(rc->frame_bits));
}

// Estimates the rate over about one second by walking back from the current slot through the
// filled part of the ring. While the ring is filling, history_count scales the result down. With
// 25 full slots, a sum of 2200000 and 5 skipped frames, the result is 25 * 2200000 / 30 = 1833333.
void rate_control_update_bitrate(GstVelkorRateControl *rc) {
  const guint8 current = rc->history_index;
  rc->bits_history[current] = rc->frame_bits;
  rc->window_bits[current] = 0;

  guint32 sum = 0;
  guint32 skipped = 0;
  int slot = current;
  for (int n = 0; n < rc->history_count; ++n) {
    // Past key frames count at a quarter when GOPs are long enough to spread them.
    if (rc->key_history[slot] && rc->gop_length >= 9)
      sum += static_cast<guint32>(static_cast<gint32>(rc->bits_history[slot]) / 4);
    else
      sum += rc->bits_history[slot];
    skipped += rc->skip_history[slot];
    slot = slot == 0 ? rc->window_length - 1 : slot - 1;
  }

  // Skipped frames widen the time the window spans.
  const guint32 divisor = rc->window_length + skipped;
  if (divisor != 0) rc->window_bits[current] = rc->history_count * sum / divisor;
}

// Turns the last frame's overshoot, plus a bounded share of the fullness, into a QP step measured
// in halves of the frame target. With a frame of 100000 bits, a target and average of 77824 and a
// fullness of 60000, the share is 25941 and the step 48117 / 38912, about 1.24, so the candidate
// is one higher.
void rate_control_frame_layer_compute_QP(GstVelkorRateControl *rc) {
  const gint32 cur = rc->qp;
  const gint32 bpf = rc->bits_per_frame;

  gint32 share;
  if (rc->fullness <= 0) {
    share = 0;
    if (rc->qp_min == cur) {
      rc->min_qp_updates = static_cast<guint8>(rc->min_qp_updates + 1);
      // A buffer that stays empty at the lowest QP stops banking credit.
      if (rc->min_qp_updates >= 11) rc->fullness = 0;
    } else {
      rc->min_qp_updates = 0;
    }
  } else if (rc->fullness < wrap_mul(2, bpf)) {
    share = std::min(rc->fullness / 2, bpf / 3);
  } else {
    share = std::min(rc->fullness, bpf / 2);
  }

  gint32 candidate;
  if (rc->gop_mode && rc->gop_start) {
    // An opening frame is large by nature, so its size must not drive QP up.
    rc->qp_delta = 0.0f;
    candidate = cur;
  } else {
    gfloat step =
        static_cast<gfloat>(wrap_sub(static_cast<gint32>(rc->frame_bits), rc->frame_target)) +
        static_cast<gfloat>(share);
    // A target of 0 or 1 shifted right would be a zero divisor.
    if (rc->frame_target >= 3) step /= static_cast<gfloat>(rc->frame_target >> 1);
    rc->qp_delta = step;
    candidate = cur + truncate_step(step);
  }

  candidate = std::min(candidate, cur + 4);
  candidate = std::max(candidate, cur - 6);
  candidate = std::min<gint32>(candidate, rc->qp_max);
  // Applied last, so the floor wins over the step limits.
  candidate = std::max<gint32>(candidate, rc->qp_min);

  // A decrease applies at once, an increase only when the next update agrees.
  if (candidate < rc->qp_computed) {
    rc->qp = rc->qp_computed = static_cast<guint8>(candidate);
  } else {
    // In effect the lower of two successive candidates is used: from QP 30, a candidate of 33
    // leaves 30 in place, and a following 32 then applies 32.
    rc->qp = rc->qp_computed;
    rc->qp_computed = static_cast<guint8>(candidate);
  }
}

// Skips frames while the windowed rate is at or over the threshold, counting one frame target as
// saved per skip. With a threshold of 2150400, a window of 2300000 and a target of 77824, two
// skips bring it to 2144352, if the mode allows two. The stored count widens the window in later
// updates.
void rate_control_frame_layer_perform_skip_frames(GstVelkorRateControl *rc) {
  const guint8 current = rc->history_index;
  guint32 window = rc->window_bits[current];
  const guint32 target = static_cast<guint32>(rc->frame_target);

  rc->skip_frames = 0;
  if (window < rc->skip_threshold) {
    rc->skip_history[current] = 0;
    return;
  }
  if (rc->max_skip_frames == 0) {
    rc->fullness = wrap_add(rc->fullness, rc->frame_target);
    rc->skip_history[current] = 0;
    return;
  }
  guint32 n = 1;
  window -= target;
  while (window >= rc->skip_threshold && n < rc->max_skip_frames) {
    window -= target;
    n++;
  }
  rc->skip_frames = n;
  rc->skip_history[current] = static_cast<guint8>(n);
  // One frame target is added however many frames are skipped, so QP is pushed up as well.
  rc->fullness = wrap_add(rc->fullness, rc->frame_target);
}

// Call once per frame, after its size has been reported. The number of frames to skip is left in
// rc->skip_frames.
guint8 gst_velkor_lib_rate_control_update(GstVelkorRateControl *rc) {
  if (rc->gop_mode) rate_control_count_frames_in_GOP(rc);
  rate_control_update_stats(rc);
  rate_control_update_bitrate(rc);
  rate_control_frame_layer_compute_QP(rc);
  if (rc->skip_frames_enabled) rate_control_frame_layer_perform_skip_frames(rc);
  return rc->qp;
}

}  // extern "C"
