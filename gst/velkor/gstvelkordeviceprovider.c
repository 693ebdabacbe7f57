/* SPDX-License-Identifier: LGPL-2.1-or-later */
/**
 * SECTION:provider-velkordeviceprovider
 * @title: velkordeviceprovider
 *
 * Lists the camera's capture channels as "Video/Source" devices, so that
 * gst-device-monitor-1.0 and applications that monitor devices find them:
 * one device for each channel whose node ("/dev/cam0" for channel 1) opens.
 * A device's caps list the sizes of the camera's resolution table that fit
 * the channel's largest picture, in every format velkorsrc delivers, and its
 * element is a velkorsrc set to the channel.  The properties "device.path"
 * (the node) and "velkor.channel" (the channel number) tell the devices
 * apart.  The channels are listed when asked; the provider does not watch
 * for changes, as the camera's channels are fixed.
 */
#include <unistd.h>

#include <gst/gst.h>
#include <gst/velkorlib/gstvelkorlib.h>

#include "gstvelkorchannel.h"
#include "gstvelkorelements.h"
#include "gstvelkorresolution.h"

/* ---- a channel as a device ---- */

#define GST_TYPE_VELKOR_DEVICE (gst_velkor_device_get_type())
G_DECLARE_FINAL_TYPE(GstVelkorDevice, gst_velkor_device, GST, VELKOR_DEVICE, GstDevice)

struct _GstVelkorDevice {
  GstDevice parent;
  gint channel;
};

G_DEFINE_TYPE(GstVelkorDevice, gst_velkor_device, GST_TYPE_DEVICE);

static gboolean gst_velkor_device_reconfigure_element(GstDevice *device, GstElement *element) {
  GstElementFactory *factory = gst_element_get_factory(element);

  if (factory == NULL || g_strcmp0(GST_OBJECT_NAME(factory), "velkorsrc") != 0) return FALSE;
  g_object_set(element, "channel", GST_VELKOR_DEVICE(device)->channel, NULL);
  return TRUE;
}

static GstElement *gst_velkor_device_create_element(GstDevice *device, const gchar *name) {
  GstElement *element = gst_element_factory_make("velkorsrc", name);

  if (element != NULL) gst_velkor_device_reconfigure_element(device, element);
  return element;
}

static void gst_velkor_device_class_init(GstVelkorDeviceClass *klass) {
  GstDeviceClass *device_class = GST_DEVICE_CLASS(klass);

  device_class->create_element = gst_velkor_device_create_element;
  device_class->reconfigure_element = gst_velkor_device_reconfigure_element;
}

static void gst_velkor_device_init(GstVelkorDevice *self) {
  self->channel = GST_VELKOR_CHANNEL_DEFAULT;
}

/* ---- the provider ---- */

#define GST_TYPE_VELKOR_DEVICE_PROVIDER (gst_velkor_device_provider_get_type())
G_DECLARE_FINAL_TYPE(GstVelkorDeviceProvider, gst_velkor_device_provider, GST,
                     VELKOR_DEVICE_PROVIDER, GstDeviceProvider)

struct _GstVelkorDeviceProvider {
  GstDeviceProvider parent;
};

G_DEFINE_TYPE(GstVelkorDeviceProvider, gst_velkor_device_provider, GST_TYPE_DEVICE_PROVIDER);
GST_DEVICE_PROVIDER_REGISTER_DEFINE(velkordeviceprovider, "velkordeviceprovider", GST_RANK_PRIMARY,
                                    GST_TYPE_VELKOR_DEVICE_PROVIDER);

typedef struct {
  const GstCaps *formats; /* velkorsrc's template */
  gint max_w, max_h;
  GstCaps *caps;
} SizeCaps;

static void add_size(const gchar *name, gint width, gint height, gpointer user_data) {
  SizeCaps *sizes = user_data;
  GstCaps *caps;

  if (width > sizes->max_w || height > sizes->max_h) return;
  caps = gst_caps_copy(sizes->formats);
  gst_caps_set_simple(caps, "width", G_TYPE_INT, width, "height", G_TYPE_INT, height, NULL);
  sizes->caps = gst_caps_merge(sizes->caps, caps);
}

/* The channel's sizes in velkorsrc's formats; its template where the
 * resolution table has none that fit. */
static GstCaps *channel_caps(gint channel) {
  GstElementFactory *factory = gst_element_factory_find("velkorsrc");
  const GList *templates =
      factory != NULL ? gst_element_factory_get_static_pad_templates(factory) : NULL;
  SizeCaps sizes = {NULL, G_MAXINT, G_MAXINT, gst_caps_new_empty()};
  GstCaps *formats;

  if (templates == NULL) {
    if (factory != NULL) gst_object_unref(factory);
    return sizes.caps;
  }
  formats = gst_static_pad_template_get_caps(templates->data);
  sizes.formats = formats;
  if (gst_velkor_lib_get_current_max_resolution(&sizes.max_w, &sizes.max_h, channel) < 0 ||
      sizes.max_w <= 0 || sizes.max_h <= 0)
    sizes.max_w = sizes.max_h = G_MAXINT;
  gst_velkor_resolution_foreach(add_size, &sizes);
  if (gst_caps_is_empty(sizes.caps)) sizes.caps = gst_caps_merge(sizes.caps, gst_caps_ref(formats));
  gst_caps_unref(formats);
  gst_object_unref(factory);
  return sizes.caps;
}

static GstDevice *channel_device(gint channel) {
  gchar *node = gst_velkor_channel_node_name("video/x-raw-yuv", channel);
  gchar *display_name = g_strdup_printf("Velkor camera channel %d", channel);
  GstCaps *caps = channel_caps(channel);
  GstStructure *props = gst_structure_new("velkor-device-properties", "device.api", G_TYPE_STRING,
                                          "velkor", "device.path", G_TYPE_STRING, node,
                                          "velkor.channel", G_TYPE_INT, channel, NULL);
  GstVelkorDevice *device =
      g_object_new(GST_TYPE_VELKOR_DEVICE, "display-name", display_name, "device-class",
                   "Video/Source", "caps", caps, "properties", props, NULL);

  device->channel = channel;
  gst_structure_free(props);
  gst_caps_unref(caps);
  g_free(display_name);
  g_free(node);
  return GST_DEVICE(device);
}

/* The capture channels (1 and up; 0, the node of all channels, is no
 * camera of its own) whose node opens. */
static GList *gst_velkor_device_provider_probe(GstDeviceProvider *provider) {
  const gint channels = gst_velkor_lib_get_channels();
  GList *devices = NULL;

  for (gint channel = 1; channel <= channels; channel++) {
    const gint fd = gst_velkor_lib_open_device("video/x-raw-yuv", channel);

    if (fd < 0) continue;
    close(fd);
    devices = g_list_append(devices, gst_object_ref_sink(channel_device(channel)));
  }
  return devices;
}

static void gst_velkor_device_provider_class_init(GstVelkorDeviceProviderClass *klass) {
  GstDeviceProviderClass *provider_class = GST_DEVICE_PROVIDER_CLASS(klass);

  provider_class->probe = gst_velkor_device_provider_probe;
  gst_device_provider_class_set_static_metadata(
      provider_class, "Velkor camera device provider", "Source/Video",
      "Lists the camera's capture channels", "velkor developers");
  gst_device_provider_class_add_static_metadata(provider_class, GST_ELEMENT_METADATA_DOC_URI,
                                                GST_VELKOR_DOC_URI("elements-source-overlay.md"));
}

static void gst_velkor_device_provider_init(GstVelkorDeviceProvider *self) {}
