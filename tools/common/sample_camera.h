// The simulated camera's identity for the tools: a release variables file in
// dir in place of the camera's, and the boot block values of the sample camera.
#pragma once

#include <glib.h>

#include <string>

#include "bootblock/bootblock.h"
#include "camsim/camsim.h"

namespace velkor::tools {

inline constexpr const char *kReleaseVariables = "/usr/share/tamo-release/variables";

// The file is dir + "/release-variables".
inline void set_up_sample_camera(const std::string &dir) {
  const std::string variables = dir + "/release-variables";
  g_file_set_contents(variables.c_str(), "RELEASE=\"5.51\"\nBUILD=\"300\"\n", -1, nullptr);
  camsim_redirect_path(kReleaseVariables, variables.c_str());
  bootblock_sim_set_param("SERNO", "00408CA1B2C3");
  bootblock_sim_set_param("HWID", "1A2");
}

}  // namespace velkor::tools
