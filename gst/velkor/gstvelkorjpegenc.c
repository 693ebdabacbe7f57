/* Placeholder of the velkorjpegenc element: passes every buffer through unchanged. */
#include <gst/base/gstbasetransform.h>

#include "gstvelkorelements.h"

#define GST_TYPE_VELKOR_JPEG_ENC (gst_velkor_jpeg_enc_get_type())
G_DECLARE_FINAL_TYPE(GstVelkorJpegEnc, gst_velkor_jpeg_enc, GST, VELKOR_JPEG_ENC, GstBaseTransform)

struct _GstVelkorJpegEnc {
  GstBaseTransform parent;
};

G_DEFINE_TYPE(GstVelkorJpegEnc, gst_velkor_jpeg_enc, GST_TYPE_BASE_TRANSFORM);
GST_ELEMENT_REGISTER_DEFINE(velkorjpegenc, "velkorjpegenc", GST_RANK_NONE,
                            GST_TYPE_VELKOR_JPEG_ENC);

static GstStaticPadTemplate sink_template =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);
static GstStaticPadTemplate src_template =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);

static void gst_velkor_jpeg_enc_class_init(GstVelkorJpegEncClass *klass) {
  GstElementClass *element_class = GST_ELEMENT_CLASS(klass);

  gst_element_class_add_static_pad_template(element_class, &sink_template);
  gst_element_class_add_static_pad_template(element_class, &src_template);
  gst_element_class_set_static_metadata(element_class, "Velkor placeholder", "Codec/Encoder/Video",
                                        "JPEG encoder (placeholder, passes buffers through)",
                                        "velkor developers");
  GST_BASE_TRANSFORM_CLASS(klass)->passthrough_on_same_caps = TRUE;
}

static void gst_velkor_jpeg_enc_init(GstVelkorJpegEnc *self) {
  gst_base_transform_set_passthrough(GST_BASE_TRANSFORM(self), TRUE);
}
