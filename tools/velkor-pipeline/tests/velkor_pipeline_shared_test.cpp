/* SPDX-License-Identifier: LGPL-2.1-or-later */
// The main job on a camera it shares with other processes: each killed run
// leaves its masks in the driver, covering, and the next start still gets
// the mask numbers it asks for and covers every area in every frame.
#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "camsim/camsim.h"

namespace {

// The job's black and red masks (corners in 1920x1080) at its 320x240
// capture, a few pixels inside their edges.
struct Area {
  const char *name;
  int x0, y0, x1, y1;
};
constexpr Area kBlack = {"black", 32, 140, 88, 190};
constexpr Area kRed = {"red", 122, 140, 178, 190};

struct Rgb {
  int width = 0, height = 0;
  std::vector<uint8_t> px;
};

Rgb decode(const std::string &path) {
  Rgb out;
  gchar *bytes = nullptr;
  gsize len = 0;
  if (!g_file_get_contents(path.c_str(), &bytes, &len, nullptr)) return out;
  jpeg_decompress_struct d;
  jpeg_error_mgr err;
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, reinterpret_cast<unsigned char *>(bytes), len);
  if (jpeg_read_header(&d, TRUE) == JPEG_HEADER_OK) {
    d.out_color_space = JCS_RGB;
    jpeg_start_decompress(&d);
    out.width = int(d.output_width);
    out.height = int(d.output_height);
    out.px.resize(size_t(out.width) * out.height * 3);
    while (d.output_scanline < d.output_height) {
      JSAMPROW row = &out.px[size_t(d.output_scanline) * out.width * 3];
      jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
  }
  jpeg_destroy_decompress(&d);
  g_free(bytes);
  return out;
}

// Mean R, G, B over the area.
std::vector<double> mean(const Rgb &f, const Area &a) {
  std::vector<double> m(3, 0.0);
  for (int y = a.y0; y < a.y1; ++y)
    for (int x = a.x0; x < a.x1; ++x)
      for (int c = 0; c < 3; ++c) m[size_t(c)] += f.px[(size_t(y) * f.width + x) * 3 + c];
  for (double &v : m) v /= double((a.x1 - a.x0) * (a.y1 - a.y0));
  return m;
}

// Why the frame does not show both masks, or "".
std::string uncovered(const Rgb &f) {
  if (f.width != 320 || f.height != 240) return "not a 320x240 frame";
  const std::vector<double> black = mean(f, kBlack), red = mean(f, kRed);
  if (black[0] > 40 || black[1] > 40 || black[2] > 40) return "black area not black";
  if (red[0] < 150 || red[1] > 90 || red[2] > 90) return "red area not red";
  return "";
}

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
    const std::string left = uncovered(decode(frame(dir, 2)));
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
    const std::string left = uncovered(decode(frame(dir, n)));
    EXPECT_EQ(left, "") << frame(dir, n);
  }
  EXPECT_EQ(frames, 25);
  // A job that stops removes its own masks.
  EXPECT_EQ(drawn_masks(), 0);
  const std::string cmd = "rm -rf '" + root + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
}

}  // namespace
