/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The velkor plugin: reference elements of the network camera, built on
 * libgstvelkorlib-1.0 and run on the camera's driver (or its simulator). */
#ifdef HAVE_CONFIG_H
#include "config.h"
#endif

#include <gst/velkorlib/gstvelkorlib.h>

#include "gstvelkorelements.h"

GST_DEBUG_CATEGORY(gst_velkor_debug);
/* The library has no category of its own; it logs into the plugin's. */
GST_VELKOR_LIB_DEBUG_CATEGORY(gst_velkor_debug);

static gboolean plugin_init(GstPlugin *plugin) {
  gboolean ok = FALSE;

  GST_DEBUG_CATEGORY_INIT(gst_velkor_debug, "velkor", 0, "velkor camera library and plugin");

  ok |= GST_ELEMENT_REGISTER(velkorsrc, plugin);
  ok |= GST_ELEMENT_REGISTER(velkoroverlay, plugin);
  ok |= GST_ELEMENT_REGISTER(velkorprivacymask, plugin);
  ok |= GST_ELEMENT_REGISTER(velkorjpegenc, plugin);
  ok |= GST_ELEMENT_REGISTER(velkorstamp, plugin);
  ok |= GST_DEVICE_PROVIDER_REGISTER(velkordeviceprovider, plugin);
  return ok;
}

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, velkor,
                  "Reference elements of the network camera", plugin_init, VELKOR_PLUGIN_VERSION,
                  "LGPL", "gstvelkorlib", "local build")
