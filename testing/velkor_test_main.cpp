/* SPDX-License-Identifier: LGPL-2.1-or-later */
// gtest main for the library's tests: GStreamer initialised, the test plugin
// category created and handed to the library, the default log printer off.
#include <glib/gstdio.h>
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "velkor_log_capture.h"

namespace {

// The camera's runtime directory starts empty with the test's camera: mask
// number records of an earlier run name numbers of a camera that is gone.
void fresh_runtime_dir() {
  const char *dir = std::getenv("VELKOR_RUNTIME_DIR");
  if (dir == nullptr) {
    gchar *made = g_dir_make_tmp("velkor-run-XXXXXX", nullptr);
    if (made == nullptr) return;
    setenv("VELKOR_RUNTIME_DIR", made, 1);
    g_free(made);
    return;
  }
  GDir *d = g_dir_open(dir, 0, nullptr);
  if (d == nullptr) return;
  while (const gchar *name = g_dir_read_name(d)) {
    if (!g_str_has_prefix(name, "masks-")) continue;
    gchar *path = g_build_filename(dir, name, nullptr);
    g_unlink(path);
    g_free(path);
  }
  g_dir_close(d);
}

}  // namespace

int main(int argc, char **argv) {
  // Run by hand, a test program still gets a simulated camera of its own
  // (CTest names one per test), which the processes it starts inherit.  The
  // simulator opens its device at the process's first call, before main,
  // so the program starts again with the name set.
  if (std::getenv("CAMSIM_DEVICE") == nullptr) {
    std::string name = argv[0];
    name = name.substr(name.find_last_of('/') + 1).substr(0, 40);
    const std::string device = name + "-" + std::to_string(getpid());
    setenv("CAMSIM_DEVICE", device.c_str(), 1);
    unsetenv("VELKOR_RUNTIME_DIR");
    execv("/proc/self/exe", argv);
    unsetenv("CAMSIM_DEVICE");  // going on, on the camera the process already has
  }
  fresh_runtime_dir();
  ::testing::InitGoogleTest(&argc, argv);
  gst_init(&argc, &argv);
  velkor::testing::test_category();
  gst_debug_remove_log_function(gst_debug_log_default);
  return RUN_ALL_TESTS();
}
