/* SPDX-License-Identifier: LGPL-2.1-or-later */
#include "gstvelkorcapturemeta.h"

/* Scaled, converted or copied, a frame is still the one the driver
 * captured, at the size it captured: every transform keeps the mark as it
 * is. */
static gboolean transform_capture(GstBuffer *dest, GstCustomMeta *meta, GstBuffer *src, GQuark type,
                                  gpointer data, gpointer user_data) {
  GstVelkorCaptureInfo info;
  const GstStructure *s = gst_custom_meta_get_structure(meta);

  (void)src;
  (void)type;
  (void)data;
  (void)user_data;
  if (!gst_structure_get_int(s, "channel", &info.channel) ||
      !gst_structure_get_int(s, "width", &info.width) ||
      !gst_structure_get_int(s, "height", &info.height))
    return FALSE;
  gst_velkor_capture_meta_add(dest, info.channel, info.width, info.height);
  return TRUE;
}

/* The meta's registration, once; another plugin may have made it first. */
static void ensure_registered(void) {
  static gsize done = 0;

  if (g_once_init_enter(&done)) {
    static const gchar *tags[] = {NULL};

    if (gst_meta_get_info(GST_VELKOR_CAPTURE_META_NAME) == NULL)
      gst_meta_register_custom(GST_VELKOR_CAPTURE_META_NAME, tags, transform_capture, NULL, NULL);
    g_once_init_leave(&done, 1);
  }
}

void gst_velkor_capture_meta_add(GstBuffer *buf, gint channel, gint width, gint height) {
  GstCustomMeta *meta;

  ensure_registered();
  /* A buffer marked before (a pool's, or a copy's) keeps one mark. */
  meta = gst_buffer_get_custom_meta(buf, GST_VELKOR_CAPTURE_META_NAME);
  if (meta == NULL) meta = gst_buffer_add_custom_meta(buf, GST_VELKOR_CAPTURE_META_NAME);
  if (meta == NULL) return;
  gst_structure_set(gst_custom_meta_get_structure(meta), "channel", G_TYPE_INT, channel, "width",
                    G_TYPE_INT, width, "height", G_TYPE_INT, height, NULL);
}

gboolean gst_velkor_capture_meta_get(GstBuffer *buf, GstVelkorCaptureInfo *info) {
  GstCustomMeta *meta;
  const GstStructure *s;

  ensure_registered();
  meta = gst_buffer_get_custom_meta(buf, GST_VELKOR_CAPTURE_META_NAME);
  if (meta == NULL) return FALSE;
  s = gst_custom_meta_get_structure(meta);
  return gst_structure_get_int(s, "channel", &info->channel) &&
         gst_structure_get_int(s, "width", &info->width) &&
         gst_structure_get_int(s, "height", &info->height) && info->width > 0 && info->height > 0;
}

gboolean gst_velkor_capture_meta_check(GstElement *element, GstBuffer *buf, const gchar *what,
                                       gint *posted, GstVelkorCaptureInfo *info) {
  if (gst_velkor_capture_meta_get(buf, info)) return TRUE;
  /* Set once the ERROR is on the bus, so that no refused buffer's flow error
   * comes before it; two threads may both post it. */
  if (!g_atomic_int_get(posted)) {
    GST_ELEMENT_ERROR(
        element, STREAM, WRONG_TYPE,
        ("The frames were not captured by the camera driver, which lays the %s on "
         "the frames it captures only: they would pass without them. Put the "
         "element behind velkorsrc, or behind a camera source whose buffers carry "
         "the %s meta.",
         what, GST_VELKOR_CAPTURE_META_NAME),
        ("buffer %" GST_PTR_FORMAT " has no %s meta", buf, GST_VELKOR_CAPTURE_META_NAME));
    g_atomic_int_set(posted, 1);
  }
  return FALSE;
}
