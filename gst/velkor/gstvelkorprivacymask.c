/**
 * SECTION:element-velkorprivacymask
 * @title: velkorprivacymask
 *
 * Puts privacy masks into the camera driver, through the library's global
 * privacy mask calls, so that the driver covers them in the channel's frames:
 * the frames that velkorsrc delivers show them.  Buffers pass through
 * unchanged.
 *
 * #GstVelkorPrivacyMask:masks is an array of strings, one a mask:
 * "X1,Y1,X2,Y2,COLOUR", the top-left and bottom-right corners and one of the
 * colours "white", "black", "red", "grey" or "blurred".  With the camera's
 * driver type 1 the corners count in the frame of the channel's maximum
 * resolution and the library converts them to the capture size; with other
 * driver types they count in the capture's pixels.  The element loads the
 * default mask palette when it starts, draws the masks once the caps are
 * known and again whenever the property changes, and removes them from the
 * driver when it stops.
 *
 * ## Example launch line
 * |[
 * LD_PRELOAD=libvelkor-camsim.so gst-launch-1.0 velkorsrc num-buffers=50 ! \
 *     velkorprivacymask masks='<"160,600,560,880,black", "1150,560,1750,960,blurred">' ! \
 *     videoconvert ! autovideosink
 * ]|
 */
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <gst/base/gstbasetransform.h>
#include <gst/velkorlib/gstvelkorlib.h>

#include "gstvelkorelements.h"

GST_DEBUG_CATEGORY_STATIC(gst_velkor_privacy_mask_debug);
#define GST_CAT_DEFAULT gst_velkor_privacy_mask_debug

#define GST_TYPE_VELKOR_PRIVACY_MASK (gst_velkor_privacy_mask_get_type())
G_DECLARE_FINAL_TYPE(GstVelkorPrivacyMask, gst_velkor_privacy_mask, GST, VELKOR_PRIVACY_MASK,
                     GstBaseTransform)

#define DEFAULT_CHANNEL 1
#define MAX_COORD 16383 /* the driver's corners have 14 bits */

enum {
  PROP_0,
  PROP_CHANNEL,
  PROP_MASKS,
};

typedef struct {
  gint x1, y1, x2, y2;
  gchar color[16];
} MaskSpec;

struct _GstVelkorPrivacyMask {
  GstBaseTransform parent;

  /* properties, under the object lock */
  gint channel;
  GArray *specs; /* of MaskSpec */
  gboolean changed;

  /* driver state, on the streaming thread (and in start/stop) */
  GPtrArray *masks; /* of GstVelkorImageMask, each holding a driver mask */
  gboolean negotiated;
};

G_DEFINE_TYPE(GstVelkorPrivacyMask, gst_velkor_privacy_mask, GST_TYPE_BASE_TRANSFORM);
GST_ELEMENT_REGISTER_DEFINE(velkorprivacymask, "velkorprivacymask", GST_RANK_NONE,
                            GST_TYPE_VELKOR_PRIVACY_MASK);

static GstStaticPadTemplate sink_template =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS("video/x-raw"));
static GstStaticPadTemplate src_template =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS("video/x-raw"));

/* "X1,Y1,X2,Y2,COLOUR" with the corners in order inside the driver's range
 * and a colour the library knows. */
static gboolean parse_mask(const gchar *text, MaskSpec *spec) {
  guint32 cfg = 0;
  gint end = 0;
  gchar *color;

  memset(spec, 0, sizeof *spec);
  if (text == NULL ||
      sscanf(text, " %d , %d , %d , %d , %n", &spec->x1, &spec->y1, &spec->x2, &spec->y2, &end) !=
          4 ||
      end == 0)
    return FALSE;
  if (spec->x1 < 0 || spec->y1 < 0 || spec->x2 <= spec->x1 || spec->y2 <= spec->y1 ||
      spec->x2 > MAX_COORD || spec->y2 > MAX_COORD)
    return FALSE;
  /* g_strstrip works in place: color stays the block to free. */
  color = g_strstrip(g_ascii_strdown(text + end, -1));
  if (strlen(color) >= sizeof spec->color || !get_color_id(color, &cfg)) {
    g_free(color);
    return FALSE;
  }
  g_strlcpy(spec->color, color, sizeof spec->color);
  g_free(color);
  return TRUE;
}

/* Takes the masks of the property out of the driver and draws them anew. */
static void draw_masks(GstVelkorPrivacyMask *self) {
  GArray *specs;
  gint channel;

  GST_OBJECT_LOCK(self);
  specs = g_array_copy(self->specs);
  channel = self->channel;
  self->changed = FALSE;
  GST_OBJECT_UNLOCK(self);

  /* Freeing a mask object removes its driver mask. */
  g_ptr_array_set_size(self->masks, 0);
  for (guint i = 0; i < specs->len; i++) {
    const MaskSpec *spec = &g_array_index(specs, MaskSpec, i);
    GstVelkorImageMask *mask = gst_velkor_imagemask_create(TRUE, spec->color);

    if (mask == NULL) {
      GST_ELEMENT_WARNING(self, RESOURCE, SETTINGS,
                          ("The camera has no privacy mask left for mask %u.", i), (NULL));
      break;
    }
    gst_velkor_imagemask_set_channel(mask, (guint32)(channel - 1));
    gst_velkor_imagemask_add_coordinate(mask, spec->x1, spec->y1);
    gst_velkor_imagemask_add_coordinate(mask, spec->x2, spec->y2);
    gst_velkor_imagemask_draw_global_privacymask(mask);
    GST_DEBUG_OBJECT(self, "mask %d: %s (%d,%d)-(%d,%d)", mask->mask_index, spec->color, spec->x1,
                     spec->y1, spec->x2, spec->y2);
    g_ptr_array_add(self->masks, mask);
  }
  g_array_unref(specs);
}

static gboolean gst_velkor_privacy_mask_set_caps(GstBaseTransform *trans, GstCaps *incaps,
                                                 GstCaps *outcaps) {
  GstVelkorPrivacyMask *self = GST_VELKOR_PRIVACY_MASK(trans);

  /* The library converts the corners to the capture size of this moment. */
  self->negotiated = TRUE;
  draw_masks(self);
  return TRUE;
}

static GstFlowReturn gst_velkor_privacy_mask_transform_ip(GstBaseTransform *trans, GstBuffer *buf) {
  GstVelkorPrivacyMask *self = GST_VELKOR_PRIVACY_MASK(trans);
  gboolean changed;

  GST_OBJECT_LOCK(self);
  changed = self->changed;
  GST_OBJECT_UNLOCK(self);
  if (changed && self->negotiated) draw_masks(self);
  return GST_FLOW_OK;
}

static gboolean gst_velkor_privacy_mask_start(GstBaseTransform *trans) {
  GstVelkorPrivacyMask *self = GST_VELKOR_PRIVACY_MASK(trans);
  gint channel, fd;

  GST_OBJECT_LOCK(self);
  channel = self->channel;
  GST_OBJECT_UNLOCK(self);

  fd = gst_velkor_lib_open_device("video/x-raw-rgb", channel);
  if (fd < 0) {
    GST_ELEMENT_ERROR(self, RESOURCE, OPEN_READ_WRITE,
                      ("Could not open the camera device of channel %d.", channel), (NULL));
    return FALSE;
  }
  if (gst_velkor_lib_set_default_palette(fd) != 0)
    GST_WARNING_OBJECT(self, "the driver refused a mask palette entry");
  close(fd);
  self->negotiated = FALSE;
  return TRUE;
}

static gboolean gst_velkor_privacy_mask_stop(GstBaseTransform *trans) {
  GstVelkorPrivacyMask *self = GST_VELKOR_PRIVACY_MASK(trans);

  g_ptr_array_set_size(self->masks, 0);
  self->negotiated = FALSE;
  return TRUE;
}

static void gst_velkor_privacy_mask_set_property(GObject *object, guint prop_id,
                                                 const GValue *value, GParamSpec *pspec) {
  GstVelkorPrivacyMask *self = GST_VELKOR_PRIVACY_MASK(object);

  switch (prop_id) {
    case PROP_CHANNEL:
      GST_OBJECT_LOCK(self);
      self->channel = g_value_get_int(value);
      GST_OBJECT_UNLOCK(self);
      break;
    case PROP_MASKS: {
      GArray *specs = g_array_new(FALSE, FALSE, sizeof(MaskSpec));

      for (guint i = 0; i < gst_value_array_get_size(value); i++) {
        const GValue *item = gst_value_array_get_value(value, i);
        MaskSpec spec;

        if (!G_VALUE_HOLDS_STRING(item) || !parse_mask(g_value_get_string(item), &spec)) {
          gchar *text = gst_value_serialize(item);
          GST_WARNING_OBJECT(self,
                             "mask %s is not \"X1,Y1,X2,Y2,COLOUR\" "
                             "with corners in order and a mask colour; left out",
                             text);
          g_free(text);
          continue;
        }
        g_array_append_val(specs, spec);
      }
      GST_OBJECT_LOCK(self);
      g_array_unref(self->specs);
      self->specs = specs;
      self->changed = TRUE;
      GST_OBJECT_UNLOCK(self);
      break;
    }
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
      break;
  }
}

static void gst_velkor_privacy_mask_get_property(GObject *object, guint prop_id, GValue *value,
                                                 GParamSpec *pspec) {
  GstVelkorPrivacyMask *self = GST_VELKOR_PRIVACY_MASK(object);

  GST_OBJECT_LOCK(self);
  switch (prop_id) {
    case PROP_CHANNEL:
      g_value_set_int(value, self->channel);
      break;
    case PROP_MASKS:
      for (guint i = 0; i < self->specs->len; i++) {
        const MaskSpec *spec = &g_array_index(self->specs, MaskSpec, i);
        GValue item = G_VALUE_INIT;

        g_value_init(&item, G_TYPE_STRING);
        g_value_take_string(&item, g_strdup_printf("%d,%d,%d,%d,%s", spec->x1, spec->y1, spec->x2,
                                                   spec->y2, spec->color));
        gst_value_array_append_and_take_value(value, &item);
      }
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
      break;
  }
  GST_OBJECT_UNLOCK(self);
}

static void gst_velkor_privacy_mask_finalize(GObject *object) {
  GstVelkorPrivacyMask *self = GST_VELKOR_PRIVACY_MASK(object);

  g_array_unref(self->specs);
  g_ptr_array_unref(self->masks);
  G_OBJECT_CLASS(gst_velkor_privacy_mask_parent_class)->finalize(object);
}

static void gst_velkor_privacy_mask_class_init(GstVelkorPrivacyMaskClass *klass) {
  GObjectClass *gobject_class = G_OBJECT_CLASS(klass);
  GstElementClass *element_class = GST_ELEMENT_CLASS(klass);
  GstBaseTransformClass *trans_class = GST_BASE_TRANSFORM_CLASS(klass);

  gobject_class->set_property = gst_velkor_privacy_mask_set_property;
  gobject_class->get_property = gst_velkor_privacy_mask_get_property;
  gobject_class->finalize = gst_velkor_privacy_mask_finalize;

  g_object_class_install_property(
      gobject_class, PROP_CHANNEL,
      g_param_spec_int("channel", "Channel",
                       "Capture channel whose frames the masks cover, in the library's "
                       "numbering (1: the first channel)",
                       1, 8, DEFAULT_CHANNEL,
                       G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY));
  g_object_class_install_property(
      gobject_class, PROP_MASKS,
      gst_param_spec_array("masks", "Masks",
                           "Privacy masks, each \"X1,Y1,X2,Y2,COLOUR\": corners (0 to 16383, "
                           "top-left before bottom-right) and white, black, red, grey or "
                           "blurred; default none",
                           g_param_spec_string("mask", "Mask", "X1,Y1,X2,Y2,COLOUR", NULL,
                                               G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS),
                           G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING));

  gst_element_class_add_static_pad_template(element_class, &sink_template);
  gst_element_class_add_static_pad_template(element_class, &src_template);
  gst_element_class_set_static_metadata(
      element_class, "Velkor camera privacy masks", "Filter/Effect/Video",
      "Covers rectangles of the camera's frames with privacy masks", "velkor developers");

  trans_class->set_caps = gst_velkor_privacy_mask_set_caps;
  trans_class->transform_ip = gst_velkor_privacy_mask_transform_ip;
  trans_class->start = gst_velkor_privacy_mask_start;
  trans_class->stop = gst_velkor_privacy_mask_stop;
  trans_class->transform_ip_on_passthrough = TRUE;

  GST_DEBUG_CATEGORY_INIT(gst_velkor_privacy_mask_debug, "velkorprivacymask", 0,
                          "velkor camera privacy masks");
}

static void gst_velkor_privacy_mask_init(GstVelkorPrivacyMask *self) {
  self->channel = DEFAULT_CHANNEL;
  self->specs = g_array_new(FALSE, FALSE, sizeof(MaskSpec));
  self->masks = g_ptr_array_new_with_free_func((GDestroyNotify)gst_velkor_imagemask_free);
  gst_base_transform_set_passthrough(GST_BASE_TRANSFORM(self), TRUE);
}
