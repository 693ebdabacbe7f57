/* SPDX-License-Identifier: LGPL-2.1-or-later */
// The main job on a camera it shares with other processes: each killed run
// leaves its masks in the driver, covering, and the next start still gets
// the mask numbers it asks for and covers every area in every frame.
#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "camsim/camsim.h"
#include "velkor_mask_pixels.h"

namespace {

using velkor::testing::decode_jpeg;
using velkor::testing::uncovered_masks;

GPid start_job(const std::string &dir, const char *frames) {
  const gchar *argv[] = {VELKOR_PIPELINE, "--out",    dir.c_str(), "--size",
                         "320x240",       "--frames", frames,      nullptr};
  GPid pid = 0;
  GError *error = nullptr;
  const gboolean ok =
      g_spawn_async(nullptr, const_cast<gchar **>(argv), nullptr,
                    GSpawnFlags(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL), nullptr,
                    nullptr, &pid, &error);
  EXPECT_TRUE(ok) << (error != nullptr ? error->message : "");
  g_clear_error(&error);
  return pid;
}

std::string frame(const std::string &dir, int n) {
  char name[32];
  std::snprintf(name, sizeof name, "/frame-%05d.jpg", n);
  return dir + name;
}

// Waits (bounded, for a slow machine) until the job wrote frame n, which
// comes after its masks are in the driver.
bool wait_for_frame(const std::string &dir, int n) {
  for (int i = 0; i < 1200; ++i) {
    if (g_file_test(frame(dir, n + 1).c_str(), G_FILE_TEST_EXISTS)) return true;
    g_usleep(50000);
  }
  return false;
}

int drawn_masks() {
  CamsimMask masks[32];
  const int n = camsim_masks(masks, 32);
  int drawn = 0;
  for (int i = 0; i < n && i < 32; ++i) drawn += masks[i].drawn;
  return drawn;
}

TEST(SharedCamera, FiveKilledJobsLeaveTheSixthItsMaskNumbers) {
  camsim_reset();  // this process holds the camera meanwhile, as a second user would
  gchar *tmp = g_dir_make_tmp("velkor-shared-XXXXXX", nullptr);
  const std::string root = tmp;
  g_free(tmp);
  for (int run = 0; run < 5; ++run) {
    SCOPED_TRACE("killed run " + std::to_string(run));
    const std::string dir = root + "/killed-" + std::to_string(run);
    const GPid pid = start_job(dir, "0");
    ASSERT_TRUE(wait_for_frame(dir, 2)) << "the job wrote no frames";
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    g_spawn_close_pid(pid);
    EXPECT_TRUE(WIFSIGNALED(status));
    // Fail closed for everyone else on the camera: the killed job's masks
    // stay drawn, and those of earlier killed runs went back at its start.
    EXPECT_EQ(drawn_masks(), 3);
    const std::string left = uncovered_masks(decode_jpeg(frame(dir, 2)));
    EXPECT_EQ(left, "") << frame(dir, 2);
  }
  const std::string dir = root + "/sixth";
  const GPid pid = start_job(dir, "25");
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  g_spawn_close_pid(pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  int frames = 0;
  for (int n = 0; g_file_test(frame(dir, n).c_str(), G_FILE_TEST_EXISTS); ++n, ++frames) {
    const std::string left = uncovered_masks(decode_jpeg(frame(dir, n)));
    EXPECT_EQ(left, "") << frame(dir, n);
  }
  EXPECT_EQ(frames, 25);
  // A job that stops removes its own masks.
  EXPECT_EQ(drawn_masks(), 0);
  const std::string cmd = "rm -rf '" + root + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
}

}  // namespace
