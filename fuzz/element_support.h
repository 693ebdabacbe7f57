/* SPDX-License-Identifier: LGPL-2.1-or-later */
// Shared by the element fuzz targets: the velkor plugin loaded into the
// program (which shares the library and the simulated driver with it), and
// buffers pushed through a GstHarness.
#pragma once

#include <gst/check/gstharness.h>

#include <vector>

#include "fuzz_support.h"

namespace velkor::fuzz {

inline void load_plugin() {
  GstPlugin *plugin = gst_plugin_load_file(VELKOR_PLUGIN_FILE, nullptr);
  if (plugin == nullptr) fail(__FILE__, __LINE__, "loading the velkor plugin");
  gst_object_unref(plugin);
}

// The bytes of a buffer, read through a map of its whole size.
inline std::vector<uint8_t> buffer_bytes(GstBuffer *buffer) {
  GstMapInfo map;
  FUZZ_CHECK(gst_buffer_map(buffer, &map, GST_MAP_READ));
  std::vector<uint8_t> out(map.data, map.data + map.size);
  gst_buffer_unmap(buffer, &map);
  return out;
}

}  // namespace velkor::fuzz
