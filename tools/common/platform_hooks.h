/* SPDX-License-Identifier: LGPL-2.1-or-later */
// What the programs need of the platform they run on beyond the library and
// the plugin, in one seam: on the simulated camera (platform_sim.cpp) the
// sample camera's identity and the driver's figures; on the camera
// (platform_camera.cpp) nothing, since the firmware holds its identity and
// the driver keeps no figures for the programs.  A build holds one side.
#pragma once

#include <string>

namespace velkor::tools::platform {

// The camera the programs run on, as their messages name it.
extern const char *const kCamera;

// Prepares the camera for a run of this process; dir is a directory of the
// program's own for the files it needs ("release-variables").  true on success.
bool set_up(const std::string &dir);

// Undoes set_up in this process.
void tear_down();

// The driver's figures for a status line, each as " name=value"; empty where
// the platform has none.
std::string driver_figures();

}  // namespace velkor::tools::platform
