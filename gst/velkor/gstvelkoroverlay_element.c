/* Placeholder of the velkoroverlay element: passes every buffer through unchanged. */
#include <gst/base/gstbasetransform.h>

#include "gstvelkorelements.h"

#define GST_TYPE_VELKOR_OVERLAY (gst_velkor_overlay_get_type())
G_DECLARE_FINAL_TYPE(GstVelkorOverlay, gst_velkor_overlay, GST, VELKOR_OVERLAY, GstBaseTransform)

struct _GstVelkorOverlay {
  GstBaseTransform parent;
};

G_DEFINE_TYPE(GstVelkorOverlay, gst_velkor_overlay, GST_TYPE_BASE_TRANSFORM);
GST_ELEMENT_REGISTER_DEFINE(velkoroverlay, "velkoroverlay", GST_RANK_NONE, GST_TYPE_VELKOR_OVERLAY);

static GstStaticPadTemplate sink_template =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);
static GstStaticPadTemplate src_template =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);

static void gst_velkor_overlay_class_init(GstVelkorOverlayClass *klass) {
  GstElementClass *element_class = GST_ELEMENT_CLASS(klass);

  gst_element_class_add_static_pad_template(element_class, &sink_template);
  gst_element_class_add_static_pad_template(element_class, &src_template);
  gst_element_class_set_static_metadata(element_class, "Velkor placeholder", "Filter/Video",
                                        "JPEG encoder (placeholder, passes buffers through)",
                                        "velkor developers");
  GST_BASE_TRANSFORM_CLASS(klass)->passthrough_on_same_caps = TRUE;
}

static void gst_velkor_overlay_init(GstVelkorOverlay *self) {
  gst_base_transform_set_passthrough(GST_BASE_TRANSFORM(self), TRUE);
}
