/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The camera's resolution names ("1080p", "VGA", ...) as velkorsrc and the
 * device provider look them up in the camera's resolution table. */
#ifndef GST_VELKOR_RESOLUTION_H
#define GST_VELKOR_RESOLUTION_H

#include <gst/gst.h>

G_BEGIN_DECLS

/* The size the camera's resolution table gives the name, with ASCII case
 * ignored ("720P" is "720p"); FALSE when the table has no such name. */
gboolean gst_velkor_resolution_lookup(const gchar *name, gint *width, gint *height);

/* Calls func with each usual resolution name that the camera's table holds
 * and its size: the television names first, largest first, then the
 * computer and analogue ones. */
typedef void (*GstVelkorResolutionFunc)(const gchar *name, gint width, gint height,
                                        gpointer user_data);
void gst_velkor_resolution_foreach(GstVelkorResolutionFunc func, gpointer user_data);

/* The names gst_velkor_resolution_foreach() finds, as "1080p, 720p, ..."
 * for messages; "none" when the table holds none of them.  Free with
 * g_free(). */
gchar *gst_velkor_resolution_names(void);

G_END_DECLS

#endif /* GST_VELKOR_RESOLUTION_H */
