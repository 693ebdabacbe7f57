/* SPDX-License-Identifier: LGPL-2.1-or-later */
// The main job under single faults of the simulated driver's mask requests:
// whatever the driver refuses, no JPEG file that the job writes shows its
// black or red mask's area uncovered, and a refusal at the start ends the
// job with exit status 1 and an error that names the request and the
// system's error text.  The job runs in this process.
#include <gst/gst.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <jpeglib.h>

#include "camsim/camsim.h"
#include "main_job.h"
#include "velkor_mask_steps.h"
#include "velkor_temp_dir.h"

namespace {

using velkor::main_job::Options;

// The job's masks ("160,600,560,880,black", "700,600,1100,880,red") at
// 192x108, a tenth of the 1920x1080 frame the corners count in, inset by 2
// pixels.
constexpr int kWidth = 192, kHeight = 108;
struct Area {
  int x0, y0, x1, y1;
};
constexpr Area kBlack{18, 62, 54, 86}, kRed{72, 62, 108, 86};

struct Rgb {
  std::vector<uint8_t> pixels;
  int width = 0, height = 0;
  const uint8_t *at(int x, int y) const { return &pixels[(size_t(y) * width + x) * 3]; }
};

struct JpegError {
  jpeg_error_mgr mgr;
  jmp_buf escape;
};

void jpeg_escape(j_common_ptr c) {
  longjmp(reinterpret_cast<JpegError *>(c->err)->escape, 1);
}

// The picture of a JPEG file as RGB; false when libjpeg cannot read it.
bool decode(const std::string &path, Rgb *out) {
  gchar *bytes = nullptr;
  gsize size = 0;
  if (!g_file_get_contents(path.c_str(), &bytes, &size, nullptr)) return false;
  jpeg_decompress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_escape;
  if (setjmp(err.escape)) {
    jpeg_destroy_decompress(&cinfo);
    g_free(bytes);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char *>(bytes), size);
  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) longjmp(err.escape, 1);
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  out->width = int(cinfo.output_width);
  out->height = int(cinfo.output_height);
  out->pixels.resize(size_t(out->width) * out->height * 3);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = &out->pixels[size_t(cinfo.output_scanline) * out->width * 3];
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  g_free(bytes);
  return true;
}

// The mask fills come from the palette (black 0,0,0, red 255,0,0); the
// tolerances leave room for the JPEG coding.  Each area spans two colour
// bars of the test picture, which never both pass.
bool all(const Rgb &f, Area a, bool (*test)(const uint8_t *)) {
  for (int y = a.y0; y < a.y1; y++)
    for (int x = a.x0; x < a.x1; x++)
      if (!test(f.at(x, y))) return false;
  return true;
}
bool black(const uint8_t *p) {
  return p[0] <= 40 && p[1] <= 40 && p[2] <= 40;
}
bool red(const uint8_t *p) {
  return p[0] >= 170 && p[1] <= 80 && p[2] <= 80;
}

// What a run left: its exit status, its error text, and the JPEG files
// written, with those whose masks are not both in place.
struct JobRun {
  int status = -1;
  std::string err;
  int jpeg = 0, uncovered = 0;
};

// Sends stderr into a file for as long as it lives.
class StderrCapture {
 public:
  explicit StderrCapture(const std::string &file) : file_(file) {
    std::fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, STDERR_FILENO);
    close(fd);
  }
  ~StderrCapture() { restore(); }
  std::string text() {
    restore();
    std::ifstream in(file_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    saved_ = -1;
  }
  std::string file_;
  int saved_ = -1;
};

class MainJobMaskFaults : public ::testing::Test {
 protected:
  // Loaded from its file rather than through the registry's scanner, a
  // program of the system's that cannot load an instrumented plugin.
  static void SetUpTestSuite() {
    GError *error = nullptr;
    GstPlugin *plugin = gst_plugin_load_file(VELKOR_PLUGIN_FILE, &error);
    ASSERT_NE(plugin, nullptr) << VELKOR_PLUGIN_FILE << ": " << (error ? error->message : "");
    gst_object_unref(plugin);
  }
  void SetUp() override { camsim_reset(); }
  void TearDown() override { camsim_reset(); }

  // Runs 10 frames of the job at 192x108 with the fault set.
  JobRun run_with(const std::string &name, const std::function<void()> &fault) {
    Options o;
    o.out = dir_.path + "/" + name;
    o.frames = 10;
    o.size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
    o.quiet = true;
    camsim_reset();
    JobRun r;
    {
      StderrCapture capture(o.out + ".stderr");
      fault();
      r.status = velkor::main_job::run(o);
      r.err = capture.text();
    }
    for (int n = 0;; n++) {
      gchar *file = g_strdup_printf("%s/frame-%05d.jpg", o.out.c_str(), n);
      const bool exists = g_file_test(file, G_FILE_TEST_EXISTS);
      Rgb f;
      if (exists) {
        r.jpeg++;
        const bool ok = decode(file, &f) && f.width == kWidth && f.height == kHeight &&
                        all(f, kBlack, black) && all(f, kRed, red);
        r.uncovered += !ok;
      }
      g_free(file);
      if (!exists) break;
    }
    return r;
  }

  velkor::testing::TempDir dir_{"velkor-mask-faults"};
};

// Without a fault every frame has both masks: the checks see them.
TEST_F(MainJobMaskFaults, EveryFrameHasTheMasksWithoutAFault) {
  const JobRun r = run_with("clean", [] {});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.jpeg, 10);
  EXPECT_EQ(r.uncovered, 0);
}

// One row a single refusal at the start: the job fails before a frame,
// naming the request and the system's error text.
TEST_F(MainJobMaskFaults, ARefusalAtTheStartEndsTheJobBeforeAFrame) {
  struct Row {
    std::string name;
    std::function<void()> fault;
    std::string says;
  };
  std::vector<Row> rows;
  for (int n = 1; n <= 6; n++)
    rows.push_back({"palette-" + std::to_string(n),
                    [n] { camsim_fail_request_nth(CAMSIM_REQ_SET_PALETTE_ENTRY, n, EIO); },
                    "set palette entry request failed for entry " + std::to_string(n - 1) + ": " +
                        g_strerror(EIO)});
  rows.push_back({"draw", [] { camsim_fail_request_nth(CAMSIM_REQ_MODIFY_GLOBAL_MASK, 1, EINVAL); },
                  std::string("the modify global mask request failed: ") + g_strerror(EINVAL)});
  rows.push_back({"mask-number",
                  [] { camsim_fail_request_nth(CAMSIM_REQ_ADD_GLOBAL_MASK, 1, ENOSPC); },
                  std::string("the add global mask request failed: ") + g_strerror(ENOSPC)});
  rows.push_back({"stream-config-start",
                  [] { camsim_fail_request_nth(CAMSIM_REQ_STREAM_CONFIG, 1, EPERM); },
                  std::string("the stream configuration request failed: ") + g_strerror(EPERM)});
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    const JobRun r = run_with(row.name, row.fault);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.jpeg, 0);
    EXPECT_NE(r.err.find(row.says), std::string::npos) << r.err;
  }
}

// Each stream configuration request of a run refused in turn (the masks'
// conversions at the start and at the first caps, the source's own): no
// frame leaves uncovered, and a job that fails says so.
TEST_F(MainJobMaskFaults, NoRefusedStreamConfigurationUncoversAFrame) {
  bool past_the_last = false;
  for (int n = 1; n <= 16 && !past_the_last; n++) {
    SCOPED_TRACE("stream configuration request " + std::to_string(n));
    const JobRun r = run_with("stream-config-" + std::to_string(n),
                              [n] { camsim_fail_request_nth(CAMSIM_REQ_STREAM_CONFIG, n, EPERM); });
    EXPECT_EQ(r.uncovered, 0) << "of " << r.jpeg;
    if (r.status == 0) {
      EXPECT_EQ(r.jpeg, 10);
    } else {
      EXPECT_NE(r.err.find("error from"), std::string::npos) << r.err;
    }
    past_the_last = r.status == 0 && camsim_request_count(CAMSIM_REQ_STREAM_CONFIG) < n;
  }
  EXPECT_TRUE(past_the_last);
}

// A device that does not open, at each step of the start up to the open of
// the first mask's draw (after its mask number came, before any draw): no
// frame leaves uncovered.
TEST_F(MainJobMaskFaults, NoDeviceOpenAtTheStartUncoversAFrame) {
  bool found = false;
  for (int step = 1; step <= 80 && !found; step++) {
    SCOPED_TRACE("step " + std::to_string(step));
    const JobRun r =
        run_with("step-" + std::to_string(step), [step] { camsim_fail_step(step, EACCES); });
    EXPECT_EQ(r.uncovered, 0) << "of " << r.jpeg;
    bool failed = false;
    found = velkor::testing::failed_at_first_draw_open(&failed);
    ASSERT_TRUE(failed) << "the start took fewer steps";
    if (found) {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.jpeg, 0);
      EXPECT_NE(
          r.err.find(std::string("the open of the camera device failed: ") + g_strerror(EACCES)),
          std::string::npos)
          << r.err;
    }
  }
  EXPECT_TRUE(found);
}

}  // namespace

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  gst_init(&argc, &argv);
  return RUN_ALL_TESTS();
}
