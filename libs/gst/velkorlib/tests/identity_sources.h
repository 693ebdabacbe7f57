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

// The sample camera: identity 01 A2 05 33 2C 0A 1B 2C 3D 4E 5F.
inline void use_sample_identity(ReleaseFile &file) {
  bootblock_sim_reset();
  bootblock_sim_set_param("SERNO", "0A1B2C3D4E5F");
  bootblock_sim_set_param("HWID", "1A2");
  file.write("RELEASE=\"5.51\"\nBUILD=\"300\"\n");
}

}  // namespace velkor::testing
