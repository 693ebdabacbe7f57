/* SPDX-License-Identifier: LGPL-2.1-or-later */
#include "jpeg_clips.h"

#include <glib/gstdio.h>

#include <cerrno>

namespace velkor::main_job {

JpegClips::JpegClips(GstClockTime reach, uint64_t max_bytes)
    : preroll_(reach, max_bytes, reach + kPreRollGroup, true) {}

JpegClips::~JpegClips() = default;

void JpegClips::follow(EventClips *clips) {
  clips->on_open = [this](const std::string &path, GstClockTime first) { open(path, first); };
  clips->on_close = [this](GstClockTime last) { close(last); };
}

void JpegClips::open(const std::string &clip_path, GstClockTime first) {
  Clip clip;
  const std::string dir = clip_path.substr(0, clip_path.size() - 4);  // less ".mp4"
  clip.next = first;
  // A directory that cannot be made shows as the first frame's error.
  g_mkdir(dir.c_str(), 0755);
  clip.files = std::make_unique<FrameFiles>(dir, 25);
  std::lock_guard<std::mutex> hold(lock_);
  clips_.push_back(std::move(clip));
}

void JpegClips::close(GstClockTime last) {
  std::lock_guard<std::mutex> hold(lock_);
  for (Clip &clip : clips_)
    if (!GST_CLOCK_TIME_IS_VALID(clip.last)) clip.last = last;
}

bool JpegClips::catch_up(GError **error) {
  bool ok = true;
  for (auto it = clips_.begin(); it != clips_.end();) {
    for (GstBuffer *frame : preroll_.since(it->next)) {
      const GstClockTime pts = GST_BUFFER_PTS(frame);
      if (ok && (!GST_CLOCK_TIME_IS_VALID(it->last) || pts <= it->last)) {
        GstMapInfo map;
        if (gst_buffer_map(frame, &map, GST_MAP_READ)) {
          ok = it->files->write(map.data, map.size, error);
          gst_buffer_unmap(frame, &map);
        }
        it->next = pts + 1;
      }
      gst_buffer_unref(frame);
    }
    if (ok && GST_CLOCK_TIME_IS_VALID(it->last) && it->next > it->last) {
      it->files->finish();
      it = clips_.erase(it);
    } else {
      ++it;
    }
  }
  return ok;
}

bool JpegClips::write(GstBuffer *frame, GError **error) {
  preroll_.push(gst_buffer_ref(frame));
  std::lock_guard<std::mutex> hold(lock_);
  return catch_up(error);
}

bool JpegClips::finish(GError **error) {
  std::lock_guard<std::mutex> hold(lock_);
  const bool ok = catch_up(error);
  for (Clip &clip : clips_) clip.files->finish();
  clips_.clear();
  return ok;
}

namespace {

// The branches' PTS differ (an encoder may move its stream's times, as x264enc
// does by 1000 hours), their running times do not: the frames go on in
// running time, sharing their memory.
GstPadProbeReturn on_jpeg_frame(GstPad *pad, GstPadProbeInfo *info, gpointer data) {
  GstEvent *event = gst_pad_get_sticky_event(pad, GST_EVENT_SEGMENT, 0);
  if (event == nullptr) return GST_PAD_PROBE_OK;
  const GstSegment *segment = nullptr;
  gst_event_parse_segment(event, &segment);
  GstBuffer *frame = gst_buffer_copy(GST_PAD_PROBE_INFO_BUFFER(info));
  GST_BUFFER_PTS(frame) =
      gst_segment_to_running_time(segment, GST_FORMAT_TIME, GST_BUFFER_PTS(frame));
  gst_event_unref(event);
  GError *error = nullptr;
  const bool ok = static_cast<JpegClips *>(data)->write(frame, &error);
  gst_buffer_unref(frame);
  if (ok || error == nullptr) return GST_PAD_PROBE_OK;
  GstElement *sink = gst_pad_get_parent_element(pad);
  gst_element_post_message(sink,
                           gst_message_new_error(GST_OBJECT(sink), error, "event clip frames"));
  g_error_free(error);
  gst_object_unref(sink);
  return GST_PAD_PROBE_OK;
}

}  // namespace

void attach_jpeg_clips(GstElement *pipeline, const char *name, JpegClips *clips) {
  GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline), name);
  GstPad *pad = gst_element_get_static_pad(sink, "sink");
  gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, on_jpeg_frame, clips, nullptr);
  gst_object_unref(pad);
  gst_object_unref(sink);
}

}  // namespace velkor::main_job
