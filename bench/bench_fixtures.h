/* SPDX-License-Identifier: LGPL-2.1-or-later */
// What the benchmarks run on: the simulated camera's identity sources, stream
// configurations, trigger data and overlay files.
#pragma once

#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <gst/velkorlib/gstvelkorlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "camsim/camsim.h"
#include "common/overlay_file.h"
#include "identity_sources.h"

namespace velkor::bench {

// Bytes of a JPEG header with a trigger text of that many characters (0: none).
size_t header_length(long trigger);

// The driver's stream configuration record: rotation at 4, width at 16,
// height at 20.
struct StreamConfig {
  guint8 bytes[440];
};

inline StreamConfig stream_config(gint32 width, gint32 height) {
  StreamConfig c{};
  std::memcpy(c.bytes + 16, &width, 4);
  std::memcpy(c.bytes + 20, &height, 4);
  return c;
}

inline void set_trigger_text(gint32 channel, const char *text) {
  gchar *t = const_cast<gchar *>(text);
  gst_velkor_lib_user_data_set(GST_VELKOR_USER_DATA_TRIGGER, &t, channel);
}

// length 0 clears the trigger data.
inline void set_trigger_length(gint32 channel, size_t length) {
  if (length == 0) return set_trigger_text(channel, nullptr);
  set_trigger_text(channel, std::string(length, 'T').c_str());
}

// An SEI payload of n bytes in which every 64th pair of bytes is zero, so
// that some emulation prevention happens.
inline std::vector<guint8> sei_payload(size_t n) {
  std::vector<guint8> p(n);
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<guint8>(i % 64 < 2 ? 0 : 0x20 + i % 90);
  return p;
}

// The sample camera identity of the tests, for the whole run.
class Identity {
 public:
  Identity() { velkor::testing::use_sample_identity(release_); }

 private:
  velkor::testing::ReleaseFile release_;
};

// An overlay file in the temporary directory, removed with the object.
struct OverlayFile {
  std::string path;
  size_t size = 0;
  guint8 key = 16;
  OverlayFile() = default;
  OverlayFile(const OverlayFile &) = delete;
  OverlayFile(OverlayFile &&o) noexcept : path(std::move(o.path)), size(o.size), key(o.key) {
    o.path.clear();
  }
  ~OverlayFile() {
    if (!path.empty()) g_unlink(path.c_str());
  }
};

// A file of kind 1 or 2, w x h pixels of a gradient in which one pixel in
// eight has the key luma.
inline OverlayFile write_overlay_file(const std::string &name, guint8 kind, int w, int h) {
  OverlayFile f;
  f.path = std::string(g_get_tmp_dir()) + "/velkor-bench-" + name + "-" + std::to_string(getpid()) +
           ".ovl";
  const velkor::tools::OverlayFile file =
      velkor::tools::OverlayFile(kind, guint16(w), guint16(h))
          .key(f.key)
          .pixels([&f, w](int x, int y) {
            const size_t i = size_t(y) * w + x;
            return std::pair<guint8, guint8>(guint8(i * 3),
                                             i % 8 == 0 ? f.key : guint8(32 + i % 200));
          });
  // Without the file the overlay benchmarks would time the missing-file path.
  if (!file.write(f.path)) {
    std::fprintf(stderr, "velkor-bench: cannot write %s\n", f.path.c_str());
    std::exit(1);
  }
  f.size = velkor::tools::kOverlayHeaderSize + size_t(w) * h * 2;
  return f;
}

// An overlay record on /dev/cam0 of the simulated driver, its slots released
// at the end.
struct OverlayTarget {
  GstVelkorOverlayProp prop{};
  guint32 slots[GST_VELKOR_OVERLAY_SLOTS] = {};
  int fd;
  OverlayTarget(gint32 width, gint32 height) : fd(open("/dev/cam0", O_RDWR)) {
    gst_velkor_lib_overlay_init(fd, &prop, nullptr, nullptr);
    prop.frame_width = width;
    prop.frame_height = height;
  }
  ~OverlayTarget() {
    for (guint32 s = 0; s < GST_VELKOR_OVERLAY_SLOTS; ++s)
      gst_velkor_lib_remove_overlay(slots, s, &prop);
    close(fd);
  }
  OverlayTarget(const OverlayTarget &) = delete;
  OverlayTarget &operator=(const OverlayTarget &) = delete;
};

}  // namespace velkor::bench
