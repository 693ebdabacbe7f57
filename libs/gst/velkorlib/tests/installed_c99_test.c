/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* An element's view of the library: the public header in C99, pkg-config
 * linking, the plugin category handed over. */
#include <gst/velkorlib/gstvelkorlib.h>
#include <stdio.h>
#include <unistd.h>

GST_DEBUG_CATEGORY_STATIC(element_debug);
GST_VELKOR_LIB_DEBUG_CATEGORY(element_debug);

int main(int argc, char **argv) {
  gst_init(&argc, &argv);
  GST_DEBUG_CATEGORY_INIT(element_debug, "c99element", 0, "C99 element");
  int fd = gst_velkor_lib_open_device("image/jpeg", 1);
  if (fd < 0) {
    fprintf(stderr, "open_device failed\n");
    return 1;
  }
  close(fd);
  GstCaps *caps = gst_velkor_lib_get_default_caps("video/x-raw-yuv", 1);
  if (caps == NULL) {
    fprintf(stderr, "no default caps\n");
    return 1;
  }
  gchar *text = gst_caps_to_string(caps);
  printf("%s\n", text);
  g_free(text);
  gst_caps_unref(caps);
  return 0;
}
