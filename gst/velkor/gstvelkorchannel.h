/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The "channel" property that every velkor element shares, and the opening of
 * a channel's device node with an element error that names the node. */
#ifndef GST_VELKOR_CHANNEL_H
#define GST_VELKOR_CHANNEL_H

#include <gst/gst.h>

G_BEGIN_DECLS

/* Capture channel 1, the camera's first (and only) channel. */
#define GST_VELKOR_CHANNEL_DEFAULT 1

/* The highest channel number the driver's node names have ("/dev/cam7" is
 * channel 8).  The property takes up to it, so that a channel the camera does
 * not have is an element error at start, naming it, rather than a value that
 * GObject refuses with a warning and replaces by the default. */
#define GST_VELKOR_CHANNEL_MAX 8

/* A new "channel" property: 0 (the node of all channels) to
 * GST_VELKOR_CHANNEL_MAX, default GST_VELKOR_CHANNEL_DEFAULT, changeable up
 * to READY; gst_velkor_channel_check holds it to the camera's channels. */
GParamSpec *gst_velkor_channel_param_spec(void);

/* TRUE when the camera has the channel (0 to the library's channel count);
 * otherwise posts a RESOURCE NOT_FOUND error on element that names the
 * channel and the camera's channels, and returns FALSE. */
gboolean gst_velkor_channel_check(GstElement *element, gint channel);

/* The driver's name of the node that serves media_type's family on the
 * channel, for messages: "/dev/camquad" or "/dev/camN" for the raw family,
 * "/dev/jpegQ" or "/dev/jpegN" for "image/jpeg". */
gchar *gst_velkor_channel_node_name(const gchar *media_type, gint channel);

/* Opens the channel's node for media_type through the library.  On failure
 * posts a RESOURCE error on element naming the node and the system's reason
 * (NOT_FOUND when the node does not exist) and returns -1. */
gint gst_velkor_channel_open(GstElement *element, const gchar *media_type, gint channel);

G_END_DECLS

#endif /* GST_VELKOR_CHANNEL_H */
