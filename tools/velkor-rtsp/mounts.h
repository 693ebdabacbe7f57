/* SPDX-License-Identifier: LGPL-2.1-or-later */
// The mount points: one shared pipeline each, behind the camera's front.
#pragma once

#include <string>
#include <vector>

#include "server.h"

namespace velkor::server {

struct Mount {
  const char *path;
  const char *what;
  const char *encoder;  // encoder and payloader, behind the shared front
  bool sub;             // scaled to the sub-stream size behind the masks
};

// Each codec twice: at the capture size, and as the sub-stream at path/sub.
extern const Mount kMounts[6];

// The main mount whose rights include path's: "/h264" for "/h264/sub"; ""
// for a main mount.
std::string main_of(const std::string &path);

// The paths of kMounts.
std::vector<std::string> mount_paths();

// Adds every mount point to the server, each open to the users given it.
void add_mounts(Server *s);

}  // namespace velkor::server
