/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* A plugin's side of the debug category hand-over: the tests build it as
 * modules under several names, one with a version script that hides the
 * hand-over symbol, and load them into one process. */
#include <gst/velkorlib/gstvelkorlib.h>

GST_DEBUG_CATEGORY_STATIC(plugin_debug);
GST_VELKOR_LIB_DEBUG_CATEGORY(plugin_debug);

void handover_plugin_run(void);

/* Creates the plugin's category and has the library log one warning. */
void handover_plugin_run(void) {
  GST_DEBUG_CATEGORY_INIT(plugin_debug, HANDOVER_PLUGIN_NAME, 0, "hand-over test plugin");
  gst_velkor_lib_user_data_init(-1);
}
