/* SPDX-License-Identifier: LGPL-2.1-or-later */
// The RTSP server and the main job at the same time on one simulated camera,
// as on the camera: the driver's masks and overlays are one set, so both
// outputs show the main job's masks, and the same overlay band.
#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "rtsp_client.h"
#include "velkor_mask_pixels.h"

namespace {

using velkor::rtsp::GstClient;
using velkor::rtsp::ServerProcess;
using velkor::testing::decode_jpeg;
using velkor::testing::decode_jpeg_bytes;
using velkor::testing::Rgb;
using velkor::testing::uncovered_masks;

// Rows of the main job's band (text size 4: (4 + 2) * 8 rows at the top).
constexpr int kBandRows = 48;

bool light(const Rgb &f, int x, int y) {
  const uint8_t *p = &f.px[(size_t(y) * f.width + x) * 3];
  return p[0] > 200 && p[1] > 200 && p[2] > 200;
}

// Of the light pixels of the band rows (the band's text) in either frame,
// the share that is light in both.
double band_overlap(const Rgb &a, const Rgb &b, int *count) {
  int both = 0, either = 0;
  for (int y = 0; y < kBandRows; ++y)
    for (int x = 0; x < a.width; ++x) {
      const bool la = light(a, x, y), lb = light(b, x, y);
      both += la && lb;
      either += la || lb;
    }
  *count = either;
  return either > 0 ? double(both) / either : 0.0;
}

TEST(SharedCamera, RtspServerAndMainJobShowTheSameMasksAndBand) {
  ServerProcess server({"--size", "320x240"});
  ASSERT_GT(server.port(), 0);
  gchar *tmp = g_dir_make_tmp("velkor-rtsp-shared-XXXXXX", nullptr);
  const std::string dir = tmp;
  g_free(tmp);
  const gchar *argv[] = {VELKOR_PIPELINE, "--out",    dir.c_str(), "--size",
                         "320x240",       "--frames", "0",         nullptr};
  gchar **envp = g_environ_setenv(g_get_environ(), "GST_PLUGIN_PATH", VELKOR_PLUGIN_DIR, TRUE);
  GPid job = 0;
  ASSERT_TRUE(g_spawn_async(nullptr, const_cast<gchar **>(argv), envp,
                            GSpawnFlags(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL),
                            nullptr, nullptr, &job, nullptr));
  g_strfreev(envp);
  // Frame 10 of the job comes after its masks and overlays are in the driver.
  const std::string tenth = dir + "/frame-00010.jpg";
  for (int i = 0; i < 1200 && !g_file_test(tenth.c_str(), G_FILE_TEST_EXISTS); ++i) g_usleep(50000);
  ASSERT_TRUE(g_file_test(tenth.c_str(), G_FILE_TEST_EXISTS)) << "the main job wrote no frames";

  GstClient client(server.url("/jpeg"), "/jpeg", false);
  ASSERT_TRUE(client.start());
  EXPECT_TRUE(client.wait_decoded(5, 60000)) << client.errors();
  client.stop();
  const std::vector<velkor::rtsp::Bytes> images = client.coded();
  ASSERT_FALSE(images.empty());
  const Rgb streamed = decode_jpeg_bytes(images.back().data(), images.back().size());

  // The job's latest complete frame, while the stream ran.
  int last = 10;
  for (char name[64];; ++last) {
    std::snprintf(name, sizeof name, "%s/frame-%05d.jpg", dir.c_str(), last + 2);
    if (!g_file_test(name, G_FILE_TEST_EXISTS)) break;
  }
  char name[64];
  std::snprintf(name, sizeof name, "%s/frame-%05d.jpg", dir.c_str(), last);
  const Rgb recorded = decode_jpeg(name);
  kill(job, SIGKILL);
  waitpid(job, nullptr, 0);
  g_spawn_close_pid(job);

  // The red mask is the main job's alone: in the stream it comes through
  // the driver both share.
  EXPECT_EQ(uncovered_masks(streamed), "") << "the stream";
  EXPECT_EQ(uncovered_masks(recorded), "") << name;
  int light_pixels = 0;
  const double overlap = band_overlap(streamed, recorded, &light_pixels);
  EXPECT_GT(light_pixels, 100) << "no band text in either frame";
  EXPECT_GT(overlap, 0.6) << "the band differs between the outputs";
  const std::string cmd = "rm -rf '" + dir + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
}

}  // namespace

int main(int argc, char **argv) {
  gst_init(&argc, &argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
