/* SPDX-License-Identifier: LGPL-2.1-or-later */
// Event clips: the job, run as a child with key frames every 1 s and every
// 2 s, gets 20 changes of the trigger data on its standard input, some close
// enough to share a clip, and is killed with SIGKILL while a last clip is
// being written.  Every clip it finished plays, starts at a key frame `pre`
// to `pre` + one key interval before its event, ends `post` after its last
// event, and carries the user data in every frame.  The pre-roll's bounds
// are checked on frames made up here.
#include <gst/gst.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "event_clips.h"
#include "play_to_end.h"
#include "velkor_temp_dir.h"
#include "velkor_user_data.h"

namespace {

using velkor::main_job::PreRoll;
using velkor::main_job::testing::play_to_end;

// ---- the pre-roll, on frames made up here ----

constexpr GstClockTime kPeriod = GST_SECOND / 25;

GstBuffer *frame(uint64_t n, bool key, size_t size) {
  GstBuffer *b = gst_buffer_new_allocate(nullptr, size, nullptr);
  GST_BUFFER_PTS(b) = n * kPeriod;
  if (!key) GST_BUFFER_FLAG_SET(b, GST_BUFFER_FLAG_DELTA_UNIT);
  return b;
}

std::vector<GstClockTime> times_from(const PreRoll &p, GstClockTime at) {
  std::vector<GstClockTime> out;
  for (GstBuffer *b : p.from(at)) {
    out.push_back(GST_BUFFER_PTS(b));
    gst_buffer_unref(b);
  }
  return out;
}

TEST(PreRoll, HoldsFromTheKeyFrameBeforePreAndDropsWholeGroupsPastItsCaps) {
  struct Case {
    const char *name;
    uint64_t first_key, gop;  // key frames at first_key and every gop frames on
    uint64_t max_bytes;
    GstClockTime max_duration;
    GstClockTime first;  // the PTS the pre-roll must start at after frame 99
  };
  constexpr GstClockTime kPre = 20 * kPeriod;
  constexpr size_t kSize = 1000;
  const std::vector<Case> cases = {
      // Frame 99: pre reaches back to 79, the key frame at or before it is 75.
      {"by pre", 0, 25, 1 << 30, GST_SECOND * 100, 75 * kPeriod},
      {"key frames every 10", 0, 10, 1 << 30, GST_SECOND * 100, 70 * kPeriod},
      // 12 frames' bytes: the groups from 75, 80 and 85 do not fit, 90's does.
      {"by bytes", 0, 5, 12 * kSize, GST_SECOND * 100, 90 * kPeriod},
      // The one group, from frame 1, passes the duration cap at frame 52 and
      // goes whole; no key frame comes after it.
      {"one group past the duration", 1, 1000, 1 << 30, 50 * kPeriod, GST_CLOCK_TIME_NONE},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    PreRoll p(kPre, c.max_bytes, c.max_duration);
    // The stream starts without a key frame: those frames are of no use.
    p.push(frame(0, false, kSize));
    EXPECT_EQ(p.frames(), 0u);
    for (uint64_t n = 1; n < 100; n++)
      p.push(frame(n, n >= c.first_key && (n - c.first_key) % c.gop == 0, kSize));
    const std::vector<GstClockTime> held = times_from(p, 99 * kPeriod - kPre);
    EXPECT_EQ(held.size(), p.frames());
    EXPECT_EQ(p.bytes(), p.frames() * kSize);
    EXPECT_LE(p.bytes(), c.max_bytes);
    if (!GST_CLOCK_TIME_IS_VALID(c.first)) {
      EXPECT_TRUE(held.empty());
      continue;
    }
    ASSERT_FALSE(held.empty());
    EXPECT_EQ(held.front(), c.first);
    EXPECT_EQ(held.back(), 99 * kPeriod);
    EXPECT_GE(p.peak_bytes(), p.bytes());
  }
}

// ---- the job ----

constexpr double kPre = 1, kPost = 1;
constexpr int kEvents = 20;

struct Job {
  int key_interval;
  std::string dir;
  pid_t pid = -1;
  int commands = -1;  // the job's standard input
  double post = kPost;
};

// file_limit > 0 sets RLIMIT_FSIZE, with SIGXFSZ ignored so that writes past
// it fail with EFBIG as on a full disk.
void start(Job *job, rlim_t file_limit = 0) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const std::string stderr_file = job->dir + ".stderr";
  const std::vector<std::string> args = {VELKOR_PIPELINE,
                                         "--out",
                                         job->dir,
                                         "--size",
                                         "320x240",
                                         "--frames",
                                         "0",
                                         "--quiet",
                                         "--record=events",
                                         "--pre",
                                         std::to_string(kPre),
                                         "--post",
                                         std::to_string(job->post),
                                         "--key-interval",
                                         std::to_string(job->key_interval),
                                         "--control",
                                         "--clip-jpeg"};
  std::vector<char *> argv;
  for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  job->pid = fork();
  if (job->pid == 0) {
    dup2(fds[0], STDIN_FILENO);
    close(fds[0]);
    close(fds[1]);
    FILE *err = std::fopen(stderr_file.c_str(), "w");
    if (err != nullptr) dup2(fileno(err), STDERR_FILENO);
    FILE *out = std::fopen("/dev/null", "w");  // the launch line
    if (out != nullptr) dup2(fileno(out), STDOUT_FILENO);
    if (file_limit > 0) {
      signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{file_limit, file_limit};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(fds[0]);
  job->commands = fds[1];
}

// A job that died shows in its status, not as the test's SIGPIPE.
const bool kSigpipeIgnored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;

void command(const Job &job, const std::string &line) {
  ASSERT_TRUE(kSigpipeIgnored);
  const std::string text = line + "\n";
  ASSERT_EQ(write(job.commands, text.data(), text.size()), ssize_t(text.size()));
}

// One access unit of a clip as qtdemux gives it, with its user data items.
struct Frame {
  GstClockTime pts = 0;
  bool key = false;
  bool identity = false;
  std::optional<std::string> trigger;
  int64_t time_cs = -1;  // the time item: hundredths of a second since 1970
};

void read_items(const velkor::testing::Bytes &d, Frame *f) {
  for (size_t at = 0; at + 4 <= d.size();) {
    const size_t length = size_t(d[at]) << 8 | d[at + 1];
    if (length < 2 || at + 2 + length > d.size() || d[at + 2] != 0x0A) break;
    const guint8 *payload = &d[at + 4];
    const size_t n = length - 2;
    if (d[at + 3] == 0) f->identity = n == 11;
    if (d[at + 3] == 1 && n >= 5)
      f->time_cs =
          (int64_t(payload[0]) << 24 | payload[1] << 16 | payload[2] << 8 | payload[3]) * 100 +
          payload[4];
    if (d[at + 3] == 3) f->trigger = std::string(payload, payload + n);
    at += 2 + length;
  }
}

// The frames of a clip, or an error; decoded is the count avdec_h264 put out.
struct Clip {
  std::string name;
  std::vector<Frame> frames;
  size_t decoded = 0;
  std::string error;
};

Clip read_clip(const std::string &dir, const std::string &name) {
  Clip clip;
  clip.name = name;
  const std::string path = dir + "/" + name;
  auto read_frame = [&clip](GstSample *s) {
    GstBuffer *b = gst_sample_get_buffer(s);
    Frame f;
    f.pts = GST_BUFFER_PTS(b);
    f.key = !GST_BUFFER_FLAG_IS_SET(b, GST_BUFFER_FLAG_DELTA_UNIT);
    GstMapInfo map;
    gst_buffer_map(b, &map, GST_MAP_READ);
    const velkor::testing::Bytes au(map.data, map.data + map.size);
    gst_buffer_unmap(b, &map);
    velkor::testing::H264Reader reader;
    for (const auto &items : reader.user_data(au, 4)) read_items(items, &f);
    clip.frames.push_back(f);
  };
  clip.error =
      play_to_end("filesrc name=in ! qtdemux ! appsink name=out sync=false", path, read_frame);
  if (clip.error.empty())
    clip.error = play_to_end("filesrc name=in ! qtdemux ! avdec_h264 ! appsink name=out sync=false",
                             path, [&clip](GstSample *) { clip.decoded++; });
  return clip;
}

// The event time a clip's name carries, in hundredths of a second since 1970.
int64_t name_time_cs(const std::string &name) {
  struct tm t = {};
  int ms = 0;
  if (std::sscanf(name.c_str(), "event-%4d%2d%2dT%2d%2d%2d.%3dZ.mp4", &t.tm_year, &t.tm_mon,
                  &t.tm_mday, &t.tm_hour, &t.tm_min, &t.tm_sec, &ms) != 7)
    return -1;
  t.tm_year -= 1900;
  t.tm_mon -= 1;
  return int64_t(timegm(&t)) * 100 + ms / 10;
}

struct Event {
  std::string text;
  int64_t time_cs;
  GstClockTime pts;  // in its clip
};

std::string frame_name(size_t n) {
  char name[32];
  std::snprintf(name, sizeof name, "frame-%05zu.jpg", n);
  return name;
}

// The time item of a JPEG frame (COM segment: FF FE, length, 0A 01, seconds
// most significant first, hundredths) in hundredths since 1970; -1 without.
int64_t jpeg_time_cs(const std::string &path) {
  gchar *bytes = nullptr;
  gsize size = 0;
  int64_t cs = -1;
  if (!g_file_get_contents(path.c_str(), &bytes, &size, nullptr)) return cs;
  const auto *b = reinterpret_cast<const guint8 *>(bytes);
  for (gsize i = 0; cs < 0 && i + 11 < size; i++)
    if (b[i] == 0xFF && b[i + 1] == 0xFE && b[i + 4] == 0x0A && b[i + 5] == 0x01)
      cs = (int64_t(b[i + 6]) << 24 | b[i + 7] << 16 | b[i + 8] << 8 | b[i + 9]) * 100 + b[i + 10];
  g_free(bytes);
  return cs;
}

// A clip's JPEG frames (--clip-jpeg) are the frames of its MP4 file: as
// many, numbered without a gap, the first and last with the same times.
void check_clip_jpeg(const std::string &dir, const Clip &clip) {
  SCOPED_TRACE(clip.name + ": JPEG frames");
  const std::string frames = dir + "/" + clip.name.substr(0, clip.name.size() - 4);
  size_t count = 0;
  while (g_file_test((frames + "/" + frame_name(count)).c_str(), G_FILE_TEST_EXISTS)) count++;
  ASSERT_EQ(count, clip.frames.size());
  if (count == 0) return;
  EXPECT_EQ(jpeg_time_cs(frames + "/" + frame_name(0)), clip.frames.front().time_cs);
  EXPECT_EQ(jpeg_time_cs(frames + "/" + frame_name(count - 1)), clip.frames.back().time_cs);
}

// Checks one finished clip; its events, from the one its name tells on (the
// pre-roll may hold an earlier clip's last one).
std::vector<Event> check_clip(const Clip &clip, int key_interval) {
  SCOPED_TRACE(clip.name);
  std::vector<Event> events;
  EXPECT_EQ(clip.error, "");
  EXPECT_FALSE(clip.frames.empty());
  if (!clip.error.empty() || clip.frames.empty()) return events;
  EXPECT_EQ(clip.decoded, clip.frames.size()) << "frames that did not decode";
  EXPECT_TRUE(clip.frames.front().key) << "the clip starts with a frame that is no key frame";
  for (size_t i = 0; i < clip.frames.size(); i++) {
    EXPECT_TRUE(clip.frames[i].identity && clip.frames[i].time_cs > 0) << "frame " << i;
    if (i == 0 || clip.frames[i].trigger == clip.frames[i - 1].trigger) continue;
    EXPECT_TRUE(clip.frames[i].trigger.has_value()) << "frame " << i;
    if (events.empty() && clip.frames[i].time_cs != name_time_cs(clip.name)) continue;
    events.push_back(
        {clip.frames[i].trigger.value_or(""), clip.frames[i].time_cs, clip.frames[i].pts});
  }
  EXPECT_FALSE(events.empty()) << "no frame of the name's time starts a new trigger text";
  if (events.empty()) return events;
  const GstClockTime pre = GstClockTime(kPre * GST_SECOND), post = GstClockTime(kPost * GST_SECOND);
  const GstClockTime before = events.front().pts - clip.frames.front().pts;
  EXPECT_GE(before, pre);
  EXPECT_LT(before, pre + key_interval * GST_SECOND);
  const GstClockTime after = clip.frames.back().pts - events.back().pts;
  EXPECT_GE(after, post);
  EXPECT_LE(after, post + 2 * kPeriod);
  for (size_t i = 1; i < events.size(); i++)
    EXPECT_LE(events[i].pts - events[i - 1].pts, post) << "an event after the clip's end";
  return events;
}

// Runs the program with args to its end; its exit status, stderr in *err.
int run_program(const std::vector<std::string> &args, std::string *err) {
  std::vector<const gchar *> argv = {VELKOR_PIPELINE};
  for (const auto &a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  gchar *text = nullptr;
  gint status = 0;
  if (!g_spawn_sync(nullptr, const_cast<gchar **>(argv.data()), nullptr, G_SPAWN_STDOUT_TO_DEV_NULL,
                    nullptr, nullptr, nullptr, &text, &status, nullptr))
    return -1;
  *err = text;
  g_free(text);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(EventClips, OptionsOutOfRangeAreUsageErrors) {
  const std::vector<std::vector<std::string>> cases = {
      {"--record", "sometimes"}, {"--pre", "-1"},          {"--post", "0"},
      {"--key-interval", "0"},   {"--key-interval", "11"},
  };
  for (const auto &c : cases) {
    std::string err;
    EXPECT_EQ(run_program(c, &err), 2) << c[0] << " " << c[1];
    EXPECT_NE(err.find(c[0]), std::string::npos) << err;
  }
}

TEST(EventClips, TwentyEventsWithKeyFramesEveryOneAndTwoSeconds) {
  velkor::testing::TempDir scratch("velkor-event-clips");
  std::vector<Job> jobs = {{1, scratch.path + "/key-1s"}, {2, scratch.path + "/key-2s"}};
  for (Job &job : jobs) start(&job);
  // The pre-roll fills: pre and a key interval of frames.
  const std::string filled = "/frame-00090.jpg";
  for (int i = 0; i < 200; i++) {
    bool all = true;
    for (const Job &job : jobs)
      all = all && g_file_test((job.dir + filled).c_str(), G_FILE_TEST_EXISTS);
    if (all) break;
    g_usleep(50 * 1000);
  }
  // Events 0.4 s apart share a clip (post 1 s); 1.5 s after a group's last
  // one its clip has ended.
  const std::vector<int> groups = {1, 2, 1, 3, 1, 2, 1, 2, 2, 1, 2, 2};
  int n = 0;
  for (int size : groups) {
    for (int k = 0; k < size; k++) {
      const std::string line = "trigger event-" + std::to_string(++n);
      for (const Job &job : jobs) command(job, line);
      g_usleep(k + 1 < size ? 400 * 1000 : 1500 * 1000);
    }
  }
  ASSERT_EQ(n, kEvents);
  // A clip under way when the job dies.
  for (const Job &job : jobs) command(job, "trigger killed mid-clip");
  g_usleep(700 * 1000);  // less than post: the clip is still open
  for (Job &job : jobs) {
    kill(job.pid, SIGKILL);
    int status = 0;
    EXPECT_EQ(waitpid(job.pid, &status, 0), job.pid);
    close(job.commands);
  }

  for (const Job &job : jobs) {
    SCOPED_TRACE("key frames every " + std::to_string(job.key_interval) + " s");
    std::vector<std::string> names;
    int unfinished = 0;
    GDir *d = g_dir_open(job.dir.c_str(), 0, nullptr);
    ASSERT_NE(d, nullptr);
    while (const gchar *name = g_dir_read_name(d)) {
      if (g_str_has_prefix(name, "event-") && g_str_has_suffix(name, ".mp4")) names.push_back(name);
      if (g_str_has_suffix(name, ".mp4.tmp")) unfinished++;
    }
    g_dir_close(d);
    std::sort(names.begin(), names.end());  // the names' times sort as text
    EXPECT_EQ(unfinished, 1) << "the clip being written at the kill";
    std::map<std::string, int> seen;
    size_t shared = 0;
    std::vector<Event> previous;
    for (const std::string &name : names) {
      const Clip clip = read_clip(job.dir, name);
      const std::vector<Event> events = check_clip(clip, job.key_interval);
      check_clip_jpeg(job.dir, clip);
      for (const Event &e : events) seen[e.text]++;
      if (events.size() > 1) shared++;
      // Clips are apart only when the next event came after the clip's end.
      if (!previous.empty() && !events.empty()) {
        EXPECT_GT(events.front().time_cs - previous.back().time_cs, int64_t(kPost * 100) - 1)
            << name << " should have extended the clip before it";
      }
      previous = events;
    }
    for (int i = 1; i <= kEvents; i++)
      EXPECT_EQ(seen["event-" + std::to_string(i)], 1) << "event-" << i;
    EXPECT_GE(shared, 1u) << "no clip holds more than one event";
    EXPECT_GE(names.size(), groups.size() / 2);
    EXPECT_LE(names.size(), size_t(kEvents));
    // A run into the same directory refuses, naming what is there.
    std::string err;
    EXPECT_EQ(run_program({"--out", job.dir, "--frames", "5", "--record=events"}, &err), 1);
    // The kill may also have cut a JPEG frame of the continuous branch short,
    // which the message counts between these.
    for (const std::string &part :
         {std::to_string(names.size()) + " event clips, ",
          std::to_string(names.size() + 1) + " directories of clip frames, ",
          std::string("1 unfinished event clip")})
      EXPECT_NE(err.find(part), std::string::npos) << part << ": " << err;
  }
}

// SIGINT ends the recording: the clip under way ends early, complete, with
// its JPEG frames.
TEST(EventClips, SigintEndsTheOpenClipComplete) {
  velkor::testing::TempDir scratch("velkor-event-clips");
  Job job{1, scratch.path + "/stopped"};
  start(&job);
  for (int i = 0;
       i < 200 && !g_file_test((job.dir + "/frame-00050.jpg").c_str(), G_FILE_TEST_EXISTS); i++)
    g_usleep(50 * 1000);
  command(job, "trigger door");
  g_usleep(500 * 1000);
  kill(job.pid, SIGINT);
  int status = 0;
  EXPECT_EQ(waitpid(job.pid, &status, 0), job.pid);
  close(job.commands);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::vector<std::string> names;
  GDir *d = g_dir_open(job.dir.c_str(), 0, nullptr);
  ASSERT_NE(d, nullptr);
  while (const gchar *name = g_dir_read_name(d)) {
    EXPECT_FALSE(g_str_has_suffix(name, ".tmp")) << name;
    if (g_str_has_prefix(name, "event-") && g_str_has_suffix(name, ".mp4")) names.push_back(name);
  }
  g_dir_close(d);
  ASSERT_EQ(names.size(), 1u);
  const Clip clip = read_clip(job.dir, names[0]);
  EXPECT_EQ(clip.error, "");
  EXPECT_EQ(clip.decoded, clip.frames.size());
  // From a key frame a second (pre) before the event to about half a second after it.
  EXPECT_GE(clip.frames.size(), 25u + 10u);
  check_clip_jpeg(job.dir, clip);
}

// A clip that cannot be written (the file size limit stands for a full disk)
// ends the job with an error that names it, and leaves no MP4 file of it.
TEST(EventClips, AClipThatCannotBeWrittenEndsTheJobNamingIt) {
  velkor::testing::TempDir scratch("velkor-event-clips");
  Job job{1, scratch.path + "/full"};
  job.post = 3;  // more than 40 kB of clip; a JPEG frame is some 10 kB
  start(&job, 40 * 1024);
  for (int i = 0;
       i < 200 && !g_file_test((job.dir + "/frame-00030.jpg").c_str(), G_FILE_TEST_EXISTS); i++)
    g_usleep(50 * 1000);
  command(job, "trigger door");
  int status = 0;
  for (int i = 0; i < 400 && waitpid(job.pid, &status, WNOHANG) == 0; i++) g_usleep(50 * 1000);
  if (waitpid(job.pid, &status, WNOHANG) == 0) {
    kill(job.pid, SIGKILL);
    waitpid(job.pid, &status, 0);
    ADD_FAILURE() << "the job went on";
  }
  close(job.commands);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  std::ifstream in(job.dir + ".stderr");
  std::stringstream err;
  err << in.rdbuf();
  EXPECT_NE(err.str().find("Could not write \"" + job.dir + "/event-"), std::string::npos)
      << err.str();
  EXPECT_NE(err.str().find(g_strerror(EFBIG)), std::string::npos) << err.str();
  GDir *d = g_dir_open(job.dir.c_str(), 0, nullptr);
  ASSERT_NE(d, nullptr);
  // Its JPEG frames written so far stay: each is whole.
  while (const gchar *name = g_dir_read_name(d))
    EXPECT_FALSE(g_str_has_suffix(name, ".mp4") || g_str_has_suffix(name, ".mp4.tmp"))
        << name << " left behind";
  g_dir_close(d);
}

}  // namespace
