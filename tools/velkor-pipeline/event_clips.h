/* SPDX-License-Identifier: LGPL-2.1-or-later */
// Event recording: the stamped H.264 access units pass through a pre-roll of
// the latest seconds held in memory, and a change of the trigger data that a
// frame's SEI carries starts an MP4 clip from the key frame at or before
// `pre` ahead of it; the clip ends `post` after the last change, so that
// events close together share one clip.  A clip is written under
// NAME.tmp and renamed to NAME, never replacing a file, once the muxer has
// ended it and it is on the disk: a stop at any moment leaves every earlier
// clip whole.
#pragma once

#include <gst/gst.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "recording_files.h"

typedef struct _GstH264NalParser GstH264NalParser;

namespace velkor::main_job {

// Encoded frames of the latest seconds, from a key frame on.  A whole group
// of pictures leaves the front once the next group's key frame is `pre` old,
// or when the frames held pass max_bytes or max_duration; a single group
// past a cap goes whole, and the next key frame starts the pre-roll again.
class PreRoll {
 public:
  // independent: every frame counts as a key frame (JPEG, whatever the
  // encoder's flags say).
  PreRoll(GstClockTime pre, uint64_t max_bytes, GstClockTime max_duration,
          bool independent = false);
  ~PreRoll();
  PreRoll(const PreRoll &) = delete;
  PreRoll &operator=(const PreRoll &) = delete;

  // Takes the reference.
  void push(GstBuffer *frame);
  // The frames from the last key frame at or before at (the first held when
  // none is that old) to the newest, each with a reference of its own.
  std::vector<GstBuffer *> from(GstClockTime at) const;
  // The frames of PTS at or after at, each with a reference of its own.
  std::vector<GstBuffer *> since(GstClockTime at) const;

  size_t frames() const { return frames_.size(); }
  uint64_t bytes() const { return bytes_; }
  uint64_t peak_bytes() const { return peak_.get(); }

 private:
  struct Frame {
    GstBuffer *buffer;
    GstClockTime pts;
    bool key;
    size_t size;
  };
  void drop_front(size_t count);

  GstClockTime pre_, max_duration_;
  uint64_t max_bytes_;
  bool independent_;
  std::deque<Frame> frames_;
  uint64_t bytes_ = 0;
  Counter peak_;
};

struct ClipTimes {
  GstClockTime pre = 5 * GST_SECOND;
  GstClockTime post = 10 * GST_SECOND;
};

// The pre-roll's caps: the bytes, and the duration beyond `pre` (a longest
// group of pictures).
constexpr uint64_t kPreRollBytes = 16 * 1024 * 1024;
constexpr GstClockTime kPreRollGroup = 10 * GST_SECOND;

// Clip names: "event-20270105T012233.456Z.mp4", the event's capture time in
// UTC to the millisecond.
std::string clip_name(GstClockTime unix_time);

class EventClips {
 public:
  EventClips(std::string dir, ClipTimes times, uint64_t preroll_bytes = kPreRollBytes);
  ~EventClips();
  EventClips(const EventClips &) = delete;
  EventClips &operator=(const EventClips &) = delete;

  // One access unit of the stamped stream (H.264, alignment au) and its
  // caps, on the streaming thread.  false, with a GST_RESOURCE_ERROR naming
  // the clip, once a clip could not be written.
  bool write(GstBuffer *au, GstCaps *caps, const GstSegment *segment, GError **error);
  // Ends the clip being written: the stream ended.
  void end();
  // Ends the clip being written and waits until every clip is on the disk.
  void finish();

  uint64_t clips() const { return clips_.get(); }
  uint64_t bytes() const { return bytes_.get(); }
  uint64_t preroll_peak() const { return preroll_.peak_bytes(); }

  // Told on the streaming thread when a clip starts (its path, the running
  // time of its first frame) and when it ends (that of its last frame).
  std::function<void(const std::string &path, GstClockTime first)> on_open;
  std::function<void(GstClockTime last)> on_close;

 private:
  struct Clip;
  bool open(GstClockTime unix_time, GstCaps *caps, GError **error);
  bool push(GstBuffer *frame, GError **error);
  void close();
  void reap(bool all);
  // Syncs the clip and gives it its name.
  void complete(Clip *clip);
  // Keeps the first error (taking it); failure() hands out a copy of it.
  void fail(GError *error);
  bool failure(GError **error);

  std::string dir_;
  ClipTimes times_;
  GstH264NalParser *parser_ = nullptr;  // keeps the stream's parameter sets
  GstCaps *caps_ = nullptr;             // the stream's, and their NAL length size
  guint length_size_ = 0;
  PreRoll preroll_;
  bool seen_ = false;  // a frame came: trigger_ is the stream's
  std::optional<std::string> trigger_;
  GstClockTime last_event_ = 0;
  GstClockTime last_pushed_ = 0;
  GstSegment segment_;  // the stream's, for running times
  std::unique_ptr<Clip> open_;
  std::vector<std::unique_ptr<Clip>> closing_;
  std::mutex failure_lock_;
  GError *failure_ = nullptr;  // the first clip that could not be written
  std::atomic<bool> failed_{false};
  Counter clips_, bytes_;
};

// Feeds the appsink named name of the pipeline into clips; its end of the
// stream ends the clip being written, then calls done with the sink's pad.
void attach_event_clips(GstElement *pipeline, const char *name, EventClips *clips,
                        void (*done)(GstPad *));

}  // namespace velkor::main_job
