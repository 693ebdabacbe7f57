/* SPDX-License-Identifier: LGPL-2.1-or-later */
#include <gst/velkorlib/gstvelkorlib.h>

#include <cmath>
#include <cstdio>

#include "demo_sections.h"

// Six seconds of a 1000 kbit/s, 25 fps H.264 stream whose scene turns busy
// after two seconds: the QP climbs to the mode's ceiling, then frames are skipped.
void demo_rate_control(const DemoContext &) {
  const int fps = 25;
  GstVelkorRateControl rc;
  gst_velkor_lib_rate_control_init(&rc, 1000, 0, 32, fps, 1, 0, 26, 1, 1);
  std::printf("Rate control\n");
  std::printf("  %u bit/s requested, %u aimed at, %d bits per frame, QP %u to %u\n", rc.bitrate,
              rc.target_bitrate, rc.bits_per_frame, rc.qp_min, rc.qp_max);

  guint8 qp = rc.qp;
  guint32 to_skip = 0;
  int encoded = 0;
  for (int second = 0; second < 6; ++second) {
    const double complexity = second < 2 ? 0.8 : 6.0;  // frame size at QP 30 / bits per frame
    double bits_in_second = 0;
    int skipped = 0;
    for (int f = 0; f < fps; ++f) {
      if (to_skip > 0) {
        --to_skip;
        ++skipped;
        continue;
      }
      const bool key = encoded++ % 32 == 0;
      const guint32 bits = static_cast<guint32>(rc.bits_per_frame * complexity * (key ? 5 : 1) *
                                                std::exp2((30.0 - qp) / 6.0));
      bits_in_second += bits;
      gst_velkor_lib_rate_control_frame_and_mad_update(&rc, bits, 0, key);
      qp = gst_velkor_lib_rate_control_update(&rc);
      to_skip = rc.skip_frames;
    }
    std::printf("  second %d: %4.0f kbit, QP now %2u, %2d frames skipped\n", second + 1,
                bits_in_second / 1024, qp, skipped);
  }
}
