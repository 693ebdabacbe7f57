/* SPDX-License-Identifier: LGPL-2.1-or-later */
// velkor-rtsp's RTP times are the camera's capture times: a server paused
// for a while (SIGSTOP, SIGCONT) loses the frames the driver no longer held,
// and a client sees the gap in the RTP timestamps where the driver's capture
// log has it, not frames sent in a burst with times made up after the pause.
#include <dirent.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "rtsp_client.h"
#include "velkor_temp_dir.h"

namespace {

using velkor::rtsp::ServerProcess;
using velkor::testing::TempDir;

// The capture times (CLOCK_MONOTONIC, ns) in the driver's log, in order.
std::vector<uint64_t> captured_ns(const std::string &path) {
  std::vector<uint64_t> times;
  std::ifstream in(path);
  std::string node;
  uint64_t sequence = 0, monotonic = 0;
  int64_t real_us = 0;
  while (in >> node >> sequence >> monotonic >> real_us) times.push_back(monotonic);
  return times;
}

// The largest step between neighbours.
uint64_t largest_step(const std::vector<uint64_t> &times) {
  uint64_t step = 0;
  for (size_t i = 1; i < times.size(); i++) step = std::max(step, times[i] - times[i - 1]);
  return step;
}

// Whether every received time, counted from the first, is the capture time
// of a frame counted from some captured frame, within tolerance: the frames
// the client got are frames the driver captured, at their times (the server
// may drop some on the way, never shift one).
bool received_at_capture_times(const std::vector<uint64_t> &received,
                               const std::vector<uint64_t> &captured, uint64_t tolerance) {
  auto near_a_capture = [&](uint64_t t) {
    auto it = std::lower_bound(captured.begin(), captured.end(), t - tolerance);
    return it != captured.end() && *it <= t + tolerance;
  };
  for (uint64_t start : captured) {
    bool all = true;
    for (size_t i = 0; all && i < received.size(); i++)
      all = near_a_capture(start + (received[i] - received[0]));
    if (all) return true;
  }
  return false;
}

// The process this one started (the server, or the emulator running it).
pid_t only_child() {
  pid_t found = -1;
  DIR *proc = opendir("/proc");
  while (const dirent *e = proc != nullptr ? readdir(proc) : nullptr) {
    const pid_t pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == getpid()) found = pid;
  }
  if (proc != nullptr) closedir(proc);
  return found;
}

// The PTS of every H.264 access unit that rtspsrc hands on, taken from the
// RTP timestamps alone (buffer-mode=none: no jitter buffer clock).
class RtpTimes {
 public:
  explicit RtpTimes(const std::string &url) {
    const std::string description =
        "rtspsrc name=source location=" + url +
        " protocols=tcp buffer-mode=none latency=200 rtph264depay name=depay ! h264parse"
        " ! appsink name=au sync=false emit-signals=true";
    pipeline_ = gst_parse_launch(description.c_str(), nullptr);
    if (pipeline_ == nullptr) return;
    velkor::rtsp::link_video_pad(pipeline_);
    GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline_), "au");
    g_signal_connect(sink, "new-sample", G_CALLBACK(on_sample), this);
    gst_object_unref(sink);
    gst_element_set_state(pipeline_, GST_STATE_PLAYING);
  }
  ~RtpTimes() {
    if (pipeline_ == nullptr) return;
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    gst_object_unref(pipeline_);
  }
  RtpTimes(const RtpTimes &) = delete;
  RtpTimes &operator=(const RtpTimes &) = delete;

  std::vector<uint64_t> times() {
    std::lock_guard<std::mutex> hold(lock_);
    return times_;
  }
  bool wait_for(size_t n, int timeout_ms) {
    for (int waited = 0; waited < timeout_ms; waited += 50) {
      if (times().size() >= n) return true;
      g_usleep(50000);
    }
    return false;
  }

 private:
  static GstFlowReturn on_sample(GstElement *sink, gpointer data) {
    auto *self = static_cast<RtpTimes *>(data);
    GstSample *sample = gst_app_sink_pull_sample(GST_APP_SINK(sink));
    if (sample == nullptr) return GST_FLOW_EOS;
    const GstClockTime pts = GST_BUFFER_PTS(gst_sample_get_buffer(sample));
    if (GST_CLOCK_TIME_IS_VALID(pts)) {
      std::lock_guard<std::mutex> hold(self->lock_);
      self->times_.push_back(pts);
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
  }

  GstElement *pipeline_ = nullptr;
  std::mutex lock_;
  std::vector<uint64_t> times_;
};

TEST(RtspCaptureTime, APausedServerShowsTheGapWhereTheCaptureHasIt) {
  TempDir dir;
  const std::string log = dir.path + "/captured.log";
  g_setenv("CAMSIM_CAPTURE_LOG", log.c_str(), TRUE);
  ServerProcess server({"--size", "320x240"});
  g_unsetenv("CAMSIM_CAPTURE_LOG");
  ASSERT_GT(server.port(), 0);
  const pid_t pid = only_child();
  ASSERT_GT(pid, 0);

  RtpTimes client(server.url("/h264"));
  ASSERT_TRUE(client.wait_for(25, 60000)) << "no stream";
  kill(pid, SIGSTOP);
  g_usleep(1500 * 1000);
  kill(pid, SIGCONT);
  const size_t before = client.times().size();
  EXPECT_TRUE(client.wait_for(before + 25, 60000)) << "no frames after the pause";
  const std::vector<uint64_t> received = client.times();
  std::string tail;
  EXPECT_EQ(server.stop(SIGTERM, &tail), 0) << tail;

  // One frame period at the server's 25 frames a second.
  constexpr uint64_t kPeriod = GST_SECOND / 25;
  const std::vector<uint64_t> captured = captured_ns(log);
  EXPECT_GT(largest_step(captured), GST_SECOND);  // the driver went on meanwhile
  EXPECT_GT(largest_step(received), GST_SECOND);
  EXPECT_TRUE(received_at_capture_times(received, captured, kPeriod / 2))
      << "RTP times that no captured frame had";
}

}  // namespace

int main(int argc, char **argv) {
  gst_init(&argc, &argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
