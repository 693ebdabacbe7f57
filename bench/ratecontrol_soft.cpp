/* SPDX-License-Identifier: LGPL-2.1-or-later */
// Compiled with -msoft-float (bench/CMakeLists.txt): the library's rate
// controller under other names, see ratecontrol_soft.h.
#define gst_velkor_lib_rate_control_init velkor_soft_rate_control_init
#define gst_velkor_lib_rate_control_frame_and_mad_update \
  velkor_soft_rate_control_frame_and_mad_update
#define gst_velkor_lib_rate_control_update velkor_soft_rate_control_update
#define rate_control_count_frames_in_GOP velkor_soft_count_frames_in_GOP
#define rate_control_update_stats velkor_soft_update_stats
#define rate_control_update_bitrate velkor_soft_update_bitrate
#define rate_control_frame_layer_compute_QP velkor_soft_frame_layer_compute_QP
#define rate_control_frame_layer_perform_skip_frames velkor_soft_frame_layer_perform_skip_frames
#include "ratecontrol.cpp"
