/* SPDX-License-Identifier: LGPL-2.1-or-later */
#include "velkorlog.h"

// Defined by the plugin through GST_VELKOR_LIB_DEBUG_CATEGORY; weak, so that a
// program without it still loads and the reference resolves to null.
extern "C" GstDebugCategory **gst_velkor_lib_plugin_debug __attribute__((weak));

namespace velkor {

GstDebugCategory *log_category() {
  GstDebugCategory **plugin =
      &gst_velkor_lib_plugin_debug != nullptr ? gst_velkor_lib_plugin_debug : nullptr;
  if (plugin != nullptr && *plugin != nullptr) return *plugin;
  return GST_CAT_DEFAULT;
}

}  // namespace velkor
