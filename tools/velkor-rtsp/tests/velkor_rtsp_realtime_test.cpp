/* SPDX-License-Identifier: LGPL-2.1-or-later */
// velkor-rtsp in real time: how long H.264 takes from the camera to the
// network (GStreamer's latency tracer in the server) and what its pipeline
// holds, and MPEG-4 frames that keep one RTP timestamp each, as FFmpeg and
// rtspsrc see them.  Part of velkor_rtsp_test, whose main runs them.
#include <glib/gstdio.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "rtsp_client.h"
#include "velkor_temp_dir.h"

namespace {

using velkor::rtsp::GstClient;
using velkor::rtsp::ServerProcess;

#ifdef VELKOR_RTSP_EMULATOR
constexpr bool kEmulated = true;
#else
constexpr bool kEmulated = false;
#endif

using velkor::testing::TempDir;

// Milliseconds from the camera's source pad to each sink of the server, from
// the latency tracer's records ("latency, src-element=(string)camera, ...
// time=(guint64)N"): in the capture's pipeline, from the camera source to its
// sink "frames", and in the mount's, from the appsrc "camera" that the
// capture feeds to the network.
struct Latencies {
  std::vector<double> capture, mount;
};

Latencies camera_latencies(const std::string &log_path) {
  Latencies out;
  std::ifstream log(log_path);
  for (std::string line; std::getline(log, line);) {
    if (line.find("src-element=(string)camera,") == std::string::npos) continue;
    const size_t at = line.find("time=(guint64)");
    if (at == std::string::npos) continue;
    const bool capture = line.find("sink-element=(string)frames,") != std::string::npos;
    (capture ? out.capture : out.mount).push_back(std::stod(line.substr(at + 14)) / 1e6);
  }
  return out;
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1 : v[size_t(p * double(v.size() - 1))];
}

// H.264 at 1280x720 leaves the server within 100 ms of capture, and the
// server with that pipeline holds less than 64 MB of heap.
TEST(RtspRealtime, H264LeavesWithin100msOfCaptureAt720p) {
  TempDir dir;
  const std::string log = dir.path + "/trace.log";
  g_setenv("GST_TRACERS", "latency(flags=pipeline)", TRUE);
  g_setenv("GST_DEBUG", "GST_TRACER:7", TRUE);
  g_setenv("GST_DEBUG_FILE", log.c_str(), TRUE);
  // Under an emulator the test's own decoder is emulated too: a smaller size
  // keeps the case short there.
  ServerProcess server({"--size", kEmulated ? "640x360" : "1280x720"});
  g_unsetenv("GST_TRACERS");
  g_unsetenv("GST_DEBUG");
  g_unsetenv("GST_DEBUG_FILE");
  ASSERT_GT(server.port(), 0);

  GstClient client(server.url("/h264"), "/h264", true);
  ASSERT_TRUE(client.start()) << client.errors();
  EXPECT_TRUE(client.wait_decoded(kEmulated ? 10 : 75, 60000)) << client.errors();
  const long heap = server.status()["heap"];
  client.stop();
  std::string tail;
  EXPECT_EQ(server.stop(SIGTERM, &tail), 0) << tail;

  // The tracer's last frames may still be on their way when the server
  // stops; under an emulator, where only ten frames are waited for, that
  // leaves fewer.
  const Latencies ms = camera_latencies(log);
  ASSERT_GT(ms.capture.size(), kEmulated ? 4u : 10u);
  ASSERT_GT(ms.mount.size(), kEmulated ? 4u : 10u);
  std::printf(
      "[ figures ] H.264 camera to capture's end: median %.1f ms, max %.1f ms over %zu frames; "
      "on to the network: median %.1f ms, 90%% %.1f ms, max %.1f ms over %zu frames; "
      "heap %.1f MB\n",
      percentile(ms.capture, 0.5), percentile(ms.capture, 1.0), ms.capture.size(),
      percentile(ms.mount, 0.5), percentile(ms.mount, 0.9), percentile(ms.mount, 1.0),
      ms.mount.size(), double(heap) / 1e6);
  EXPECT_LT(heap, 64L << 20);
  // Under an emulator the encoder itself takes longer than a frame period.
  // The capture's longest time bounds its part of every frame's.
  if (!kEmulated) {
    EXPECT_LT(percentile(ms.capture, 1.0) + percentile(ms.mount, 0.9), 100.0);
  }
}

// Start codes 00 00 01 B6 (VOP) in a depayloaded MPEG-4 frame.
int vops_in(const guint8 *p, size_t n) {
  int vops = 0;
  for (size_t i = 0; i + 3 < n; ++i)
    if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1 && p[i + 3] == 0xB6) ++vops;
  return vops;
}

class Mpeg4Test : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new ServerProcess(); }
  static void TearDownTestSuite() {
    std::string tail;
    EXPECT_EQ(server_->stop(SIGTERM, &tail), 0) << tail;
    delete server_;
  }
  static ServerProcess *server_;
};
ServerProcess *Mpeg4Test::server_ = nullptr;

// rtspsrc gets every frame in its own RTP timestamp: one VOP a depayloaded
// frame, and timestamps at the nominal 25 a second.
TEST_F(Mpeg4Test, EveryFrameKeepsItsOwnTimestampInRtspsrc) {
  ASSERT_GT(server_->port(), 0);
  const std::string description = "rtspsrc name=source location=" + server_->url("/mpeg4") +
                                  " latency=200 protocols=tcp rtpmp4vdepay name=depay"
                                  " ! appsink name=frames sync=false";
  GstElement *pipeline = gst_parse_launch(description.c_str(), nullptr);
  ASSERT_NE(pipeline, nullptr);
  velkor::rtsp::link_video_pad(pipeline);
  GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline), "frames");
  ASSERT_EQ(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_ASYNC);
  const int wanted = kEmulated ? 25 : 100;
  std::vector<GstClockTime> pts;
  int shared = 0;
  while (int(pts.size()) < wanted) {
    GstSample *sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 20 * GST_SECOND);
    if (sample == nullptr) break;
    GstBuffer *buffer = gst_sample_get_buffer(sample);
    GstMapInfo map;
    ASSERT_TRUE(gst_buffer_map(buffer, &map, GST_MAP_READ));
    if (vops_in(map.data, map.size) != 1) ++shared;
    gst_buffer_unmap(buffer, &map);
    pts.push_back(GST_BUFFER_PTS(buffer));
    gst_sample_unref(sample);
  }
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(sink);
  gst_object_unref(pipeline);

  ASSERT_EQ(int(pts.size()), wanted);
  EXPECT_EQ(shared, 0) << "frames not of one VOP";
  // Under an emulator the jitter buffer, still settling on arrival times that
  // jump by hundreds of milliseconds, may give two frames one time; each
  // buffer holding one VOP still shows that no packet carried two frames.
  for (size_t i = 1; i < pts.size(); ++i) {
    if (kEmulated)
      ASSERT_GE(pts[i], pts[i - 1]) << "frame " << i;
    else
      ASSERT_GT(pts[i], pts[i - 1]) << "frame " << i;
  }
  const double rate = double(pts.size() - 1) * GST_SECOND / double(pts.back() - pts.front());
  std::printf("[ figures ] MPEG-4 over rtspsrc: %.2f frames a second by the timestamps\n", rate);
  // Frames the server's leaky queue drops on a loaded machine lower it; under
  // an emulator the jitter buffer is still settling over the few frames read.
  if (!kEmulated) {
    EXPECT_GT(rate, 22.5);
    EXPECT_LT(rate, 26.5);
  }
}

// FFmpeg records the stream into MP4 without a warning about its timestamps
// (two frames under one RTP timestamp gave one a second).
TEST_F(Mpeg4Test, FfmpegRecordsWithoutDtsWarnings) {
  ASSERT_GT(server_->port(), 0);
  TempDir dir;
  const std::string out = dir.path + "/mpeg4.mp4";
  const std::string seconds = kEmulated ? "3" : "5";
  const char *argv[] = {"ffmpeg", "-nostdin", "-hide_banner", "-v",   "warning", "-rtsp_transport",
                        "tcp",    "-i",       nullptr,        "-t",   nullptr,   "-c",
                        "copy",   "-y",       nullptr,        nullptr};
  const std::string url = server_->url("/mpeg4");
  argv[8] = url.c_str();
  argv[10] = seconds.c_str();
  argv[14] = out.c_str();
  gchar *err = nullptr;
  gint status = -1;
  ASSERT_TRUE(g_spawn_sync(nullptr, const_cast<gchar **>(argv), nullptr, G_SPAWN_SEARCH_PATH,
                           nullptr, nullptr, nullptr, &err, &status, nullptr));
  const std::string messages = err != nullptr ? err : "";
  g_free(err);
  EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr)) << messages;
  // "Non-monotonous DTS in output stream" from the MP4 muxer, "non
  // monotonically increasing dts" from others.  FFmpeg's parser leaves the
  // first frame of every parsed RTSP stream (H.264 too) without a time, and
  // the muxer then sees 0 twice: that one is the client's.
  bool dts_warning = false;
  std::istringstream lines(messages);
  for (std::string line; std::getline(lines, line);) {
    gchar *lower = g_ascii_strdown(line.c_str(), -1);
    if (std::strstr(lower, "monoton") != nullptr &&
        line.find("previous: 0, current: 0;") == std::string::npos)
      dts_warning = true;
    g_free(lower);
  }
  EXPECT_FALSE(dts_warning) << messages;
  GStatBuf st;
  ASSERT_EQ(g_stat(out.c_str(), &st), 0);
  EXPECT_GT(st.st_size, 10000);
}

}  // namespace
