/* Placeholder of the velkorsrc element: passes every buffer through unchanged. */
#include <gst/base/gstbasetransform.h>

#include "gstvelkorelements.h"

#define GST_TYPE_VELKOR_SRC (gst_velkor_src_get_type())
G_DECLARE_FINAL_TYPE(GstVelkorSrc, gst_velkor_src, GST, VELKOR_SRC, GstBaseTransform)

struct _GstVelkorSrc {
  GstBaseTransform parent;
};

G_DEFINE_TYPE(GstVelkorSrc, gst_velkor_src, GST_TYPE_BASE_TRANSFORM);
GST_ELEMENT_REGISTER_DEFINE(velkorsrc, "velkorsrc", GST_RANK_NONE, GST_TYPE_VELKOR_SRC);

static GstStaticPadTemplate sink_template =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);
static GstStaticPadTemplate src_template =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);

static void gst_velkor_src_class_init(GstVelkorSrcClass *klass) {
  GstElementClass *element_class = GST_ELEMENT_CLASS(klass);

  gst_element_class_add_static_pad_template(element_class, &sink_template);
  gst_element_class_add_static_pad_template(element_class, &src_template);
  gst_element_class_set_static_metadata(element_class, "Velkor placeholder", "Source/Video",
                                        "JPEG encoder (placeholder, passes buffers through)",
                                        "velkor developers");
  GST_BASE_TRANSFORM_CLASS(klass)->passthrough_on_same_caps = TRUE;
}

static void gst_velkor_src_init(GstVelkorSrc *self) {
  gst_base_transform_set_passthrough(GST_BASE_TRANSFORM(self), TRUE);
}
