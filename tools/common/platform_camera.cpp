/* SPDX-License-Identifier: LGPL-2.1-or-later */
// The programs on the camera: its firmware holds the identity the library
// reads (boot block, release variables), and the driver keeps no figures for
// the programs.
#include "common/platform_hooks.h"

namespace velkor::tools::platform {

const char *const kCamera = "the camera";

bool set_up(const std::string &) {
  return true;
}

void tear_down() {}

std::string driver_figures() {
  return "";
}

}  // namespace velkor::tools::platform
