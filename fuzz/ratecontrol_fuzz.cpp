/* SPDX-License-Identifier: LGPL-2.1-or-later */
// Rate control from any initialisation through any sequence of frame sizes
// and key frames, with the controller's invariants checked after every update.
#include <gst/velkorlib/ratecontrol.h>

#include "fuzz_support.h"

namespace {

void check_record(const GstVelkorRateControl &rc) {
  FUZZ_CHECK(rc.initialized == 1);
  FUZZ_CHECK(rc.qp_min >= 1 && rc.qp_min <= 49);
  FUZZ_CHECK(rc.qp_max >= 3 && rc.qp_max <= 51 && rc.qp_max >= rc.qp_min);
  FUZZ_CHECK(rc.qp >= rc.qp_min && rc.qp <= rc.qp_max);
  FUZZ_CHECK(rc.qp_computed >= rc.qp_min && rc.qp_computed <= rc.qp_max);
  FUZZ_CHECK(rc.window_length >= 1 && rc.window_length <= GST_VELKOR_RATE_CONTROL_HISTORY);
  FUZZ_CHECK(rc.history_index < rc.window_length);
  FUZZ_CHECK(rc.history_count >= 1 && rc.history_count <= rc.window_length);
  FUZZ_CHECK(rc.skip_frames <= rc.max_skip_frames);
  FUZZ_CHECK(rc.max_skip_frames == 1 || rc.max_skip_frames == 2 || rc.max_skip_frames == 10);
  FUZZ_CHECK(rc.bitrate >= 1024 && rc.bitrate <= 50000u * 1024);
  FUZZ_CHECK(rc.target_bitrate < rc.bitrate);
  FUZZ_CHECK(rc.gop_pending <= 1 && rc.gop_start <= 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider in(data, size);
  GstVelkorRateControl rc;
  const guint32 bitrate = in.ConsumeIntegral<guint32>();
  const guint32 max_bitrate = in.ConsumeIntegral<guint32>();
  const gint32 gop_length = in.ConsumeIntegral<gint32>();
  // Frame rates a camera runs at, and now and then any fraction.
  const bool any_rate = in.ConsumeIntegralInRange<int>(0, 7) == 0;
  const gint32 fps_n =
      any_rate ? in.ConsumeIntegral<gint32>() : in.ConsumeIntegralInRange<gint32>(1, 60000);
  const gint32 fps_d =
      any_rate ? in.ConsumeIntegral<gint32>() : in.ConsumeIntegralInRange<gint32>(1, 1001);
  const gint32 mode = in.ConsumeIntegralInRange<gint32>(-1, 3);
  const guint8 qp = in.ConsumeIntegral<guint8>();
  const gint32 skip = in.ConsumeBool(), gop_mode = in.ConsumeBool();
  gst_velkor_lib_rate_control_init(&rc, bitrate, max_bitrate, gop_length, fps_n, fps_d, mode, qp,
                                   skip, gop_mode);
  check_record(rc);

  while (in.remaining_bytes() > 0) {
    // Sizes around the frame budget, and now and then any 32-bit size.
    const guint8 kind = in.ConsumeIntegral<guint8>();
    const guint32 raw = in.ConsumeIntegral<guint32>();
    const guint32 frame_bits =
        (kind & 0x0F) == 0
            ? raw
            : static_cast<guint32>(guint64(guint32(rc.bits_per_frame)) * (raw % 4096) / 512);
    const gint32 key = (kind & 0x30) == 0x30;
    gst_velkor_lib_rate_control_frame_and_mad_update(&rc, frame_bits, raw, key);
    const gint32 cur = rc.qp;
    const guint8 next = gst_velkor_lib_rate_control_update(&rc);
    check_record(rc);
    FUZZ_CHECK(next == rc.qp);
    // One step moves the QP by at most +4 or -6, and an increase waits for
    // the next update to agree.
    FUZZ_CHECK(next + 6 >= cur && next <= cur + 4);
    FUZZ_CHECK(rc.qp <= rc.qp_computed);
    if (!skip) FUZZ_CHECK(rc.skip_frames == 0);
    if (rc.skip_frames != 0) FUZZ_CHECK(rc.window_bits[rc.history_index] >= rc.skip_threshold);
  }
  return 0;
}
