/* SPDX-License-Identifier: LGPL-2.1-or-later */
// The frame-layer rate controller: initialisation, each step of an update on
// hand-computed values, and long scripted runs checked for its invariants.
#include <gst/velkorlib/gstvelkorlib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace {

using RC = GstVelkorRateControl;
constexpr int kSlots = GST_VELKOR_RATE_CONTROL_HISTORY;

// The record is filled with 0xA5 first, so a field that initialisation forgets shows up as garbage
// instead of a lucky zero. The maximum rate is passed as 0 and the frame rate denominator as 1.
// The defaults are the worked example that most expected numbers below build on.
RC make(guint32 kbit = 1000, gint32 fps = 25, gint32 mode = 0, guint8 qp = 30, gint32 skip = 0,
        gint32 gop_mode = 0, gint32 gop_length = 32) {
  RC rc;
  std::memset(&rc, 0xA5, sizeof rc);
  gst_velkor_lib_rate_control_init(&rc, kbit, 0, gop_length, fps, 1, mode, qp, skip, gop_mode);
  return rc;
}

// Fields are compared one by one because padding between them may differ in records that are
// otherwise equal. The arrays have no gaps between elements, so memcmp is enough there. A field
// added to the record has to be added here too, or a difference in it goes unnoticed.
void expect_same(const RC &a, const RC &b) {
#define SAME(f) EXPECT_EQ(a.f, b.f) << #f
  SAME(skip_frames_enabled);
  SAME(gop_mode);
  SAME(initialized);
  SAME(enabled);
  SAME(target_bitrate);
  SAME(bitrate);
  SAME(frame_bits);
  SAME(skip_frames);
  SAME(max_skip_frames);
  SAME(skip_threshold);
  SAME(reserved);
  SAME(qp);
  SAME(qp_computed);
  SAME(qp_max);
  SAME(qp_min);
  SAME(min_qp_updates);
  SAME(bits_per_frame);
  SAME(target_floor);
  SAME(frame_target);
  SAME(fullness);
  SAME(qp_delta);
  SAME(gop_length);
  SAME(gop_frame);
  SAME(gop_pending);
  SAME(gop_start);
  SAME(gop_budget);
  SAME(gop_remaining);
  SAME(history_count);
  SAME(window_length);
  SAME(history_index);
#undef SAME
  EXPECT_EQ(0, std::memcmp(a.bits_history, b.bits_history, sizeof a.bits_history));
  EXPECT_EQ(0, std::memcmp(a.key_history, b.key_history, sizeof a.key_history));
  EXPECT_EQ(0, std::memcmp(a.skip_history, b.skip_history, sizeof a.skip_history));
  EXPECT_EQ(0, std::memcmp(a.window_bits, b.window_bits, sizeof a.window_bits));
  EXPECT_EQ(0, std::memcmp(a.qp_history, b.qp_history, sizeof a.qp_history));
}

// How the numbers follow: 1000 * 1024 = 1024000 bits/s; 95% of that is the target, 972800, and
// 105% the skip threshold, 1075200. At 25 fps a frame gets 972800 / 25 = 38912 bits, and a GOP of
// 32 frames gets 32 * 38912 = 1245184.
TEST(RateControlInit, WorkedExampleSetsEveryField) {
  RC rc = make();
  EXPECT_EQ(rc.skip_frames_enabled, 0);
  EXPECT_EQ(rc.gop_mode, 0);
  EXPECT_EQ(rc.initialized, 1);
  EXPECT_EQ(rc.enabled, 1);
  EXPECT_EQ(rc.bitrate, 1024000u);
  EXPECT_EQ(rc.target_bitrate, 972800u);
  EXPECT_EQ(rc.skip_threshold, 1075200u);
  EXPECT_EQ(rc.frame_bits, 0u);
  EXPECT_EQ(rc.skip_frames, 0u);
  EXPECT_EQ(rc.max_skip_frames, 10u);
  EXPECT_EQ(rc.reserved, 0);
  EXPECT_EQ(rc.qp, 30);
  EXPECT_EQ(rc.qp_computed, 30);
  EXPECT_EQ(rc.qp_min, 30);
  EXPECT_EQ(rc.qp_max, 36);
  EXPECT_EQ(rc.min_qp_updates, 0);
  EXPECT_EQ(rc.bits_per_frame, 38912);
  EXPECT_EQ(rc.target_floor, 38912);
  EXPECT_EQ(rc.frame_target, 38912);
  EXPECT_EQ(rc.fullness, 0);
  EXPECT_EQ(rc.qp_delta, 0.0f);
  EXPECT_EQ(rc.gop_length, 32);
  EXPECT_EQ(rc.gop_frame, 0);
  EXPECT_EQ(rc.gop_pending, 0);
  EXPECT_EQ(rc.gop_start, 0);
  EXPECT_EQ(rc.gop_budget, 1245184);
  EXPECT_EQ(rc.gop_remaining, 1245184);
  for (int i = 0; i < kSlots; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rc.bits_history[i], 0u);
    EXPECT_EQ(rc.key_history[i], 0);
    EXPECT_EQ(rc.skip_history[i], 0);
    EXPECT_EQ(rc.window_bits[i], 0u);
    // Each slot starts with the QP limit of the mode minus the starting QP, here 36 - 30.
    EXPECT_EQ(rc.qp_history[i], 6);
  }
  // Slot 0 already counts as a frame of zero bits, so the first real frame goes to slot 1 and
  // raises the count to 2.
  EXPECT_EQ(rc.history_count, 1);
  EXPECT_EQ(rc.window_length, 25);
  EXPECT_EQ(rc.history_index, 0);
}

// One row holds the arguments, then the expected fields in the order declared here. qp_out is
// checked against the applied QP, the candidate and qp_min, which all start equal.
struct InitCase {
  const char *what;
  guint32 kbit, max_kbit;
  gint32 gop_length, fps_n, fps_d, mode;
  guint8 qp;
  // expected
  guint32 bitrate, target_bitrate, skip_threshold;
  // Signed, unlike the rates above: a large frame budget keeps its low 32 bits, and the GOP budget
  // made from it can come out negative.
  gint32 bits_per_frame;
  guint8 window_length;
  gint32 gop_length_out, gop_budget;
  guint32 max_skip_frames;
  // An unsigned byte, so a starting QP above the mode's limit wraps: 36 - 40 is stored as 252.
  guint8 qp_out, qp_max, qp_history;
};

// Rates: a nonzero maximum below the rate wins, a rate of 0 takes the maximum, both 0 still leave
// 1 kbit/s, and the cap is 50000. The QP is clamped to 1..49. Mode 0 limits it to 36 and allows 10
// skipped frames, mode 1 gives 42 and 1, and the other modes tested give 40 and 2. A starting QP
// at or above the limit lifts qp_max to QP + 2, so 40 in mode 0 gives 42.
TEST(RateControlInit, Variants) {
  // Below one frame per second the skip threshold grows with the frame duration: 1/2 fps doubles
  // 1075200 to 2150400. At 1/10000 fps the frame budget of 9728000000 keeps its low 32 bits,
  // 1138065408. A rate of 0/0 behaves as 1/1 and -5/3 as 1/3. A GOP length of 0 becomes 32.
  const InitCase cases[] = {
      {"max below rate", 4000, 2000, 32, 25, 1, 0, 30, 2048000, 1945600, 2150400, 77824, 25, 32,
       2490368, 10, 30, 36, 6},
      {"max above rate", 2000, 4000, 32, 25, 1, 0, 30, 2048000, 1945600, 2150400, 77824, 25, 32,
       2490368, 10, 30, 36, 6},
      {"rate 0 takes max", 0, 3000, 32, 25, 1, 0, 30, 3072000, 2918400, 3225600, 116736, 25, 32,
       3735552, 10, 30, 36, 6},
      {"both 0", 0, 0, 32, 25, 1, 0, 30, 1024, 972, 1075, 38, 25, 32, 1216, 10, 30, 36, 6},
      {"capped at 50000", 60000, 0, 32, 25, 1, 0, 30, 51200000, 48640000, 53760000, 1945600, 25, 32,
       62259200, 10, 30, 36, 6},
      {"qp 0", 1000, 0, 32, 25, 1, 0, 0, 1024000, 972800, 1075200, 38912, 25, 32, 1245184, 10, 1,
       36, 35},
      {"qp 60", 1000, 0, 32, 25, 1, 0, 60, 1024000, 972800, 1075200, 38912, 25, 32, 1245184, 10, 49,
       51, 243},
      {"qp 40 mode 0", 1000, 0, 32, 25, 1, 0, 40, 1024000, 972800, 1075200, 38912, 25, 32, 1245184,
       10, 40, 42, 252},
      {"qp 36 mode 0", 1000, 0, 32, 25, 1, 0, 36, 1024000, 972800, 1075200, 38912, 25, 32, 1245184,
       10, 36, 38, 0},
      {"mode 1", 1000, 0, 32, 25, 1, 1, 30, 1024000, 972800, 1075200, 38912, 25, 32, 1245184, 1, 30,
       42, 12},
      {"mode 2", 1000, 0, 32, 25, 1, 2, 30, 1024000, 972800, 1075200, 38912, 25, 32, 1245184, 2, 30,
       40, 10},
      {"mode -1", 1000, 0, 32, 25, 1, -1, 45, 1024000, 972800, 1075200, 38912, 25, 32, 1245184, 2,
       45, 47, 251},
      {"fps 0/0", 1000, 0, 32, 0, 0, 0, 30, 1024000, 972800, 1075200, 972800, 1, 32, 31129600, 10,
       30, 36, 6},
      {"fps 30000/1001", 1000, 0, 32, 30000, 1001, 0, 30, 1024000, 972800, 1075200, 32459, 29, 32,
       1038688, 10, 30, 36, 6},
      {"fps 1/2", 1000, 0, 32, 1, 2, 0, 30, 1024000, 972800, 2150400, 1945600, 1, 32, 62259200, 10,
       30, 36, 6},
      {"fps -5/3", 1000, 0, 32, -5, 3, 0, 30, 1024000, 972800, 3225600, 2918400, 1, 32, 93388800,
       10, 30, 36, 6},
      {"bits per frame wraps", 1000, 0, 32, 1, 10000, 0, 30, 1024000, 972800, 2162065408u,
       1138065408, 1, 32, 2058354688, 10, 30, 36, 6},
      {"gop budget wraps", 50000, 0, 32, 1, 2, 0, 30, 51200000, 48640000, 107520000, 97280000, 1,
       32, -1182007296, 10, 30, 36, 6},
      {"gop 0", 1000, 0, 0, 25, 1, 0, 30, 1024000, 972800, 1075200, 38912, 25, 32, 1245184, 10, 30,
       36, 6},
      {"gop 8", 1000, 0, 8, 25, 1, 0, 30, 1024000, 972800, 1075200, 38912, 25, 8, 311296, 10, 30,
       36, 6},
      // The ring has 60 slots: faster rates still average over 60 frames.
      {"fps 120", 1000, 0, 8, 120, 1, 0, 30, 1024000, 972800, 1075200, 8106, 60, 8, 64848, 10, 30,
       36, 6},
      {"fps 256", 1000, 0, 8, 256, 1, 0, 30, 1024000, 972800, 1075200, 3800, 60, 8, 30400, 10, 30,
       36, 6},
      {"fps 1000", 1000, 0, 8, 1000, 1, 0, 30, 1024000, 972800, 1075200, 972, 60, 8, 7776, 10, 30,
       36, 6},
  };
  for (const InitCase &c : cases) {
    SCOPED_TRACE(c.what);
    RC rc;
    std::memset(&rc, 0x5A, sizeof rc);
    gst_velkor_lib_rate_control_init(&rc, c.kbit, c.max_kbit, c.gop_length, c.fps_n, c.fps_d,
                                     c.mode, c.qp, 1, 1);
    EXPECT_EQ(rc.bitrate, c.bitrate);
    EXPECT_EQ(rc.target_bitrate, c.target_bitrate);
    EXPECT_EQ(rc.skip_threshold, c.skip_threshold);
    EXPECT_EQ(rc.bits_per_frame, c.bits_per_frame);
    // GOP mode is on in these cases, yet the target starts at the plain per-frame budget; it
    // changes when a GOP opens.
    EXPECT_EQ(rc.frame_target, c.bits_per_frame);
    EXPECT_EQ(rc.target_floor, c.bits_per_frame);
    EXPECT_EQ(rc.window_length, c.window_length);
    EXPECT_EQ(rc.gop_length, c.gop_length_out);
    EXPECT_EQ(rc.gop_budget, c.gop_budget);
    EXPECT_EQ(rc.gop_remaining, c.gop_budget);
    EXPECT_EQ(rc.max_skip_frames, c.max_skip_frames);
    EXPECT_EQ(rc.qp, c.qp_out);
    EXPECT_EQ(rc.qp_computed, c.qp_out);
    EXPECT_EQ(rc.qp_min, c.qp_out);
    EXPECT_EQ(rc.qp_max, c.qp_max);
    // The first and last slots stand for the whole fill, which the worked example checks slot by
    // slot.
    EXPECT_EQ(rc.qp_history[0], c.qp_history);
    EXPECT_EQ(rc.qp_history[kSlots - 1], c.qp_history);
    EXPECT_EQ(rc.skip_frames_enabled, 1);
    EXPECT_EQ(rc.gop_mode, 1);
    EXPECT_EQ(rc.history_count, 1);
  }
}

// The used record ran with another rate, mode, GOP length, skipping and GOP mode, and 100 frames
// lap its 25-slot window several times, so leftovers sit in scalars and arrays alike. The two
// records also start from different memory, so a field that initialisation leaves alone would
// differ.
TEST(RateControlInit, InitialisingAgainResetsEveryField) {
  RC used = make(2000, 30, 1, 25, 1, 1, 10);
  for (guint32 n = 0; n < 100; ++n) {
    gst_velkor_lib_rate_control_frame_and_mad_update(&used, 20000 + n * 997, 7, n % 10 == 0);
    gst_velkor_lib_rate_control_update(&used);
  }
  RC fresh;
  std::memset(&fresh, 0, sizeof fresh);
  gst_velkor_lib_rate_control_init(&fresh, 1000, 0, 32, 25, 1, 0, 30, 0, 0);
  gst_velkor_lib_rate_control_init(&used, 1000, 0, 32, 25, 1, 0, 30, 0, 0);
  expect_same(used, fresh);
}

// At frame rates above 60 every slot the controller touches stays inside the
// ring, and the record's neighbours are left alone.
TEST(RateControlInit, FastFrameRatesStayInsideTheRing) {
  // A write just before or after the record changes a guard byte. The fill happens before
  // initialisation, which then overwrites the record in the middle and leaves both guards at 0xC3.
  struct Guarded {
    guint8 before[64];
    RC rc;
    guint8 after[64];
  };
  for (gint32 fps : {120, 1000}) {
    SCOPED_TRACE(fps);
    Guarded g;
    std::memset(&g, 0xC3, sizeof g);
    gst_velkor_lib_rate_control_init(&g.rc, 4000, 0, 32, fps, 1, 0, 30, 1, 1);
    ASSERT_EQ(g.rc.window_length, kSlots);
    // 500 frames go round the 60 slots more than eight times, so the index wraps repeatedly and
    // the count reaches its ceiling.
    for (guint32 n = 0; n < 500; ++n) {
      gst_velkor_lib_rate_control_frame_and_mad_update(&g.rc, 3000 + (n * 7919) % 20000, 0,
                                                       n % 32 == 0);
      gst_velkor_lib_rate_control_update(&g.rc);
      ASSERT_LT(g.rc.history_index, kSlots);
      ASSERT_LE(g.rc.history_count, kSlots);
    }
    EXPECT_EQ(g.rc.history_count, kSlots);
    EXPECT_EQ(g.rc.window_length, kSlots);
    for (int i = 0; i < 64; ++i) {
      EXPECT_EQ(g.before[i], 0xC3);
      EXPECT_EQ(g.after[i], 0xC3);
    }
  }
}

// 1000 kbit/s at 25 fps and QP 30: a frame of 58368 bits is half a frame over.
TEST(RateControlUpdate, WorkedExampleStepByStep) {
  RC rc = make();
  gst_velkor_lib_rate_control_frame_and_mad_update(&rc, 58368, 12345, 0);
  EXPECT_EQ(rc.history_index, 1);
  EXPECT_EQ(rc.history_count, 2);
  EXPECT_EQ(rc.bits_history[1], 58368u);
  EXPECT_EQ(rc.frame_bits, 58368u);
  // Fullness grows by what the frame spent above its target: 58368 - 38912 = 19456.
  EXPECT_EQ(rc.fullness, 19456);

  // The statistics step stores the QP in the frame's own slot, 1. Slot 2 still holds the 6 from
  // initialisation.
  rate_control_update_stats(&rc);
  EXPECT_EQ(rc.qp_history[1], 30);
  EXPECT_EQ(rc.qp_history[2], 6);
  EXPECT_EQ(rc.frame_target, 38912);

  rate_control_update_bitrate(&rc);
  // The window figure is slot count times summed bits over window length: 2 * 58368 / 25 = 4669 in
  // integer arithmetic. The empty slot 0 is one of the two counted.
  EXPECT_EQ(rc.window_bits[1], 2u * 58368u / 25u);

  rate_control_frame_layer_compute_QP(&rc);
  EXPECT_EQ(rc.qp_delta, 1.5f);  // (19456 + share 9728) / 19456
  EXPECT_EQ(rc.qp_computed, 31);
  // The applied QP is the smaller of the new candidate, 31, and the candidate of the update
  // before, 30.
  EXPECT_EQ(rc.qp, 30);  // an increase waits for the next update

  gst_velkor_lib_rate_control_frame_and_mad_update(&rc, 58368, 0, 0);
  EXPECT_EQ(rc.fullness, 38912);
  // The step of about 1.67 is cut to 1 and added to the applied QP of 30, not to the earlier
  // candidate of 31, so the candidate stays 31. Two updates in a row now ask for 31, and the rise
  // takes effect.
  EXPECT_EQ(gst_velkor_lib_rate_control_update(&rc), 31);
  EXPECT_FLOAT_EQ(rc.qp_delta, (19456.0f + 12970.0f) / 19456.0f);
  EXPECT_EQ(rc.qp_computed, 31);
  EXPECT_EQ(rc.window_bits[2], 3u * 2u * 58368u / 25u);
}

// One frame of 1000000 bits would add 961088, but the cap holds fullness at 155648. Downwards
// nothing stops it: three empty frames from 0 give -116736.
TEST(RateControlUpdate, FullnessIsCappedAtFourFramesAndHasNoFloor) {
  RC rc = make();
  gst_velkor_lib_rate_control_frame_and_mad_update(&rc, 1000000, 0, 0);
  EXPECT_EQ(rc.fullness, 4 * 38912);
  rc.fullness = 0;
  for (int n = 0; n < 3; ++n) gst_velkor_lib_rate_control_frame_and_mad_update(&rc, 0, 0, 0);
  EXPECT_EQ(rc.fullness, -3 * 38912);
}

// cur is the QP in force and qp_computed the candidate left by the previous update. The last two
// fields are the expected new candidate and applied QP.
struct StepCase {
  const char *what;
  guint8 qp_min, qp_max, cur, qp_computed;
  guint32 frame_bits;
  gint32 frame_target, fullness;
  guint8 candidate, qp;
};

// The step is the frame's error plus a share of the fullness, over half the frame target, cut
// toward zero. An empty frame gives -38912 / 19456 = -2, so QP 5 becomes 3. Steps are limited to
// -6..+4 first and then to the QP range: 34 + 4 = 38 ends at 36. The applied QP is the lower of
// the new and the earlier candidate, so rises wait one update and drops don't.
TEST(RateControlQp, StepLimitsRangeAndHold) {
  const StepCase cases[] = {
      {"small step up waits", 20, 36, 30, 30, 58368, 38912, 19456, 31, 30},
      {"big step up limited to +4", 20, 36, 30, 30, 900000, 38912, 0, 34, 30},
      {"up stops at qp_max", 20, 36, 34, 34, 900000, 38912, 0, 36, 34},
      // A frame size past 2^31 turns the signed difference hugely negative.
      {"big step down limited to -6", 20, 36, 30, 30, 0xC0000000u, 38912, 0, 24, 24},
      {"down at qp 5 ends at qp_min", 1, 36, 5, 5, 0xC0000000u, 38912, -500000, 1, 1},
      {"down at qp 3 ends at qp_min", 1, 36, 3, 3, 0xC0000000u, 38912, 0, 1, 1},
      {"down at qp 8 with qp_min 4", 4, 36, 8, 8, 0xC0000000u, 38912, 0, 4, 4},
      {"step -2 at qp 5", 1, 36, 5, 5, 0, 38912, 0, 3, 3},
      {"step -0.5 truncates to 0", 20, 36, 30, 30, 29184, 38912, 0, 30, 30},
      {"hold: lower earlier QP applies", 20, 36, 32, 31, 38912, 38912, 0, 32, 31},
      {"hold: decrease applies at once", 20, 36, 32, 33, 19456, 38912, 0, 31, 31},
      {"tiny target is not divided", 20, 36, 30, 30, 4, 2, 0, 32, 30},
      {"tiny target, huge frame", 20, 36, 30, 30, 0x7FFFFFFFu, 2, 0, 34, 30},
      {"tiny target, wrapped frame", 20, 36, 30, 30, 0x80000003u, 2, 0, 24, 24},
  };
  for (const StepCase &c : cases) {
    SCOPED_TRACE(c.what);
    // Fields are set directly instead of through a frame update, which would cap the fullness and
    // overwrite the frame size under test.
    RC rc = make();
    rc.qp_min = c.qp_min;
    rc.qp_max = c.qp_max;
    rc.qp = c.cur;
    rc.qp_computed = c.qp_computed;
    rc.frame_bits = c.frame_bits;
    rc.frame_target = c.frame_target;
    rc.fullness = c.fullness;
    rate_control_frame_layer_compute_QP(&rc);
    EXPECT_EQ(rc.qp_computed, c.candidate);
    EXPECT_EQ(rc.qp, c.qp);
  }
}

// The count goes up on updates at qp_min with a fullness of 0 or less. It holds while the fullness
// is positive, even at QP 25, and drops to 0 when the QP is above qp_min with a negative fullness,
// as the row with 21 shows. From a count of 11 on, each such update clears the fullness, so a long
// easy stretch doesn't build up an ever larger credit.
TEST(RateControlQp, EleventhUpdateAtQpMinWithEmptyBufferClearsFullness) {
  struct Update {
    guint8 qp;
    gint32 fullness;
    guint8 count_after;
    gint32 fullness_after;
  };
  // qp_min is 20; each update starts from the given QP and fullness.
  const Update script[] = {
      {20, -100, 1, -100}, {20, -100, 2, -100}, {20, 5000, 2, 5000}, {20, 0, 3, 0},
      {20, -100, 4, -100}, {20, -100, 5, -100}, {20, -100, 6, -100}, {25, 5000, 6, 5000},
      {20, -100, 7, -100}, {20, -100, 8, -100}, {20, -100, 9, -100}, {20, -100, 10, -100},
      {20, -100, 11, 0},   {20, -700, 12, 0},   {21, -100, 0, -100}, {20, -100, 1, -100},
  };
  // The starting QP also becomes qp_min, which is why the script counts at 20.
  RC rc = make(1000, 25, 0, 20);
  int n = 0;
  for (const Update &u : script) {
    SCOPED_TRACE(++n);
    rc.qp = rc.qp_computed = u.qp;
    rc.fullness = u.fullness;
    // A frame exactly on target has no error of its own, which leaves the fullness as the sole
    // source of a step.
    rc.frame_bits = static_cast<guint32>(rc.frame_target);
    rate_control_frame_layer_compute_QP(&rc);
    EXPECT_EQ(rc.min_qp_updates, u.count_after);
    EXPECT_EQ(rc.fullness, u.fullness_after);
  }
  // The count is a single byte: one more update takes 255 to 0, which is below 11, so the fullness
  // of -1 stays.
  rc.min_qp_updates = 255;
  rc.qp = rc.qp_computed = 20;
  rc.fullness = -1;
  rate_control_frame_layer_compute_QP(&rc);
  EXPECT_EQ(rc.min_qp_updates, 0);
  EXPECT_EQ(rc.fullness, -1);
}

// With a GOP length of 4, the fourth update wraps the frame count to 0 and leaves gop_pending set;
// the fifth turns that into gop_start and counts 1, though its frame is no key frame. The key
// frame in the seventh update restarts the count in mid-GOP. In no row are start and pending both
// set.
TEST(RateControlGop, CountRaisesStartOnTheUpdateAfterAKeyFrameOrAWrap) {
  RC rc = make(1000, 25, 0, 30, 0, 1, 4);
  struct Step {
    gint32 key;
    guint8 start, pending;
    gint32 frame;
  };
  const Step script[] = {
      {1, 1, 0, 1}, {0, 0, 0, 2}, {0, 0, 0, 3}, {0, 0, 1, 0}, {0, 1, 0, 1},
      {0, 0, 0, 2}, {1, 1, 0, 1}, {0, 0, 0, 2}, {0, 0, 0, 3}, {0, 0, 1, 0},
  };
  int n = 0;
  for (const Step &s : script) {
    SCOPED_TRACE(++n);
    gst_velkor_lib_rate_control_frame_and_mad_update(&rc, 38912, 0, s.key);
    rate_control_count_frames_in_GOP(&rc);
    EXPECT_EQ(rc.gop_start, s.start);
    EXPECT_EQ(rc.gop_pending, s.pending);
    EXPECT_EQ(rc.gop_frame, s.frame);
  }
}

struct GopCase {
  gint32 gop_length;
  guint32 key_bits;
  gint32 floor;
  gint32 targets[4];  // frame_target after the first four updates of the GOP
};

// The first target is a sixteenth of the key frame, then half the previous target on each update,
// but not below the floor: 600000 / 16 = 37500, 18750, 9375, then 6485 instead of 4687. The floor
// is the frame budget less twice the key frame's excess spread over the rest of the GOP: for
// 200000 bits, 161088 * 2 / 31 = 10392, and 38912 - 10392 = 28520.
TEST(RateControlGop, KeyFrameSetsTargetAndFloorAndTakesNoStep) {
  // bits_per_frame 38912: the floor is at least 38912 / 6 = 6485.
  const GopCase cases[] = {
      {32, 600000, 6485, {37500, 18750, 9375, 6485}},  // excess 36199 over 31 frames
      {32, 200000, 28520, {28520, 28520, 28520, 28520}},
      {32, 20000, 38912, {38912, 38912, 38912, 38912}},  // below bits_per_frame
      {9, 400000, 6485, {25000, 12500, 6485, 6485}},
      {2, 40000, 36736, {36736, 36736, 36736, 36736}},  // no spreading below 3
  };
  for (const GopCase &c : cases) {
    SCOPED_TRACE(std::to_string(c.gop_length) + " " + std::to_string(c.key_bits));
    // A starting QP of 26 puts qp_min below the 28 and 30 set here, so the range limit can't hide
    // the hold.
    RC rc = make(1000, 25, 0, 26, 0, 1, c.gop_length);
    rc.fullness = 1000;
    rc.qp = 30;
    rc.qp_computed = 28;  // computed by the last update
    gst_velkor_lib_rate_control_frame_and_mad_update(&rc, c.key_bits, 0, 1);
    EXPECT_EQ(rc.fullness, 1000) << "the opening frame does not enter the buffer";
    EXPECT_EQ(gst_velkor_lib_rate_control_update(&rc), 28) << "only the hold applies";
    // The step is zero, so the candidate repeats the QP that was in force, 30, while the earlier
    // candidate of 28 becomes the applied one.
    EXPECT_EQ(rc.qp_computed, 30);
    EXPECT_EQ(rc.qp_delta, 0.0f);
    EXPECT_EQ(rc.target_floor, c.floor);
    EXPECT_EQ(rc.gop_remaining, rc.gop_budget - static_cast<gint32>(c.key_bits));
    EXPECT_EQ(rc.frame_target, c.targets[0]);
    // The second bound stays short of the GOP's last frame, where the count would wrap. With a
    // length of 2 the loop body doesn't run.
    for (int n = 1; n < 4 && n < c.gop_length - 1; ++n) {
      gst_velkor_lib_rate_control_frame_and_mad_update(&rc, 38912, 0, 0);
      gst_velkor_lib_rate_control_update(&rc);
      EXPECT_EQ(rc.frame_target, c.targets[n]) << n;
    }
  }
}

// Without GOP mode a key frame is charged like other frames: 600000 bits fill the buffer to its
// cap and push the candidate up by the full step of 4, from 30 to 34, while the target and the GOP
// budget stay put.
TEST(RateControlGop, TargetStaysAtBitsPerFrameOutsideGopMode) {
  RC rc = make(1000, 25, 0, 30, 0, 0, 32);
  gst_velkor_lib_rate_control_frame_and_mad_update(&rc, 600000, 0, 1);
  EXPECT_EQ(rc.fullness, 4 * 38912);
  gst_velkor_lib_rate_control_update(&rc);
  EXPECT_EQ(rc.frame_target, 38912);
  EXPECT_EQ(rc.qp_computed, 34);
  EXPECT_EQ(rc.gop_remaining, rc.gop_budget);
}

// For a GOP length of 9 the key frame's 40000 bits enter as 10000, giving 3 * 18000 / 10 = 5400.
// For a length of 8 they count in full, giving 3 * 48000 / 10 = 14400.
TEST(RateControlWindow, KeyFramesCountAtAQuarterFromGopLengthNine) {
  for (gint32 gop_length : {8, 9}) {
    SCOPED_TRACE(gop_length);
    RC rc = make(1000, 10, 0, 30, 0, 0, gop_length);
    gst_velkor_lib_rate_control_frame_and_mad_update(&rc, 40000, 0, 1);
    gst_velkor_lib_rate_control_update(&rc);
    gst_velkor_lib_rate_control_frame_and_mad_update(&rc, 8000, 0, 0);
    gst_velkor_lib_rate_control_update(&rc);
    const guint32 key_share = gop_length >= 9 ? 10000 : 40000;
    // Three slots (the zero-size one from initialisation included) over a window of 10.
    EXPECT_EQ(rc.window_bits[2], 3 * (key_share + 8000) / 10);
  }
}

// At 4 fps the window is 4, and the ring wraps there rather than at the end of the arrays. The
// first size goes to slot 1 and the fourth to slot 0, replacing the empty starting slot; 5000 and
// 6000 then overwrite 1000 and 2000.
TEST(RateControlWindow, WalksBackAcrossTheRingAndWidensBySkippedFrames) {
  RC rc = make(1000, 4, 0, 30);
  const guint32 sizes[] = {1000, 2000, 3000, 4000, 5000, 6000};
  for (guint32 s : sizes) {
    gst_velkor_lib_rate_control_frame_and_mad_update(&rc, s, 0, 0);
    rate_control_update_bitrate(&rc);
  }
  // Slots 0..3 now hold 4000, 5000, 6000, 3000; the walk from slot 2 wraps to 3.
  EXPECT_EQ(rc.history_index, 2);
  EXPECT_EQ(rc.window_bits[2], 4u * 18000u / 4u);
  rc.skip_history[2] = 1;  // left there by the decision one lap ago
  rc.skip_history[3] = 3;
  // Skips recorded in the slots walked lengthen the divisor: 4 + 1 + 3 = 8, so the figure halves
  // from 18000 to 9000.
  rate_control_update_bitrate(&rc);
  EXPECT_EQ(rc.window_bits[2], 4u * 18000u / 8u);
}

// window is the windowed bit figure for the current slot. The last two fields are the expected
// skip count and the fullness after the decision.
struct SkipCase {
  const char *what;
  gint32 mode;
  guint32 max_skip_frames;  // as the record holds it
  guint32 window;
  guint32 skip;
  gint32 fullness_after;
};

// Each skipped frame counts as one frame target off the window, and the result has to fall
// strictly below the threshold. At the threshold plus two targets, two skips just reach it, so
// three are needed. Reaching the threshold adds one frame target to the fullness however many
// frames are skipped, even where the maximum is 0.
TEST(RateControlSkip, SmallestCountThatBringsTheWindowBelowTheThreshold) {
  // Threshold 1075200, frame target 38912, fullness 1000 before the decision.
  const guint32 thr = 1075200, t = 38912;
  const SkipCase cases[] = {
      {"below", 0, 10, thr - 1, 0, 1000},
      {"at threshold", 0, 10, thr, 1, 1000 + 38912},
      {"k = 3", 0, 10, thr + 2 * t + t / 2, 3, 1000 + 38912},
      {"k = 3 exactly", 0, 10, thr + 2 * t, 3, 1000 + 38912},
      {"capped at 10", 0, 10, thr + 40 * t, 10, 1000 + 38912},
      {"mode 1 below", 1, 1, thr - 1, 0, 1000},
      {"mode 1", 1, 1, thr + 40 * t, 1, 1000 + 38912},
      {"mode 2", 2, 2, thr + 40 * t, 2, 1000 + 38912},
      {"mode 2, one is enough", 2, 2, thr + t / 2, 1, 1000 + 38912},
      {"no skipping allowed", 0, 0, thr + 40 * t, 0, 1000 + 38912},
  };
  for (const SkipCase &c : cases) {
    SCOPED_TRACE(c.what);
    RC rc = make(1000, 25, c.mode, 30, 1);
    rc.max_skip_frames = c.max_skip_frames;
    rc.history_index = 7;
    rc.window_bits[7] = c.window;
    // Stale values in the slot and in skip_frames show that the decision overwrites both, also
    // when it asks for no skip.
    rc.skip_history[7] = 99;
    rc.skip_frames = 5;
    rc.fullness = 1000;
    rate_control_frame_layer_perform_skip_frames(&rc);
    EXPECT_EQ(rc.skip_frames, c.skip);
    EXPECT_EQ(rc.skip_history[7], c.skip);
    EXPECT_EQ(rc.fullness, c.fullness_after);
  }
}

// A scripted camera stream: scenes of different complexity, cuts, a key frame
// every GOP, frames skipped as asked.  Each update is checked against the
// steps run by hand and for what always holds.
struct RunConfig {
  guint32 kbit;
  gint32 fps, mode, skip, gop_mode, gop_length;
  guint8 qp;
};

// The controller runs in a closed loop: the QP it returns sets the size of the next frame, and the
// skip count it asks for drops inputs. The fixed seed restarts for each configuration, so a
// failing run can be repeated exactly.
TEST(RateControlLongRun, InvariantsHoldOverScriptedStreams) {
  const RunConfig configs[] = {
      {1000, 25, 0, 1, 1, 32, 30}, {256, 15, 1, 1, 0, 30, 26}, {4000, 30, 2, 1, 1, 8, 20},
      {8000, 60, 0, 0, 1, 60, 25}, {512, 30, 0, 1, 0, 9, 1},   {2000, 120, 1, 1, 1, 32, 40},
  };
  struct {
    bool down = false, up4 = false, at_max = false, multi_skip = false, cleared = false;
  } seen;  // what the runs went through, so that the checks above meant something
  for (const RunConfig &cfg : configs) {
    SCOPED_TRACE(std::to_string(cfg.kbit) + " kbit/s " + std::to_string(cfg.fps) + " fps mode " +
                 std::to_string(cfg.mode));
    RC rc = make(cfg.kbit, cfg.fps, cfg.mode, cfg.qp, cfg.skip, cfg.gop_mode, cfg.gop_length);
    guint32 seed = 12345;
    auto next = [&seed](guint32 n) {  // the high bits of a 32-bit LCG, in 0..n-1
      seed = seed * 1664525u + 1013904223u;
      return (seed >> 16) % n;
    };
    double complexity = 1.0;
    int skipped = 0, encoded = 0, qp_moves = 0;
    for (int input = 0; input < 4000; ++input) {
      if (next(150) == 0) complexity = 0.3 + next(1000) / 100.0;  // scene change
      // A skipped input never reaches the controller, just as a frame that isn't encoded has no
      // size to report.
      if (skipped > 0) {
        --skipped;
        continue;
      }
      // Key frames follow the count of encoded frames rather than inputs, so skipping doesn't
      // shorten a GOP as the controller counts it.
      const bool key = encoded % cfg.gop_length == 0;
      const double scale = complexity * (key ? 6.0 : 1.0) * (0.8 + next(400) / 1000.0);
      // The size model halves the bits for every 6 QP steps: at QP 26 a frame of scale 1 hits
      // bits_per_frame, at QP 32 it takes half.
      const double at_qp = rc.bits_per_frame * scale * std::pow(2.0, (26 - rc.qp) / 6.0);
      const guint32 bits = static_cast<guint32>(at_qp);
      ++encoded;

      const RC before = rc;
      gst_velkor_lib_rate_control_frame_and_mad_update(&rc, bits, 0, key);
      // The cap is checked before the update, since a skip decision may add a frame target on top
      // of it. The opening frame of a GOP is left out because it doesn't enter the buffer.
      if (!(cfg.gop_mode && rc.gop_pending)) {
        ASSERT_LE(rc.fullness, 4 * rc.bits_per_frame);
      }
      // The copy is taken after the frame is recorded but before the update, so both records enter
      // the steps in the same state. The order matters: the QP step needs the target from the
      // statistics, and the skip decision needs the window figure.
      RC by_steps = rc;
      const guint8 qp = gst_velkor_lib_rate_control_update(&rc);

      if (cfg.gop_mode) rate_control_count_frames_in_GOP(&by_steps);
      rate_control_update_stats(&by_steps);
      rate_control_update_bitrate(&by_steps);
      rate_control_frame_layer_compute_QP(&by_steps);
      if (cfg.skip) rate_control_frame_layer_perform_skip_frames(&by_steps);
      expect_same(rc, by_steps);

      ASSERT_EQ(qp, rc.qp);
      ASSERT_GE(rc.qp, rc.qp_min);
      ASSERT_LE(rc.qp, rc.qp_max);
      // The step limits are measured from the QP that was in force, not from the earlier
      // candidate.
      ASSERT_GE(rc.qp_computed, before.qp - 6);
      ASSERT_LE(rc.qp_computed, before.qp + 4);
      ASSERT_EQ(rc.qp, std::min(rc.qp_computed, before.qp_computed)) << "hold rule";
      if (cfg.gop_mode && rc.gop_start) {
        ASSERT_EQ(rc.qp_computed, before.qp) << "no step on the first update of a GOP";
      }
      // The bound is the window length, not the array size: at 15 fps just 15 slots are in use.
      ASSERT_LE(rc.history_count, rc.window_length);
      ASSERT_LT(rc.history_index, rc.window_length);
      ASSERT_LE(rc.skip_frames, rc.max_skip_frames);
      if (!cfg.skip) {
        ASSERT_EQ(rc.skip_frames, 0u);
      }
      // The request takes effect on the following inputs, which are dropped before the next frame
      // is encoded.
      skipped = static_cast<int>(rc.skip_frames);
      if (rc.qp != before.qp) ++qp_moves;
      if (rc.qp < before.qp) seen.down = true;
      if (rc.qp_computed == before.qp + 4) seen.up4 = true;
      if (rc.qp == rc.qp_max) seen.at_max = true;
      if (skipped > 1) seen.multi_skip = true;
      // From a count of 11 on, the update has cleared the fullness.
      if (rc.min_qp_updates >= 11) seen.cleared = true;
    }
    EXPECT_GT(qp_moves, 10) << "the QP follows the content";
  }
  // The flags add up over all configurations, so each event has to occur in at least one run, not
  // in every run. The streamed values show which one was missing.
  EXPECT_TRUE(seen.down && seen.up4 && seen.at_max && seen.multi_skip && seen.cleared)
      << seen.down << seen.up4 << seen.at_max << seen.multi_skip << seen.cleared;
}

}  // namespace
