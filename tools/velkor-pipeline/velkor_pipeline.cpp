/* SPDX-License-Identifier: LGPL-2.1-or-later */
// velkor-pipeline: the camera's main job as a GStreamer pipeline (see
// main_job.h).
//
//   velkor-pipeline [--out DIR] [--frames N] [--size WxH] [--quiet]
//                   [--source DESCRIPTION]
//                   [--record=events [--pre S] [--post S] [--clip-jpeg]]
//                   [--key-interval S] [--control]
//
// It prints the pipeline as a gst-launch-1.0 line, which writes the same
// streams with GStreamer's own sinks (on a host, when run with
// LD_PRELOAD=libvelkor-camsim.so), then records, shows its progress and names
// the outputs.  The plugin is found through GST_PLUGIN_PATH.
#include "main_job.h"

#include <cstdio>

int main(int argc, char **argv) {
  // Whole lines as they come when piped, as on a terminal; set before any
  // output, as setvbuf must be.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  velkor::main_job::Options o;
  velkor::main_job::parse_options(argc, argv, &o);
  return velkor::main_job::run(o);
}
