/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* A program that hands the library no debug category: messages go to
 * GStreamer's "default" category and nothing fails. */
#include <gst/velkorlib/gstvelkorlib.h>
#include <string.h>
#include <unistd.h>

/* Counts the library's "Using device" messages that reach GStreamer's default category: main
   installs on_log in place of the default logger, opens a device and turns the count into the exit
   code. Only exactly one message passes; a failed open exits with 1, a wrong count with 2. */
static int seen;

static void on_log(GstDebugCategory *category, GstDebugLevel level, const gchar *file,
                   const gchar *function, gint line, GObject *object, GstDebugMessage *message,
                   gpointer data) {
  (void)level, (void)file, (void)function, (void)line, (void)object, (void)data;
  if (category == GST_CAT_DEFAULT &&
      strcmp(gst_debug_message_get(message), "Using device: /dev/jpeg0 for channel 1") == 0)
    seen++;
}

int main(int argc, char **argv) {
  gst_init(&argc, &argv);
  gst_debug_remove_log_function(gst_debug_log_default);
  gst_debug_add_log_function(on_log, NULL, NULL);
  /* The message is logged at INFO, so without this threshold it would not reach on_log. */
  gst_debug_category_set_threshold(GST_CAT_DEFAULT, GST_LEVEL_INFO);
  int fd = gst_velkor_lib_open_device("image/jpeg", 1);
  if (fd < 0) return 1;
  close(fd);
  return seen == 1 ? 0 : 2;
}
