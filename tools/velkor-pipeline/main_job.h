/* SPDX-License-Identifier: LGPL-2.1-or-later */
// The camera's main job as a GStreamer pipeline: the camera source (velkorsrc
// unless --source names another), the text band and image overlay, the privacy masks and the
// JPEG encoder write one JPEG file a frame; a second branch codes the same
// frames with x264enc, stamps the channel's user data into them and writes a
// fragmented MP4 file, or with --record=events an MP4 clip per change of the
// trigger data (event_clips.h).
#pragma once

#include <string>
#include <vector>

#include "common/source.h"

namespace velkor::main_job {

struct Options {
  std::string out = "velkor-out";
  int frames = 50;  // 0: until stopped
  std::string size = "1280x720";
  bool quiet = false;  // nothing on stdout: no launch line, progress or summary
  tools::Source source;
  int key_interval = 1;  // seconds between H.264 key frames
  // A clip per change of the trigger data instead of the continuous MP4
  // file, from pre seconds before the change to post seconds after the last.
  bool events = false;
  double pre = 5, post = 10;
  bool clip_jpeg = false;  // each clip's JPEG frames too (jpeg_clips.h)
  bool control = false;    // commands on standard input (trigger_control.h)
};

// Parses the command line through GOption (GStreamer's options included,
// which also initialises GStreamer); after --help it exits 0, after a usage
// error 2, with the cause and the usage on stderr.
void parse_options(int argc, char **argv, Options *o);

// The pipeline as gst-launch-1.0 arguments.  stock_sinks: GStreamer's
// multifilesink and filesink, as a user runs it; otherwise the job's own
// writers (appsinks named "jpeg-writer" and "mp4-writer").
std::vector<std::string> pipeline_args(const Options &o, const std::string &overlay,
                                       bool stock_sinks);

// A word as POSIX sh reads it back unchanged: as it is when it holds only
// characters the shell leaves alone, else in single quotes.
std::string shell_quote(const std::string &word);
// "gst-launch-1.0 -e ARGS", each argument quoted for the shell.
std::string launch_line(const std::vector<std::string> &args);

// Runs the job in o.out: prints the launch line, records until the frames
// are done or SIGINT/SIGTERM asks for a stop, prints progress and a summary.
// Returns the exit status: 0 when the recording ended complete, 1 otherwise.
// GStreamer must be initialised.
int run(const Options &o);

}  // namespace velkor::main_job
