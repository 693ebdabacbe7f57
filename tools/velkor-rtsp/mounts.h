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
};

extern const Mount kMounts[3];

// The paths of kMounts.
std::vector<std::string> mount_paths();

// Adds every mount point to the server, each open to the users given it.
void add_mounts(Server *s);

}  // namespace velkor::server
