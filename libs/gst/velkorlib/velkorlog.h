/* SPDX-License-Identifier: LGPL-2.1-or-later */
// Internal: the library's log calls, routed to the loading plugin's category.
#pragma once

#include <gst/gst.h>

namespace velkor {

// The plugin's default category, or GStreamer's "default" category when the
// plugin handed none over (see GST_VELKOR_LIB_DEBUG_CATEGORY).
GstDebugCategory *log_category();

}  // namespace velkor

// Each message is emitted only when the category's threshold admits its level,
// and always without an object.
#define VELKOR_ERROR(...) \
  GST_CAT_LEVEL_LOG(velkor::log_category(), GST_LEVEL_ERROR, NULL, __VA_ARGS__)
#define VELKOR_WARNING(...) \
  GST_CAT_LEVEL_LOG(velkor::log_category(), GST_LEVEL_WARNING, NULL, __VA_ARGS__)
#define VELKOR_INFO(...) \
  GST_CAT_LEVEL_LOG(velkor::log_category(), GST_LEVEL_INFO, NULL, __VA_ARGS__)
#define VELKOR_DEBUG(...) \
  GST_CAT_LEVEL_LOG(velkor::log_category(), GST_LEVEL_DEBUG, NULL, __VA_ARGS__)
#define VELKOR_LOG(...) GST_CAT_LEVEL_LOG(velkor::log_category(), GST_LEVEL_LOG, NULL, __VA_ARGS__)
