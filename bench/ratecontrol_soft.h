/* SPDX-License-Identifier: LGPL-2.1-or-later */
// The rate controller built a second time for a processor without a
// floating-point unit: the same source with -msoft-float, its single-precision
// steps done by the compiler's soft-float routines.  The names carry a
// velkor_soft_ prefix so that both builds live in one program.
#pragma once

#include <gst/velkorlib/ratecontrol.h>

G_BEGIN_DECLS

void velkor_soft_rate_control_init(GstVelkorRateControl *rc, guint32 bitrate, guint32 max_bitrate,
                                   gint32 gop_length, gint32 fps_n, gint32 fps_d, gint32 mode,
                                   guint8 qp, gint32 skip_frames_enabled, gint32 gop_mode);
void velkor_soft_rate_control_frame_and_mad_update(GstVelkorRateControl *rc, guint32 frame_bits,
                                                   guint32 mad, gint32 key_frame);
guint8 velkor_soft_rate_control_update(GstVelkorRateControl *rc);

G_END_DECLS
