// A release variables file of the test's own, which the simulated platform
// puts in place of the camera's.
#pragma once

#include <glib.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <string>

#include "camsim/camsim.h"

namespace velkor::testing {

class ReleaseFile {
 public:
  static constexpr const char *kPath = "/usr/share/tamo-release/variables";

  ReleaseFile() {
    gchar *dir = g_dir_make_tmp("velkor-release-XXXXXX", nullptr);
    dir_ = dir;
    g_free(dir);
    path_ = dir_ + "/variables";
    camsim_redirect_path(kPath, path_.c_str());
  }
  ~ReleaseFile() {
    camsim_redirect_path(kPath, nullptr);
    g_unlink(path_.c_str());
    g_rmdir(dir_.c_str());
  }
  ReleaseFile(const ReleaseFile &) = delete;
  ReleaseFile &operator=(const ReleaseFile &) = delete;

  // Also redirects again, after a camsim_reset.
  void write(const std::string &content) {
    camsim_redirect_path(kPath, path_.c_str());
    g_file_set_contents(path_.c_str(), content.data(), static_cast<gssize>(content.size()),
                        nullptr);
  }
  // The lookup then finds no file.
  void remove() { g_unlink(path_.c_str()); }

 private:
  std::string dir_, path_;
};

}  // namespace velkor::testing
