/* SPDX-License-Identifier: LGPL-2.1-or-later */
// The rate controller built with -msoft-float must decide exactly as the
// library's own build: every field of the record, the float step included,
// bit for bit after every update, over sequences that reach the QP limits,
// the skip decisions, GOP mode and the clamped rates.
#include <cstdio>
#include <cstring>

#include "ratecontrol_soft.h"

namespace {

struct Settings {
  guint32 kbit;
  gint32 gop, fps_n, fps_d, mode;
  guint8 qp;
  gint32 skip, gop_mode;
};

constexpr Settings kSettings[] = {
    {4000, 32, 30, 1, 0, 22, 1, 0}, {300, 32, 25, 1, 0, 22, 1, 1},
    {50000, 8, 60, 1, 1, 30, 1, 0}, {1, 0, 30000, 1001, 2, 49, 0, 1},
    {2000, 2, 1, 2, 1, 10, 1, 1},   {999999, 64, 120, 1, 5, 1, 1, 0},
};

}  // namespace

int main() {
  int failed = 0;
  for (const Settings &s : kSettings) {
    GstVelkorRateControl hard, soft;
    std::memset(&hard, 0, sizeof hard);
    std::memset(&soft, 0, sizeof soft);
    gst_velkor_lib_rate_control_init(&hard, s.kbit, 0, s.gop, s.fps_n, s.fps_d, s.mode, s.qp,
                                     s.skip, s.gop_mode);
    velkor_soft_rate_control_init(&soft, s.kbit, 0, s.gop, s.fps_n, s.fps_d, s.mode, s.qp, s.skip,
                                  s.gop_mode);
    guint32 x = 0x9E3779B9u;
    for (int frame = 0; frame < 5000; ++frame) {
      // Frame sizes from empty to far over any target, a key frame every 32.
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      const guint32 bits = frame % 500 < 250 ? x % (hard.bits_per_frame * 3u + 1) : x >> (x & 15);
      const gint32 key = frame % 32 == 0;
      gst_velkor_lib_rate_control_frame_and_mad_update(&hard, bits, 0, key);
      velkor_soft_rate_control_frame_and_mad_update(&soft, bits, 0, key);
      const guint8 qh = gst_velkor_lib_rate_control_update(&hard);
      const guint8 qs = velkor_soft_rate_control_update(&soft);
      if (qh != qs || std::memcmp(&hard, &soft, sizeof hard) != 0) {
        std::printf("%u kbit/s mode %d: frame %d differs (QP %u hard, %u soft)\n", s.kbit, s.mode,
                    frame, qh, qs);
        ++failed;
        break;
      }
    }
  }
  std::printf("%d passed, %d failed\n", int(sizeof kSettings / sizeof kSettings[0]) - failed,
              failed);
  return failed != 0;
}
