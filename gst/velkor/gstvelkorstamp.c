/* Placeholder of the velkorstamp element: passes every buffer through unchanged. */
#include <gst/base/gstbasetransform.h>

#include "gstvelkorelements.h"

#define GST_TYPE_VELKOR_STAMP (gst_velkor_stamp_get_type())
G_DECLARE_FINAL_TYPE(GstVelkorStamp, gst_velkor_stamp, GST, VELKOR_STAMP, GstBaseTransform)

struct _GstVelkorStamp {
  GstBaseTransform parent;
};

G_DEFINE_TYPE(GstVelkorStamp, gst_velkor_stamp, GST_TYPE_BASE_TRANSFORM);
GST_ELEMENT_REGISTER_DEFINE(velkorstamp, "velkorstamp", GST_RANK_NONE, GST_TYPE_VELKOR_STAMP);

static GstStaticPadTemplate sink_template =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);
static GstStaticPadTemplate src_template =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);

static void gst_velkor_stamp_class_init(GstVelkorStampClass *klass) {
  GstElementClass *element_class = GST_ELEMENT_CLASS(klass);

  gst_element_class_add_static_pad_template(element_class, &sink_template);
  gst_element_class_add_static_pad_template(element_class, &src_template);
  gst_element_class_set_static_metadata(element_class, "Velkor placeholder", "Filter/Video",
                                        "User data stamper (placeholder, passes buffers through)",
                                        "velkor developers");
  GST_BASE_TRANSFORM_CLASS(klass)->passthrough_on_same_caps = TRUE;
}

static void gst_velkor_stamp_init(GstVelkorStamp *self) {
  gst_base_transform_set_passthrough(GST_BASE_TRANSFORM(self), TRUE);
}
