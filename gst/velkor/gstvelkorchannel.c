/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The "channel" property that every velkor element shares. */
/* RTLD_DEFAULT */
#define _GNU_SOURCE
#include "gstvelkorchannel.h"

#include <dlfcn.h>
#include <errno.h>
#include <string.h>

#include <gst/velkorlib/gstvelkorlib.h>

GParamSpec *gst_velkor_channel_param_spec(void) {
  return g_param_spec_int("channel", "Channel",
                          "Capture channel: 0 for the node of all channels, 1 for the first.", 0,
                          GST_VELKOR_CHANNEL_MAX, GST_VELKOR_CHANNEL_DEFAULT,
                          G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY);
}

gboolean gst_velkor_channel_check(GstElement *element, gint channel) {
  const gint channels = gst_velkor_lib_get_channels();

  if (channel >= 0 && channel <= channels) return TRUE;
  GST_ELEMENT_ERROR(
      element, RESOURCE, NOT_FOUND,
      ("The camera has no channel %d: its channels are 0 (all channels) to %d.", channel, channels),
      ("gst_velkor_lib_get_channels() = %d", channels));
  return FALSE;
}

/* The driver names the node of capture channel n "n - 1"; channel 0 is the
 * family's node of all channels. */
gchar *gst_velkor_channel_node_name(const gchar *media_type, gint channel) {
  const gboolean jpeg = g_strcmp0(media_type, "image/jpeg") == 0;

  if (channel == 0) return g_strdup(jpeg ? "/dev/jpegQ" : "/dev/camquad");
  return g_strdup_printf("%s%d", jpeg ? "/dev/jpeg" : "/dev/cam", channel - 1);
}

/* After the system's reason for a missing node: on a development host (the
 * simulated driver not loaded, which defines camsim_reset) the simulated
 * camera is what provides the nodes. */
static const gchar *missing_driver_hint(void) {
#ifdef VELKOR_SIMULATOR_LIBRARY
  if (dlsym(RTLD_DEFAULT, "camsim_reset") == NULL)
    return " Without the camera's driver (on a development host) the simulated camera is "
           "needed: run with LD_PRELOAD=" VELKOR_SIMULATOR_LIBRARY
           " (from a build tree: LD_PRELOAD=build/platform/libvelkor-camsim.so).";
#endif
  return "";
}

gint gst_velkor_channel_open(GstElement *element, const gchar *media_type, gint channel) {
  gint fd, err;
  gchar *node;

  if (!gst_velkor_channel_check(element, channel)) return -1;
  errno = 0;
  fd = gst_velkor_lib_open_device(media_type, channel);
  if (fd >= 0) return fd;
  err = errno;
  node = gst_velkor_channel_node_name(media_type, channel);
  if (err == ENOENT || err == ENODEV || err == ENXIO || err == 0)
    GST_ELEMENT_ERROR(
        element, RESOURCE, NOT_FOUND,
        ("Cannot identify device '%s' of channel %d: %s.%s", node, channel,
         err != 0 ? g_strerror(err) : "the camera has no such channel", missing_driver_hint()),
        ("gst_velkor_lib_open_device(\"%s\", %d) failed", media_type, channel));
  else
    GST_ELEMENT_ERROR(element, RESOURCE, OPEN_READ_WRITE,
                      ("Could not open device '%s' of channel %d for reading and writing: %s.",
                       node, channel, g_strerror(err)),
                      ("gst_velkor_lib_open_device(\"%s\", %d) failed", media_type, channel));
  g_free(node);
  return -1;
}
