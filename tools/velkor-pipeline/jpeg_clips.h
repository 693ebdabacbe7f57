/* SPDX-License-Identifier: LGPL-2.1-or-later */
// The JPEG frames of the event clips: the JPEG branch's frames pass through a
// pre-roll of their own, and each clip the H.264 side opens gets the frames
// of its span, from the PTS of its first frame to that of its last, in a
// directory of its own named as the clip without ".mp4" (frame-00000.jpg
// on, each written whole under its name as FrameFiles writes them).
#pragma once

#include <gst/gst.h>

#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "event_clips.h"
#include "recording_files.h"

namespace velkor::main_job {

// Enough for 15 s of 1920x1080 frames at 25 fps and some 150 kB a frame.
constexpr uint64_t kJpegPreRollBytes = 64 * 1024 * 1024;

class JpegClips {
 public:
  // reach: how far before an event a clip may start (pre and a key
  // interval).
  JpegClips(GstClockTime reach, uint64_t max_bytes = kJpegPreRollBytes);
  ~JpegClips();
  JpegClips(const JpegClips &) = delete;
  JpegClips &operator=(const JpegClips &) = delete;

  // From the H.264 side's streaming thread: a clip at clip_path (its MP4
  // file) starts at the frame of running time first; the open clip ends at
  // last.
  void open(const std::string &clip_path, GstClockTime first);
  void close(GstClockTime last);
  // Hooks both into clips.
  void follow(EventClips *clips);

  // One JPEG frame, its PTS in running time, on the JPEG branch's streaming
  // thread; false with a
  // GST_RESOURCE_ERROR naming the file that could not be written.
  bool write(GstBuffer *frame, GError **error);
  // Writes what the clips still lack of the frames held; the streams have
  // ended.
  bool finish(GError **error);

  uint64_t preroll_peak() const { return preroll_.peak_bytes(); }

 private:
  struct Clip {
    std::unique_ptr<FrameFiles> files;
    GstClockTime next;                        // the PTS the next frame must reach
    GstClockTime last = GST_CLOCK_TIME_NONE;  // once the clip has ended
  };
  // The frames held that the clips lack; the lock is held.
  bool catch_up(GError **error);

  PreRoll preroll_;  // JPEG branch's thread only, and finish()
  std::mutex lock_;
  std::deque<Clip> clips_;
};

// Feeds the frames that reach the appsink named name of the pipeline into
// clips as well.
void attach_jpeg_clips(GstElement *pipeline, const char *name, JpegClips *clips);

}  // namespace velkor::main_job
