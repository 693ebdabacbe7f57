// Counts the process's open descriptors, for checking that the library closes
// every one it opens.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace velkor::testing {

// Descriptors of the process, but for the simulator's backing of overlay
// memory, which it creates with the first allocation.
inline int open_descriptors() {
  int n = 0;
  for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
    n += target.find("camsim-overlay-memory") == std::string::npos;
  }
  return n;
}

}  // namespace velkor::testing
