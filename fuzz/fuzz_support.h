/* SPDX-License-Identifier: LGPL-2.1-or-later */
// Shared by the fuzz targets: GStreamer set up once, failures that stop the
// run with a message, and a file whose content each input replaces.
#pragma once

#include <fcntl.h>
#include <gst/gst.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "camsim/camsim.h"

namespace velkor::fuzz {

// The library logs through GStreamer; nothing is printed, but every message
// is formatted, as it is on a camera with logging on.  Precondition warnings,
// which inputs provoke by the thousand, are not printed either.
inline void init_gstreamer() {
  g_log_set_default_handler([](const gchar *, GLogLevelFlags, const gchar *, gpointer) {}, nullptr);
  gst_init(nullptr, nullptr);
  gst_debug_remove_log_function(gst_debug_log_default);
  gst_debug_set_default_threshold(GST_LEVEL_LOG);
}

// An invariant that the input broke: a finding, reported like a crash.
[[noreturn]] inline void fail(const char *file, int line, const char *what) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
  std::abort();
}

#define FUZZ_CHECK(cond) \
  ((cond) ? static_cast<void>(0) : ::velkor::fuzz::fail(__FILE__, __LINE__, #cond))

// A file in memory, reachable by path, whose content set() replaces.
class MemFile {
 public:
  explicit MemFile(const char *name) : fd_(memfd_create(name, MFD_CLOEXEC)) {
    if (fd_ < 0) fail(__FILE__, __LINE__, "memfd_create");
    path_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  MemFile(const MemFile &) = delete;
  MemFile &operator=(const MemFile &) = delete;

  void set(const void *data, size_t size) {
    if (ftruncate(fd_, 0) != 0 || (size != 0 && pwrite(fd_, data, size, 0) != ssize_t(size)))
      fail(__FILE__, __LINE__, "writing the input file");
  }
  const char *path() const { return path_.c_str(); }

 private:
  int fd_;
  std::string path_;
};

// An output buffer of exactly n bytes, so that AddressSanitizer stops a
// writer at the first byte past the longest length it documents.
struct Buffer {
  explicit Buffer(size_t n) : size(n), bytes(static_cast<guint8 *>(std::malloc(n ? n : 1))) {}
  ~Buffer() { std::free(bytes); }
  Buffer(const Buffer &) = delete;
  Buffer &operator=(const Buffer &) = delete;
  size_t size;
  guint8 *bytes;
};

// Nothing of the driver is left open or mapped when a call has returned.
inline void check_driver_released() {
  FUZZ_CHECK(camsim_open_descriptors() == 0);
  FUZZ_CHECK(camsim_live_mappings() == 0);
}

}  // namespace velkor::fuzz
