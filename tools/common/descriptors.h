/* SPDX-License-Identifier: LGPL-2.1-or-later */
// Counts of the process's open descriptors and threads from /proc, for
// checking that the library closes every descriptor it opens.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace velkor::tools {

// Entries of a /proc directory ("/proc/self/fd", "/proc/self/task"), -1 when
// it cannot be read.  With skip, entries whose link target contains it are
// left out.  The descriptor that reads the directory is never counted.
inline int count_proc_entries(const char *dir, const char *skip = nullptr) {
  DIR *d = opendir(dir);
  if (d == nullptr) return -1;
  const std::string own = std::to_string(dirfd(d));
  const bool fds = std::strcmp(dir, "/proc/self/fd") == 0;
  int n = 0;
  while (const dirent *e = readdir(d)) {
    if (e->d_name[0] == '.' || (fds && own == e->d_name)) continue;
    if (skip != nullptr) {
      char target[256] = {};
      const std::string link = std::string(dir) + "/" + e->d_name;
      if (readlink(link.c_str(), target, sizeof target - 1) >= 0 &&
          std::strstr(target, skip) != nullptr)
        continue;
    }
    n++;
  }
  closedir(d);
  return n;
}

// Descriptors of the process, but for the simulator's backing of overlay
// memory, a memfd it creates with the first allocation and keeps to the end
// of the process (on the camera that memory is the driver's, not a
// descriptor of the process).
inline int open_descriptors() {
  return count_proc_entries("/proc/self/fd", "camsim-overlay-memory");
}

}  // namespace velkor::tools
