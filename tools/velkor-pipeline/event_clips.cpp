/* SPDX-License-Identifier: LGPL-2.1-or-later */
#include "event_clips.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <glib/gstdio.h>
// GStreamer labels the codec parsers unstable; the calls used here are
// unchanged since they appeared.
#define GST_USE_UNSTABLE_API
#include <gst/codecparsers/gsth264parser.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace velkor::main_job {

// ---- PreRoll ----

PreRoll::PreRoll(GstClockTime pre, uint64_t max_bytes, GstClockTime max_duration, bool independent)
    : pre_(pre), max_duration_(max_duration), max_bytes_(max_bytes), independent_(independent) {}

PreRoll::~PreRoll() {
  drop_front(frames_.size());
}

void PreRoll::drop_front(size_t count) {
  for (size_t i = 0; i < count; i++) {
    bytes_ -= frames_.front().size;
    gst_buffer_unref(frames_.front().buffer);
    frames_.pop_front();
  }
}

void PreRoll::push(GstBuffer *frame) {
  const bool key = independent_ || !GST_BUFFER_FLAG_IS_SET(frame, GST_BUFFER_FLAG_DELTA_UNIT);
  GstClockTime pts = GST_BUFFER_PTS(frame);
  if (!GST_CLOCK_TIME_IS_VALID(pts)) pts = frames_.empty() ? 0 : frames_.back().pts;
  // A clip starts at a key frame: what comes before the first is of no use.
  if (frames_.empty() && !key) {
    gst_buffer_unref(frame);
    return;
  }
  const size_t size = gst_buffer_get_size(frame);
  frames_.push_back({frame, pts, key, size});
  bytes_ += size;
  for (;;) {
    size_t next_key = 1;
    while (next_key < frames_.size() && !frames_[next_key].key) next_key++;
    const GstClockTime span = pts > frames_.front().pts ? pts - frames_.front().pts : 0;
    const bool over = bytes_ > max_bytes_ || span > max_duration_;
    if (next_key < frames_.size()) {
      // The next group's key frame still lies at or before pts - pre.
      if (over || frames_[next_key].pts + pre_ <= pts) {
        drop_front(next_key);
        continue;
      }
    } else if (over) {
      drop_front(frames_.size());
    }
    break;
  }
  if (bytes_ > peak_.get()) peak_.set(bytes_);
}

std::vector<GstBuffer *> PreRoll::from(GstClockTime at) const {
  size_t start = 0;
  for (size_t i = 0; i < frames_.size() && frames_[i].pts <= at; i++)
    if (frames_[i].key) start = i;
  std::vector<GstBuffer *> out;
  for (size_t i = start; i < frames_.size(); i++) out.push_back(gst_buffer_ref(frames_[i].buffer));
  return out;
}

std::vector<GstBuffer *> PreRoll::since(GstClockTime at) const {
  std::vector<GstBuffer *> out;
  for (const Frame &f : frames_)
    if (f.pts >= at) out.push_back(gst_buffer_ref(f.buffer));
  return out;
}

// ---- the user data of an access unit ----

namespace {

constexpr guint8 kItemTag = 0x0A;
constexpr guint8 kTimeItem = 1, kTriggerItem = 3;

struct Items {
  std::optional<std::string> trigger;
  GstClockTime unix_time = GST_CLOCK_TIME_NONE;  // the time item: seconds, hundredths
};

// The items of the library's user data unregistered message (ITU-T H.264
// D.1.6, UUID sixteen AA bytes): each a 2-byte length, then 0A, the kind and
// the payload.
void read_items(const guint8 *data, size_t size, Items *items) {
  for (size_t at = 0; at + 2 <= size;) {
    const size_t length = size_t(data[at]) << 8 | data[at + 1];
    const guint8 *item = data + at + 2;
    at += 2 + length;
    if (at > size || length < 2 || item[0] != kItemTag) break;
    const size_t payload = length - 2;
    if (item[1] == kTriggerItem) {
      items->trigger = std::string(reinterpret_cast<const char *>(item + 2), payload);
    } else if (item[1] == kTimeItem && payload >= 5) {
      const guint32 seconds = guint32(item[2]) << 24 | guint32(item[3]) << 16 |
                              guint32(item[4]) << 8 | guint32(item[5]);
      items->unix_time = seconds * GST_SECOND + item[6] * 10 * GST_MSECOND;
    }
  }
}

// The NAL length size of avc and avc3 caps (ISO/IEC 14496-15 5.3.3.1,
// lengthSizeMinusOne); 0 for a byte stream with start codes.
guint nal_length_size(GstCaps *caps) {
  const GstStructure *s = caps != nullptr ? gst_caps_get_structure(caps, 0) : nullptr;
  const gchar *format = s != nullptr ? gst_structure_get_string(s, "stream-format") : nullptr;
  if (format == nullptr || std::strcmp(format, "byte-stream") == 0) return 0;
  const GValue *value = gst_structure_get_value(s, "codec_data");
  GstBuffer *config = value != nullptr ? gst_value_get_buffer(value) : nullptr;
  guint8 byte = 3;
  if (config != nullptr && gst_buffer_get_size(config) > 4) gst_buffer_extract(config, 4, &byte, 1);
  return (byte & 3) + 1;
}

Items access_unit_items(GstH264NalParser *parser, GstBuffer *au, guint length_size) {
  static const guint8 kUuid[16] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA,
                                   0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
  Items items;
  GstMapInfo map;
  if (!gst_buffer_map(au, &map, GST_MAP_READ)) return items;
  GstH264NalUnit nalu;
  guint offset = 0;
  for (;;) {
    const GstH264ParserResult res =
        length_size == 0 ? gst_h264_parser_identify_nalu(parser, map.data, offset, map.size, &nalu)
                         : gst_h264_parser_identify_nalu_avc(parser, map.data, offset, map.size,
                                                             length_size, &nalu);
    if (res != GST_H264_PARSER_OK && res != GST_H264_PARSER_NO_NAL_END) break;
    offset = nalu.offset + nalu.size;
    if (nalu.type == GST_H264_NAL_SEI) {
      GArray *messages = nullptr;
      gst_h264_parser_parse_sei(parser, &nalu, &messages);
      for (guint i = 0; messages != nullptr && i < messages->len; i++) {
        const GstH264SEIMessage &m = g_array_index(messages, GstH264SEIMessage, i);
        if (m.payloadType != GST_H264_SEI_USER_DATA_UNREGISTERED) continue;
        const GstH264UserDataUnregistered &u = m.payload.user_data_unregistered;
        if (std::memcmp(u.uuid, kUuid, sizeof kUuid) == 0) read_items(u.data, u.size, &items);
      }
      if (messages != nullptr) g_array_unref(messages);
    }
    if (res == GST_H264_PARSER_NO_NAL_END) break;
  }
  gst_buffer_unmap(au, &map);
  return items;
}

// The capture time in the real time: the source's reference timestamp, or
// the SEI's time item (to the hundredth), or now.
GstClockTime capture_time(GstBuffer *au, const Items &items) {
  static GstStaticCaps unix_caps = GST_STATIC_CAPS("timestamp/x-unix");
  GstCaps *caps = gst_static_caps_get(&unix_caps);
  GstReferenceTimestampMeta *meta = gst_buffer_get_reference_timestamp_meta(au, caps);
  gst_caps_unref(caps);
  if (meta != nullptr) return meta->timestamp;
  if (GST_CLOCK_TIME_IS_VALID(items.unix_time)) return items.unix_time;
  return GstClockTime(g_get_real_time()) * GST_USECOND;
}

// 0, or the errno.
int sync_path(const std::string &path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return errno;
  const int err = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return err;
}

// A clip pipeline's ERROR as one that names the clip, with the system's
// reason that the element gave in its debug text.
GError *clip_error(GstMessage *msg, const std::string &path) {
  GError *cause = nullptr;
  gchar *debug = nullptr;
  gst_message_parse_error(msg, &cause, &debug);
  GError *error =
      g_error_new(cause->domain, cause->code, "Could not write \"%s\": %s", path.c_str(),
                  debug != nullptr && debug[0] != '\0' ? debug : cause->message);
  g_error_free(cause);
  g_free(debug);
  return error;
}

}  // namespace

std::string clip_name(GstClockTime unix_time) {
  const time_t seconds = time_t(unix_time / GST_SECOND);
  struct tm utc = {};
  gmtime_r(&seconds, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%S", &utc);
  char name[64];
  std::snprintf(name, sizeof name, "event-%s.%03uZ.mp4", stamp,
                unsigned(unix_time % GST_SECOND / GST_MSECOND));
  return name;
}

// ---- EventClips ----

struct EventClips::Clip {
  GstElement *pipeline = nullptr;
  GstElement *src = nullptr;
  std::string tmp, path;
  GstClockTime base = GST_CLOCK_TIME_NONE;  // the PTS of its first frame, its time 0
  std::thread waiter;
  std::atomic<bool> done{false};

  ~Clip() {
    if (waiter.joinable()) waiter.join();
    if (src != nullptr) gst_object_unref(src);
    if (pipeline != nullptr) gst_object_unref(pipeline);
  }
};

EventClips::EventClips(std::string dir, ClipTimes times, uint64_t preroll_bytes)
    : dir_(std::move(dir)),
      times_(times),
      preroll_(times.pre, preroll_bytes, times.pre + kPreRollGroup) {
  gst_segment_init(&segment_, GST_FORMAT_TIME);
}

EventClips::~EventClips() {
  finish();
  if (failure_ != nullptr) g_error_free(failure_);
}

void EventClips::fail(GError *error) {
  std::lock_guard<std::mutex> hold(failure_lock_);
  if (failure_ == nullptr)
    failure_ = error;
  else
    g_error_free(error);
  failed_ = true;
}

bool EventClips::failure(GError **error) {
  if (!failed_) return false;
  std::lock_guard<std::mutex> hold(failure_lock_);
  *error = g_error_copy(failure_);
  return true;
}

void EventClips::complete(Clip *clip) {
  // The clip's bytes are on the disk before its name: a power cut leaves
  // NAME.tmp or the whole clip.
  int err = sync_path(clip->tmp, O_RDONLY);
  if (err == 0) err = rename_new(clip->tmp, clip->path);
  if (err != 0) {
    ::unlink(clip->tmp.c_str());
    fail(file_error(err, GST_RESOURCE_ERROR_WRITE, "write", clip->path));
    return;
  }
  sync_path(dir_, O_RDONLY | O_DIRECTORY);
  GStatBuf st;
  if (g_stat(clip->path.c_str(), &st) == 0) bytes_.add(uint64_t(st.st_size));
  clips_.add(1);
}

bool EventClips::open(GstClockTime unix_time, GstCaps *caps, GError **error) {
  reap(false);
  auto clip = std::make_unique<Clip>();
  // O_EXCL: the name is this clip's, the muxer's file sink then writes into
  // it.  A name taken (the real time set back) gets a number.
  const std::string name = clip_name(unix_time);
  for (int n = 1;; n++) {
    clip->path = dir_ + "/" + name;
    if (n > 1) clip->path.insert(clip->path.size() - 4, "-" + std::to_string(n));
    clip->tmp = clip->path + ".tmp";
    const int fd = ::open(clip->tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      if (!g_file_test(clip->path.c_str(), G_FILE_TEST_EXISTS)) break;
      ::unlink(clip->tmp.c_str());
    } else if (errno != EEXIST || n >= 100) {
      *error = file_error(errno, GST_RESOURCE_ERROR_OPEN_WRITE, "create", clip->tmp);
      return false;
    }
  }
  clip->pipeline = gst_pipeline_new("event-clip");
  clip->src = gst_element_factory_make("appsrc", nullptr);
  if (clip->src != nullptr) gst_object_ref_sink(clip->src);  // the clip's own reference
  GstElement *mux = gst_element_factory_make("mp4mux", nullptr);
  GstElement *sink = gst_element_factory_make("filesink", nullptr);
  if (clip->src == nullptr || mux == nullptr || sink == nullptr) {
    if (mux != nullptr) gst_object_unref(mux);
    if (sink != nullptr) gst_object_unref(sink);
    ::unlink(clip->tmp.c_str());
    *error = g_error_new(GST_CORE_ERROR, GST_CORE_ERROR_MISSING_PLUGIN,
                         "An event clip needs GStreamer's appsrc, mp4mux and filesink.");
    return false;
  }
  // Unbounded: the streaming thread never waits on a clip; the pre-roll
  // goes in at once.
  g_object_set(clip->src, "format", GST_FORMAT_TIME, "caps", caps, "max-bytes", guint64(0),
               nullptr);
  g_object_set(sink, "location", clip->tmp.c_str(), nullptr);
  gst_bin_add_many(GST_BIN(clip->pipeline), clip->src, mux, sink, nullptr);
  // A video pad by name: by the caps alone the muxer's first free pad would do.
  GstPad *video = gst_element_request_pad_simple(mux, "video_%u");
  GstPad *out = gst_element_get_static_pad(clip->src, "src");
  gst_pad_link(out, video);
  gst_object_unref(out);
  gst_object_unref(video);
  gst_element_link(mux, sink);
  if (gst_element_set_state(clip->pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    gst_element_set_state(clip->pipeline, GST_STATE_NULL);
    ::unlink(clip->tmp.c_str());
    *error = file_error(EIO, GST_RESOURCE_ERROR_OPEN_WRITE, "start", clip->tmp);
    return false;
  }
  Clip *c = clip.get();
  c->waiter = std::thread([this, c] {
    GstBus *bus = gst_element_get_bus(c->pipeline);
    GstMessage *msg = gst_bus_timed_pop_filtered(
        bus, GST_CLOCK_TIME_NONE, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    GError *error = nullptr;
    if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR) error = clip_error(msg, c->path);
    gst_message_unref(msg);
    gst_object_unref(bus);
    // The cause goes first, before the frames pushed meanwhile fail.
    if (error != nullptr) fail(error);
    gst_element_set_state(c->pipeline, GST_STATE_NULL);
    if (error == nullptr)
      complete(c);
    else
      ::unlink(c->tmp.c_str());  // cut short: no index (moov), nothing that plays
    c->done = true;
  });
  open_ = std::move(clip);
  return true;
}

bool EventClips::push(GstBuffer *frame, GError **error) {
  // A clip starts at a key frame: with none held, at the next one.
  if (!GST_CLOCK_TIME_IS_VALID(open_->base)) {
    if (GST_BUFFER_FLAG_IS_SET(frame, GST_BUFFER_FLAG_DELTA_UNIT)) return true;
    open_->base = GST_BUFFER_PTS(frame);
    if (on_open)
      on_open(open_->path, gst_segment_to_running_time(&segment_, GST_FORMAT_TIME, open_->base));
  }
  last_pushed_ = GST_BUFFER_PTS(frame);
  GstBuffer *copy = gst_buffer_copy(frame);  // the memory is shared
  const GstClockTime base = open_->base;
  auto rebase = [base](GstClockTime t) {
    return GST_CLOCK_TIME_IS_VALID(t) ? (t > base ? t - base : 0) : t;
  };
  GST_BUFFER_PTS(copy) = rebase(GST_BUFFER_PTS(copy));
  GST_BUFFER_DTS(copy) = rebase(GST_BUFFER_DTS(copy));
  const GstFlowReturn flow = gst_app_src_push_buffer(GST_APP_SRC(open_->src), copy);
  if (flow == GST_FLOW_OK || failure(error)) return flow == GST_FLOW_OK;
  *error = file_error(EIO, GST_RESOURCE_ERROR_WRITE, "write", open_->path);
  return false;
}

void EventClips::close() {
  if (open_ == nullptr) return;
  if (on_close && GST_CLOCK_TIME_IS_VALID(open_->base))
    on_close(gst_segment_to_running_time(&segment_, GST_FORMAT_TIME, last_pushed_));
  gst_app_src_end_of_stream(GST_APP_SRC(open_->src));
  closing_.push_back(std::move(open_));
}

void EventClips::reap(bool all) {
  for (auto it = closing_.begin(); it != closing_.end();) {
    if (all || (*it)->done)
      it = closing_.erase(it);  // joins its waiter
    else
      ++it;
  }
}

bool EventClips::write(GstBuffer *au, GstCaps *caps, const GstSegment *segment, GError **error) {
  if (segment != nullptr) gst_segment_copy_into(segment, &segment_);
  if (failure(error)) return false;
  if (parser_ == nullptr) parser_ = gst_h264_nal_parser_new();
  // The appsink hands out the same caps until they change.
  if (caps != caps_) {
    gst_caps_replace(&caps_, caps);
    length_size_ = nal_length_size(caps);
  }
  const Items items = access_unit_items(parser_, au, length_size_);
  const bool event = seen_ && items.trigger != trigger_;
  seen_ = true;
  trigger_ = items.trigger;
  const GstClockTime pts = GST_BUFFER_PTS(au);
  preroll_.push(gst_buffer_ref(au));
  if (event) {
    last_event_ = pts;
    if (open_ == nullptr) {
      if (!open(capture_time(au, items), caps, error)) return false;
      const std::vector<GstBuffer *> frames =
          preroll_.from(pts > times_.pre ? pts - times_.pre : 0);
      bool ok = true;
      for (GstBuffer *frame : frames) {
        ok = ok && push(frame, error);
        gst_buffer_unref(frame);
      }
      if (!ok) return false;
    } else if (!push(au, error)) {
      return false;
    }
  } else if (open_ != nullptr && !push(au, error)) {
    return false;
  }
  if (open_ != nullptr && pts >= last_event_ + times_.post) close();
  return true;
}

void EventClips::end() {
  close();
}

void EventClips::finish() {
  close();
  reap(true);
  if (parser_ != nullptr) gst_h264_nal_parser_free(parser_);
  parser_ = nullptr;
  gst_caps_replace(&caps_, nullptr);
}

// ---- the job's appsink ----

namespace {

struct Feed {
  EventClips *clips;
  void (*done)(GstPad *);
};

GstFlowReturn on_access_unit(GstAppSink *sink, gpointer data) {
  auto *feed = static_cast<Feed *>(data);
  GstSample *sample = gst_app_sink_pull_sample(sink);
  if (sample == nullptr) return GST_FLOW_EOS;
  GError *error = nullptr;
  const bool ok = feed->clips->write(gst_sample_get_buffer(sample), gst_sample_get_caps(sample),
                                     gst_sample_get_segment(sample), &error);
  gst_sample_unref(sample);
  if (ok) return GST_FLOW_OK;
  if (error != nullptr) {
    gst_element_post_message(GST_ELEMENT(sink),
                             gst_message_new_error(GST_OBJECT(sink), error, "the event clips"));
    g_error_free(error);
  }
  return GST_FLOW_ERROR;
}

GstPadProbeReturn on_feed_eos(GstPad *pad, GstPadProbeInfo *info, gpointer data) {
  if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_EOS) {
    auto *feed = static_cast<Feed *>(data);
    feed->clips->end();
    feed->done(pad);
  }
  return GST_PAD_PROBE_OK;
}

}  // namespace

void attach_event_clips(GstElement *pipeline, const char *name, EventClips *clips,
                        void (*done)(GstPad *)) {
  GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline), name);
  auto *feed = new Feed{clips, done};
  GstAppSinkCallbacks callbacks = {};
  callbacks.new_sample = on_access_unit;
  gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, feed,
                             [](gpointer p) { delete static_cast<Feed *>(p); });
  GstPad *pad = gst_element_get_static_pad(sink, "sink");
  gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, on_feed_eos, feed, nullptr);
  gst_object_unref(pad);
  gst_object_unref(sink);
}

}  // namespace velkor::main_job
