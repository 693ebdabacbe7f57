// What the benchmarks run on: the simulated camera's identity sources, stream
// configurations, trigger data and overlay files.
#pragma once

#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <gst/velkorlib/gstvelkorlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "camsim/camsim.h"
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
  std::vector<guint8> bytes(78 + size_t(w) * h * 2, 0);
  bytes[0] = 'o';
  bytes[1] = 'g';
  bytes[4] = kind;
  bytes[5] = 16;
  bytes[6] = static_cast<guint8>(w);
  bytes[7] = static_cast<guint8>(w >> 8);
  bytes[8] = static_cast<guint8>(h);
  bytes[9] = static_cast<guint8>(h >> 8);
  bytes[10] = f.key;
  for (size_t i = 0; i < size_t(w) * h; ++i) {
    bytes[78 + 2 * i] = static_cast<guint8>(i * 3);
    bytes[78 + 2 * i + 1] = i % 8 == 0 ? f.key : static_cast<guint8>(32 + i % 200);
  }
  f.path = std::string(g_get_tmp_dir()) + "/velkor-bench-" + name + "-" + std::to_string(getpid()) +
           ".ovl";
  g_file_set_contents(f.path.c_str(), reinterpret_cast<const gchar *>(bytes.data()),
                      static_cast<gssize>(bytes.size()), nullptr);
  f.size = bytes.size();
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
