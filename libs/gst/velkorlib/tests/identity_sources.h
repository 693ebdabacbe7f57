/* SPDX-License-Identifier: LGPL-2.1-or-later */
// The camera identity's two sources on the simulated platform: a release
// variables file of the test's own in place of the camera's, and the boot
// block stand-in.
#pragma once

#include <glib.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <string>

#include "bootblock/bootblock.h"
#include "camsim/camsim.h"
#include "common/sample_camera.h"

namespace velkor::testing {

class ReleaseFile {
 public:
  static constexpr const char *kPath = velkor::tools::kReleaseVariables;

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

// The sample camera of the tools.
inline void use_sample_identity(ReleaseFile &file) {
  velkor::tools::use_sample_boot_block();
  file.write(velkor::tools::kSampleRelease);
}

}  // namespace velkor::testing
