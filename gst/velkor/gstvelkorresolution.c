/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The camera's resolution table has no listing call: the names a user may
 * try are looked up one by one, and only those it answers are offered. */
#include "gstvelkorresolution.h"

#include <gst/velkorlib/gstvelkorlib.h>

/* Video standard 2, "other video": the rules look in class 0x010, then in any. */
#define RESOLUTION_VIDEO_STANDARD 2

/* The usual names of camera resolution tables, in the table's spelling. */
static const gchar *const usual_names[] = {
    "2160p", "1440p", "1080p", "960p", "720p", "540p", "480p", "360p", "240p", "180p", "UXGA",
    "SXGA",  "XGA",   "SVGA",  "VGA",  "QVGA", "D1",   "4CIF", "2CIF", "CIF",  "QCIF",
};

static gboolean table_size(const gchar *name, gint *width, gint *height) {
  return gst_velkor_lib_resolution_to_width_height("video/x-raw-yuv", NULL, name, 0,
                                                   RESOLUTION_VIDEO_STANDARD, NULL, NULL, width,
                                                   height, 0) == 1;
}

gboolean gst_velkor_resolution_lookup(const gchar *name, gint *width, gint *height) {
  if (table_size(name, width, height)) return TRUE;
  for (guint i = 0; i < G_N_ELEMENTS(usual_names); i++)
    if (g_ascii_strcasecmp(name, usual_names[i]) == 0)
      return table_size(usual_names[i], width, height);
  return FALSE;
}

void gst_velkor_resolution_foreach(GstVelkorResolutionFunc func, gpointer user_data) {
  for (guint i = 0; i < G_N_ELEMENTS(usual_names); i++) {
    gint width = 0, height = 0;

    if (table_size(usual_names[i], &width, &height) && width > 0 && height > 0)
      func(usual_names[i], width, height, user_data);
  }
}

static void append_name(const gchar *name, gint width, gint height, gpointer user_data) {
  GString *names = user_data;

  if (names->len > 0) g_string_append(names, ", ");
  g_string_append(names, name);
}

gchar *gst_velkor_resolution_names(void) {
  GString *names = g_string_new(NULL);

  gst_velkor_resolution_foreach(append_name, names);
  if (names->len == 0) g_string_append(names, "none");
  return g_string_free(names, FALSE);
}
