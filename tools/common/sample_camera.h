/* SPDX-License-Identifier: LGPL-2.1-or-later */
// The sample camera's identity for the tools and tests: the release variables
// file, which the simulator finds in place of the camera's, and the boot block
// values.  Its identity record is 01 A2 05 33 2C 0A 1B 2C 3D 4E 5F.
#pragma once

#include <glib.h>

#include <string>

#include "camsim/camsim.h"
#ifdef VELKOR_SIM_BOOTBLOCK
#include "bootblock/bootblock.h"
#endif

namespace velkor::tools {

inline constexpr const char *kReleaseVariables = "/usr/share/tamo-release/variables";
inline constexpr const char *kSampleRelease = "RELEASE=\"5.51\"\nBUILD=\"300\"\n";
inline constexpr const char *kSampleSerial = "0A1B2C3D4E5F";
inline constexpr const char *kSampleHardwareId = "1A2";

// Writes the sample release variables to path and points the camera's path at
// it; true on success.
inline bool use_sample_release(const std::string &path) {
  if (!g_file_set_contents(path.c_str(), kSampleRelease, -1, nullptr)) return false;
  camsim_redirect_path(kReleaseVariables, path.c_str());
  return true;
}

#ifdef VELKOR_SIM_BOOTBLOCK
inline void use_sample_boot_block() {
  bootblock_sim_reset();
  bootblock_sim_set_param("SERNO", kSampleSerial);
  bootblock_sim_set_param("HWID", kSampleHardwareId);
}

// The release variables file is dir + "/release-variables"; true on success.
inline bool set_up_sample_camera(const std::string &dir) {
  use_sample_boot_block();
  return use_sample_release(dir + "/release-variables");
}
#endif

}  // namespace velkor::tools
