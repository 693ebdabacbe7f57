/**
 * SECTION:element-velkoroverlay
 * @title: velkoroverlay
 *
 * Puts a text band and an image overlay into the camera driver's overlay
 * memory, through the library's overlay calls, so that the driver lays them
 * on the channel's frames: the frames that velkorsrc delivers show them.
 * Buffers pass through unchanged; the frame size of the caps is the size the
 * overlays are fitted into.
 *
 * The band spans the frame's width at its top or bottom and is
 * (#GstVelkorOverlay:text-size + 2) * 8 rows high.  The image is an overlay
 * image file ("og" header, UYVY rows); its pixels of the file's key luma are
 * transparent.  A band pushes the image below (or above) itself.  The
 * overlays go away when the element stops.
 *
 * ## Example launch line
 * |[
 * LD_PRELOAD=libvelkor-camsim.so gst-launch-1.0 velkorsrc num-buffers=50 ! \
 *     velkoroverlay text="Gate 3" background=semitransparent ! \
 *     videoconvert ! autovideosink
 * ]|
 */
#include <string.h>
#include <unistd.h>

#include <gst/base/gstbasetransform.h>
#include <gst/video/video.h>
#include <gst/velkorlib/gstvelkorlib.h>

#include "gstvelkorelements.h"

/* Lets the user's text and image settings reach the camera driver's overlay memory while the
   stream runs, without touching the buffers. Property setters only store values and raise a
   changed flag under the object lock. The streaming thread then has render copy them into the
   library's parameter block and redraw what changed, either from set_caps or from the next buffer
   in transform_ip. start opens the device and must come first; the first caps supply the frame
   size that rendering needs. stop removes the overlays and then closes the device. */
GST_DEBUG_CATEGORY_STATIC(gst_velkor_overlay_debug);
#define GST_CAT_DEFAULT gst_velkor_overlay_debug

#define GST_TYPE_VELKOR_OVERLAY (gst_velkor_overlay_get_type())
G_DECLARE_FINAL_TYPE(GstVelkorOverlay, gst_velkor_overlay, GST, VELKOR_OVERLAY, GstBaseTransform)

#define DEFAULT_CHANNEL 1
#define DEFAULT_TEXT NULL
#define DEFAULT_TEXT_SIZE 2
#define DEFAULT_TEXT_COLOR GST_VELKOR_COLOR_WHITE
#define DEFAULT_BACKGROUND GST_VELKOR_COLOR_SEMITRANSPARENT
#define DEFAULT_POSITION GST_VELKOR_OVERLAY_POSITION_TOP
#define DEFAULT_IMAGE NULL
#define DEFAULT_IMAGE_X 0
#define DEFAULT_IMAGE_Y 0

/* The library's colour codes (gst_velkor_lib_color_c2d), by their names. */
typedef enum {
  GST_VELKOR_COLOR_WHITE = 0,
  GST_VELKOR_COLOR_BLACK = 1,
  GST_VELKOR_COLOR_RED = 2,
  GST_VELKOR_COLOR_GREY = 3,
  GST_VELKOR_COLOR_SEMITRANSPARENT = 4,
  GST_VELKOR_COLOR_TRANSPARENT = 5,
} GstVelkorColor;

/* The number goes into prop.position by a plain cast, so renumbering these values changes what the
   library receives. */
typedef enum {
  GST_VELKOR_OVERLAY_POSITION_TOP = 0,
  GST_VELKOR_OVERLAY_POSITION_BOTTOM = 1,
} GstVelkorOverlayPosition;

#define GST_TYPE_VELKOR_COLOR (gst_velkor_color_get_type())
static GType gst_velkor_color_get_type(void) {
  static GType type = 0;
  /* The third string of each entry is more than a property nick: color_code passes it to the
     library to look up the colour. Renaming a nick therefore changes that lookup as well as the
     values users can type. */
  static const GEnumValue values[] = {
      {GST_VELKOR_COLOR_WHITE, "White", "white"},
      {GST_VELKOR_COLOR_BLACK, "Black", "black"},
      {GST_VELKOR_COLOR_RED, "Red", "red"},
      {GST_VELKOR_COLOR_GREY, "Grey", "grey"},
      {GST_VELKOR_COLOR_SEMITRANSPARENT, "Half see-through black", "semitransparent"},
      {GST_VELKOR_COLOR_TRANSPARENT, "See-through", "transparent"},
      {0, NULL, NULL},
  };

  /* Only one thread registers the type when several arrive together; the others wait for it and
     then read the stored value. */
  if (g_once_init_enter(&type))
    g_once_init_leave(&type, g_enum_register_static("GstVelkorColor", values));
  return type;
}

#define GST_TYPE_VELKOR_OVERLAY_POSITION (gst_velkor_overlay_position_get_type())
static GType gst_velkor_overlay_position_get_type(void) {
  static GType type = 0;
  static const GEnumValue values[] = {
      {GST_VELKOR_OVERLAY_POSITION_TOP, "At the top of the frame", "top"},
      {GST_VELKOR_OVERLAY_POSITION_BOTTOM, "At the bottom of the frame", "bottom"},
      {0, NULL, NULL},
  };

  if (g_once_init_enter(&type))
    g_once_init_leave(&type, g_enum_register_static("GstVelkorOverlayPosition", values));
  return type;
}

/* GObject reserves property id 0, so PROP_0 only holds that place. */
enum {
  PROP_0,
  PROP_CHANNEL,
  PROP_TEXT,
  PROP_TEXT_SIZE,
  PROP_TEXT_COLOR,
  PROP_BACKGROUND,
  PROP_POSITION,
  PROP_IMAGE,
  PROP_IMAGE_X,
  PROP_IMAGE_Y,
};

struct _GstVelkorOverlay {
  GstBaseTransform parent;

  /* properties, under the object lock */
  gint channel;
  /* Owned copy, NULL when unset; render turns NULL into an empty string. */
  gchar *text;
  guint text_size;
  GstVelkorColor text_color;
  GstVelkorColor background;
  GstVelkorOverlayPosition position;
  /* Owned copy of the requested file name. The streaming thread works with its own duplicate,
     image_file, because a setter may free this one at any moment. */
  gchar *image;
  gint image_x, image_y;
  /* Raised by the setters, start and set_caps, and cleared by render in the same locked section
     that copies the values. */
  gboolean text_changed, image_changed;

  /* driver state, on the streaming thread (and in start/stop) */
  GstVelkorOverlayProp prop;
  /* The library's record of the overlays in use, zeroed in start and handed to each render and
     remove call. */
  guint32 slots[GST_VELKOR_OVERLAY_SLOTS];
  gchar *image_file;  /* the file prop.image_file points at */
  gint width, height; /* frame size the overlays are fitted to */
};

G_DEFINE_TYPE(GstVelkorOverlay, gst_velkor_overlay, GST_TYPE_BASE_TRANSFORM);
GST_ELEMENT_REGISTER_DEFINE(velkoroverlay, "velkoroverlay", GST_RANK_NONE, GST_TYPE_VELKOR_OVERLAY);

/* No format is named because the pixels are never read; only the width and height of the caps
   matter. */
static GstStaticPadTemplate sink_template =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS("video/x-raw"));
static GstStaticPadTemplate src_template =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS("video/x-raw"));

/* The library's code for the colour, asked by its name, the enum's nick.  The
 * colour properties hold a reference to the enum class. */
static guint8 color_code(GstVelkorColor color) {
  /* The lookup gives NULL for a number outside the table. That does not arise here, as the
     defaults are listed values and GObject checks enum properties before the setter runs. */
  GEnumValue *value = g_enum_get_value(g_type_class_peek(GST_TYPE_VELKOR_COLOR), color);
  return (guint8)gst_velkor_lib_color_c2d(value->value_nick);
}

/* Both ends are included, so clearing everything takes 0 to GST_VELKOR_OVERLAY_SLOTS - 1. */
static void remove_slots(GstVelkorOverlay *self, guint first, guint last) {
  for (guint slot = first; slot <= last; slot++)
    gst_velkor_lib_remove_overlay(self->slots, slot, &self->prop);
}

/* Renders what changed since the last call into the driver's memory. */
static void render(GstVelkorOverlay *self) {
  gboolean text_changed, image_changed;
  gchar *image;

  GST_OBJECT_LOCK(self);
  text_changed = self->text_changed;
  image_changed = self->image_changed;
  /* Clearing the flags under the same lock as the copying loses no change: a property set after
     the unlock raises its flag again, and the next buffer renders it. */
  self->text_changed = self->image_changed = FALSE;
  /* Longer text is cut to the size of prop.text, and the result is always terminated. */
  g_strlcpy(self->prop.text, self->text ? self->text : "", sizeof self->prop.text);
  /* The property's range of 0 to 7 makes the narrowing to 8 bits lossless. */
  self->prop.text_size = (guint8)self->text_size;
  self->prop.text_color = color_code(self->text_color);
  self->prop.bg_color = color_code(self->background);
  self->prop.position = (guint32)self->position;
  /* Duplicated under the lock, since a setter could free self->image as soon as the lock is
     released. */
  image = g_strdup(self->image);
  /* The position is taken from the properties on either change, so that the library starts from
     the requested place and not from one left in prop by an earlier render. Without a change prop
     keeps its values. */
  if (image_changed || text_changed) {
    self->prop.image_x = self->image_x;
    self->prop.image_y = self->image_y;
  }
  /* The library calls below run without the lock, so setting or reading a property does not wait
     for the driver. They use only prop and the other members that belong to the streaming thread. */
  GST_OBJECT_UNLOCK(self);

  self->prop.frame_width = self->width;
  self->prop.frame_height = self->height;

  /* The band is drawn before the image because it can displace it; the image_moved test below then
     sees the outcome of this step. */
  if (text_changed) {
    if (gst_velkor_lib_overlay_enabled(self->prop.text)) {
      /* One prop serves both kinds of overlay, so the type has to be set before each render call. */
      self->prop.overlay_type = GST_VELKOR_OVERLAY_TYPE_TEXT;
      gst_velkor_lib_render_overlay(&self->prop, self->slots);
      GST_DEBUG_OBJECT(self, "text band '%s', %u pixels wide", self->prop.text,
                       self->prop.text_result);
    } else {
      remove_slots(self, GST_VELKOR_OVERLAY_SLOT_TEXT, GST_VELKOR_OVERLAY_SLOT_TEXT_ALPHA);
    }
  }
  if (image_changed) {
    /* Another file may need another size of overlay memory. */
    remove_slots(self, GST_VELKOR_OVERLAY_SLOT_IMAGE, GST_VELKOR_OVERLAY_SLOT_IMAGE_ALPHA);
    /* The old name is freed only after remove_slots has returned, because prop.image_file still
       points at it during that call. */
    g_free(self->image_file);
    self->image_file = image;
    /* Ownership has passed to image_file; clearing the local keeps the g_free at the end from
       freeing it. */
    image = NULL;
    self->prop.image_file = self->image_file;
  }
  /* An image whose settings did not change is still drawn again when image_moved is set, using the
     file name kept from before. */
  if ((image_changed || self->prop.image_moved) &&
      gst_velkor_lib_overlay_enabled(self->image_file)) {
    self->prop.overlay_type = GST_VELKOR_OVERLAY_TYPE_IMAGE;
    gst_velkor_lib_render_overlay(&self->prop, self->slots);
    GST_DEBUG_OBJECT(self, "image %s, %ux%u at %d,%d", self->image_file, self->prop.image_width,
                     self->prop.image_height, self->prop.image_x, self->prop.image_y);
  }
  /* Frees the duplicate when the image had not changed; otherwise the pointer is NULL and nothing
     happens. */
  g_free(image);
}

/* Fits the overlays to the negotiated frame size. start leaves the size at 0x0, so the first caps,
   say 640x480, count as a new size and cause a full render. Later caps with the same size, such as
   a new frame rate, keep the existing overlays and render only pending property changes. Caps that
   cannot be parsed are refused. */
static gboolean gst_velkor_overlay_set_caps(GstBaseTransform *trans, GstCaps *incaps,
                                            GstCaps *outcaps) {
  GstVelkorOverlay *self = GST_VELKOR_OVERLAY(trans);
  GstVideoInfo info;

  if (!gst_video_info_from_caps(&info, incaps)) return FALSE;
  if (GST_VIDEO_INFO_WIDTH(&info) != self->width || GST_VIDEO_INFO_HEIGHT(&info) != self->height) {
    /* Overlays fitted to another frame size are made anew. */
    remove_slots(self, 0, GST_VELKOR_OVERLAY_SLOTS - 1);
    self->width = GST_VIDEO_INFO_WIDTH(&info);
    self->height = GST_VIDEO_INFO_HEIGHT(&info);
    /* Setters on other threads write these flags too, so the lock is needed even though width and
       height do without it. */
    GST_OBJECT_LOCK(self);
    self->text_changed = self->image_changed = TRUE;
    GST_OBJECT_UNLOCK(self);
  }
  render(self);
  return TRUE;
}

/* Serves only as a regular hook on the streaming thread: the buffer is left alone. A property
   changed while no buffers flow waits here for the next one. */
static GstFlowReturn gst_velkor_overlay_transform_ip(GstBaseTransform *trans, GstBuffer *buf) {
  GstVelkorOverlay *self = GST_VELKOR_OVERLAY(trans);
  gboolean changed;

  GST_OBJECT_LOCK(self);
  changed = self->text_changed || self->image_changed;
  GST_OBJECT_UNLOCK(self);
  /* Before the first caps there is no frame size to fit to. The flags stay raised in that case,
     and set_caps does the rendering. */
  if (changed && self->width > 0) render(self);
  return GST_FLOW_OK;
}

/* Opens the channel's device and resets all driver state. When opening fails, prop.fd is still -1
   from init or the last stop, so there is nothing to close. */
static gboolean gst_velkor_overlay_start(GstBaseTransform *trans) {
  GstVelkorOverlay *self = GST_VELKOR_OVERLAY(trans);
  gint channel, fd;

  GST_OBJECT_LOCK(self);
  channel = self->channel;
  /* Raised even if no property changed, because stop took the overlays away and a restart has to
     draw them all again. */
  self->text_changed = self->image_changed = TRUE;
  GST_OBJECT_UNLOCK(self);

  fd = gst_velkor_lib_open_device("video/x-raw-yuv", channel);
  if (fd < 0) {
    GST_ELEMENT_ERROR(self, RESOURCE, OPEN_READ_WRITE,
                      ("Could not open the camera device of channel %d.", channel), (NULL));
    return FALSE;
  }
  /* This wipes prop.fd too, so it must come before gst_velkor_lib_overlay_init, which is given the
     new descriptor. */
  memset(&self->prop, 0, sizeof self->prop);
  memset(self->slots, 0, sizeof self->slots);
  gst_velkor_lib_overlay_init(fd, &self->prop, NULL, NULL);
  /* Forgetting the size makes the next set_caps render afresh even when the new stream has the old
     dimensions. */
  self->width = self->height = 0;
  return TRUE;
}

static gboolean gst_velkor_overlay_stop(GstBaseTransform *trans) {
  GstVelkorOverlay *self = GST_VELKOR_OVERLAY(trans);

  /* Descriptor 0 is valid, so -1 marks a closed device; a second stop skips this block. */
  if (self->prop.fd >= 0) {
    /* The overlays must go before the close, while the descriptor in prop can still be used. */
    remove_slots(self, 0, GST_VELKOR_OVERLAY_SLOTS - 1);
    close(self->prop.fd);
    self->prop.fd = -1;
  }
  /* Cleared along with the string so that prop is not left pointing at freed memory. */
  self->prop.image_file = NULL;
  g_clear_pointer(&self->image_file, g_free);
  return TRUE;
}

/* Stores the value and marks which overlay it concerns, all under the lock. It makes no library
   call, so the caller's thread never works on the driver. */
static void gst_velkor_overlay_set_property(GObject *object, guint prop_id, const GValue *value,
                                            GParamSpec *pspec) {
  GstVelkorOverlay *self = GST_VELKOR_OVERLAY(object);

  GST_OBJECT_LOCK(self);
  switch (prop_id) {
    case PROP_CHANNEL:
      /* No flag is raised: the channel is read once, in start, and a new value takes effect at the
         next start. */
      self->channel = g_value_get_int(value);
      break;
    case PROP_TEXT:
      g_free(self->text);
      self->text = g_value_dup_string(value);
      self->text_changed = TRUE;
      break;
    case PROP_TEXT_SIZE:
      self->text_size = g_value_get_uint(value);
      self->text_changed = TRUE;
      break;
    case PROP_TEXT_COLOR:
      self->text_color = g_value_get_enum(value);
      self->text_changed = TRUE;
      break;
    case PROP_BACKGROUND:
      self->background = g_value_get_enum(value);
      self->text_changed = TRUE;
      break;
    case PROP_POSITION:
      self->position = g_value_get_enum(value);
      self->text_changed = TRUE;
      break;
    case PROP_IMAGE:
      g_free(self->image);
      self->image = g_value_dup_string(value);
      self->image_changed = TRUE;
      break;
    case PROP_IMAGE_X:
      /* Moving the image takes the same path as a new file: render removes both image slots and
         draws the image again. */
      self->image_x = g_value_get_int(value);
      self->image_changed = TRUE;
      break;
    case PROP_IMAGE_Y:
      self->image_y = g_value_get_int(value);
      self->image_changed = TRUE;
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
      break;
  }
  GST_OBJECT_UNLOCK(self);
}

/* Returns the values as requested. If the image was moved to fit, image-x and image-y still give
   the place that was asked for. Strings are copied into the GValue under the lock, so a setter
   cannot free them midway. */
static void gst_velkor_overlay_get_property(GObject *object, guint prop_id, GValue *value,
                                            GParamSpec *pspec) {
  GstVelkorOverlay *self = GST_VELKOR_OVERLAY(object);

  GST_OBJECT_LOCK(self);
  switch (prop_id) {
    case PROP_CHANNEL:
      g_value_set_int(value, self->channel);
      break;
    case PROP_TEXT:
      g_value_set_string(value, self->text);
      break;
    case PROP_TEXT_SIZE:
      g_value_set_uint(value, self->text_size);
      break;
    case PROP_TEXT_COLOR:
      g_value_set_enum(value, self->text_color);
      break;
    case PROP_BACKGROUND:
      g_value_set_enum(value, self->background);
      break;
    case PROP_POSITION:
      g_value_set_enum(value, self->position);
      break;
    case PROP_IMAGE:
      g_value_set_string(value, self->image);
      break;
    case PROP_IMAGE_X:
      g_value_set_int(value, self->image_x);
      break;
    case PROP_IMAGE_Y:
      g_value_set_int(value, self->image_y);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
      break;
  }
  GST_OBJECT_UNLOCK(self);
}

/* The strings may be NULL, which g_free accepts. Chaining up comes last because the parent's
   finalize ends the life of the object. */
static void gst_velkor_overlay_finalize(GObject *object) {
  GstVelkorOverlay *self = GST_VELKOR_OVERLAY(object);

  g_free(self->text);
  g_free(self->image);
  g_free(self->image_file);
  G_OBJECT_CLASS(gst_velkor_overlay_parent_class)->finalize(object);
}

static void gst_velkor_overlay_class_init(GstVelkorOverlayClass *klass) {
  GObjectClass *gobject_class = G_OBJECT_CLASS(klass);
  GstElementClass *element_class = GST_ELEMENT_CLASS(klass);
  GstBaseTransformClass *trans_class = GST_BASE_TRANSFORM_CLASS(klass);
  /* These settings may change during playback because transform_ip picks them up. The channel
     below has its own flags, limited to the READY state or lower, since start has already opened
     its device by then. */
  const GParamFlags flags = G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING |
                            GST_PARAM_CONTROLLABLE;

  gobject_class->set_property = gst_velkor_overlay_set_property;
  gobject_class->get_property = gst_velkor_overlay_get_property;
  gobject_class->finalize = gst_velkor_overlay_finalize;

  g_object_class_install_property(
      gobject_class, PROP_CHANNEL,
      g_param_spec_int("channel", "Channel",
                       "Capture channel whose driver shows the overlays, in the library's "
                       "numbering (1: the first channel)",
                       0, 8, DEFAULT_CHANNEL,
                       G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY));
  g_object_class_install_property(
      gobject_class, PROP_TEXT,
      g_param_spec_string("text", "Text", "Text of the band (at most 511 bytes); empty for no band",
                          DEFAULT_TEXT, flags));
  /* The range gives bands from (0 + 2) * 8 = 16 rows to (7 + 2) * 8 = 72 rows; the default of 2
     gives 32. */
  g_object_class_install_property(
      gobject_class, PROP_TEXT_SIZE,
      g_param_spec_uint("text-size", "Text size", "Size of the band: (text-size + 2) * 8 rows", 0,
                        7, DEFAULT_TEXT_SIZE, flags));
  g_object_class_install_property(
      gobject_class, PROP_TEXT_COLOR,
      g_param_spec_enum("text-color", "Text colour", "Colour of the text", GST_TYPE_VELKOR_COLOR,
                        DEFAULT_TEXT_COLOR, flags));
  g_object_class_install_property(
      gobject_class, PROP_BACKGROUND,
      g_param_spec_enum("background", "Background", "Colour of the band behind the text",
                        GST_TYPE_VELKOR_COLOR, DEFAULT_BACKGROUND, flags));
  g_object_class_install_property(
      gobject_class, PROP_POSITION,
      g_param_spec_enum("position", "Position", "Where the band lies",
                        GST_TYPE_VELKOR_OVERLAY_POSITION, DEFAULT_POSITION, flags));
  g_object_class_install_property(
      gobject_class, PROP_IMAGE,
      g_param_spec_string("image", "Image",
                          "Overlay image file (\"og\" header, UYVY rows); empty for no image",
                          DEFAULT_IMAGE, flags));
  g_object_class_install_property(
      gobject_class, PROP_IMAGE_X,
      g_param_spec_int("image-x", "Image left",
                       "Left column of the image, in steps of 4 pixels; moved left when the "
                       "image would reach past the frame",
                       0, 8191, DEFAULT_IMAGE_X, flags));
  g_object_class_install_property(
      gobject_class, PROP_IMAGE_Y,
      g_param_spec_int("image-y", "Image top",
                       "Top row of the image, in steps of 4 pixels; moved when the image "
                       "would reach past the frame or into the band",
                       0, 8191, DEFAULT_IMAGE_Y, flags));

  gst_element_class_add_static_pad_template(element_class, &sink_template);
  gst_element_class_add_static_pad_template(element_class, &src_template);
  gst_element_class_set_static_metadata(
      element_class, "Velkor camera overlay", "Filter/Effect/Video",
      "Shows a text band and an image overlay in the camera's frames", "velkor developers");

  trans_class->set_caps = gst_velkor_overlay_set_caps;
  trans_class->transform_ip = gst_velkor_overlay_transform_ip;
  trans_class->start = gst_velkor_overlay_start;
  trans_class->stop = gst_velkor_overlay_stop;
  /* Keeps the base class from choosing passthrough by comparing caps; the mode set in init stays
     in force. */
  trans_class->passthrough_on_same_caps = FALSE;
  /* Without this the base class would skip transform_ip in passthrough, and property changes would
     wait for new caps. */
  trans_class->transform_ip_on_passthrough = TRUE;

  gst_type_mark_as_plugin_api(GST_TYPE_VELKOR_COLOR, 0);
  gst_type_mark_as_plugin_api(GST_TYPE_VELKOR_OVERLAY_POSITION, 0);
  GST_DEBUG_CATEGORY_INIT(gst_velkor_overlay_debug, "velkoroverlay", 0, "velkor camera overlay");
}

/* text and image are not set here: GObject zero-fills the instance, which matches their NULL
   defaults. */
static void gst_velkor_overlay_init(GstVelkorOverlay *self) {
  self->channel = DEFAULT_CHANNEL;
  self->text_size = DEFAULT_TEXT_SIZE;
  self->text_color = DEFAULT_TEXT_COLOR;
  self->background = DEFAULT_BACKGROUND;
  self->position = DEFAULT_POSITION;
  self->image_x = DEFAULT_IMAGE_X;
  self->image_y = DEFAULT_IMAGE_Y;
  /* The zero fill would leave 0, a valid descriptor that stop would take for an open device. */
  self->prop.fd = -1;
  /* Passthrough forwards the input buffers as they are, so no writable copy is made. */
  gst_base_transform_set_passthrough(GST_BASE_TRANSFORM(self), TRUE);
}
