/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* Leaks one user data copy on purpose, after GStreamer has grown GLib's quark
 * table.  Under LeakSanitizer the copy must be reported and GLib's load-time
 * table must not: leak_canary_test.sh checks both. */
#include <gst/velkorlib/gstvelkorlib.h>

int main(int argc, char **argv) {
  gst_init(&argc, &argv);
  /* Enough new quarks to make GLib replace its first quark table. */
  for (int i = 0; i < 200; i++) {
    gchar *name = g_strdup_printf("leak-canary-quark-%d", i);
    g_quark_from_string(name);
    g_free(name);
  }
  gchar *text = "never freed";
  gst_velkor_lib_user_data_set(GST_VELKOR_USER_DATA_TRIGGER, &text, 1);
  GstVelkorTimeVal tv = {1, 0};
  GstVelkorUserData *copy = g_new0(GstVelkorUserData, 1);
  gst_velkor_lib_user_data_get(copy, &tv, 1);
  copy = NULL;
  return 0;
}
