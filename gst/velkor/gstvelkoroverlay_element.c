/* SPDX-License-Identifier: LGPL-2.1-or-later */
/**
 * SECTION:element-velkoroverlay
 * @title: velkoroverlay
 *
 * Puts a text band and an image overlay into the camera driver's overlay
 * memory, through the library's overlay calls, so that the driver lays them
 * on the channel's frames: the frames that velkorsrc delivers show them.
 * Buffers pass through unchanged.  The overlays are fitted into the frame
 * that the driver captures, wherever the element sits: behind videoscale the
 * band still spans the whole capture width and the image keeps its place in
 * the capture, so that both land where they land right behind the source.
 * The capture size comes with each buffer (see below); until the first one,
 * from the driver's stream configuration of the channel.  When a frame says
 * another capture size, the overlays are fitted to it anew and show so from
 * the next captured frame.
 *
 * The driver lays overlays only on the frames it captures, so the element
 * refuses every other frame: a buffer without the GstVelkorCaptureMeta that
 * velkorsrc attaches (a custom meta with the int fields "channel", "width"
 * and "height", the capture channel and size) stops the stream with a
 * STREAM/WRONG_TYPE error, as behind videotestsrc.  queue, tee, videoconvert
 * and videoscale carry the meta; another camera source must attach it to
 * each frame it captures.
 *
 * An edge of a channel takes one band: the driver would lay two bands at
 * one edge over each other.  An element whose band would share its edge with
 * the band of another velkoroverlay of the process (in the same pipeline or
 * in another; channel 0 shares the edges of every channel) stops with a
 * RESOURCE/BUSY error that names the element holding the edge, and its band
 * is not drawn.  The edge is free again when that element's band goes (empty
 * text, another position, or the element stops).  Elements that ask for the
 * very same band on the same channel (text, text size, colours and capture
 * size) share the edge: their bands cover each other exactly.
 *
 * The band spans the frame's width at its top or bottom and is
 * (#GstVelkorOverlay:text-size + 2) * 8 rows high.  The image is an overlay
 * image file ("og" header, UYVY rows); its pixels of the file's key luma are
 * transparent.  A band pushes the image below (or above) itself.  The
 * overlays go away when the element stops.
 *
 * #GstVelkorOverlay:text holds at most 511 bytes; a longer text is cut at a
 * character boundary with a WARNING that says how many bytes are shown, and
 * a text wider than the frame is cut at its right edge, also with a WARNING.
 * #GstVelkorOverlay:image-x and #GstVelkorOverlay:image-y are pixels,
 * rounded down to a multiple of 4 (the driver places images on a 4-pixel
 * grid); the image moves left or up where it would reach past the frame,
 * and out of the band's way.  #GstVelkorOverlay:channel numbers channels as
 * every velkor element does (see velkorsrc): 0 the node of all channels, 1
 * the camera's capture channel.  The band and image of channel 0 land where
 * the same values land on channel 1, in the frames of either.
 *
 * The numeric and colour properties are controllable: a control binding
 * (for example a #GstInterpolationControlSource on image-x) drives them per
 * buffer, by the buffer's stream time.  Text and image are not.
 *
 * The image file is checked before the library loads it.  A file that is
 * missing (RESOURCE NOT_FOUND), cannot be opened or is not a regular file
 * such as a directory, a FIFO or a device (RESOURCE OPEN_READ; opened
 * without blocking), is empty or not an overlay image file (STREAM
 * WRONG_TYPE), holds a palette image, is truncated or is larger than the
 * frame (STREAM FORMAT) makes the element fail to start (or to take its caps,
 * for the size) with an ERROR naming the file and the cause.  A new image set
 * while playing that fails the same checks gives a WARNING with the same
 * message, and the image in force stays (reading #GstVelkorOverlay:image
 * gives its file again).
 *
 * ## Example launch line
 * |[
 * LD_PRELOAD=libvelkor-camsim.so gst-launch-1.0 velkorsrc num-buffers=50 ! \
 *     velkoroverlay text="Gate 3" background=semitransparent ! \
 *     videoconvert ! autovideosink
 * ]|
 */
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gst/base/gstbasetransform.h>
#include <gst/video/video.h>
#include <gst/velkorlib/gstvelkorlib.h>

#include "gstvelkorcapturemeta.h"
#include "gstvelkorchannel.h"
#include "gstvelkorelements.h"

GST_DEBUG_CATEGORY_STATIC(gst_velkor_overlay_debug);
#define GST_CAT_DEFAULT gst_velkor_overlay_debug

#define GST_TYPE_VELKOR_OVERLAY (gst_velkor_overlay_get_type())
G_DECLARE_FINAL_TYPE(GstVelkorOverlay, gst_velkor_overlay, GST, VELKOR_OVERLAY, GstBaseTransform)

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
  guint32 slots[GST_VELKOR_OVERLAY_SLOTS];
  gchar *image_file;  /* the file prop.image_file points at */
  gint run_channel;   /* the channel of this run, read at start */
  gint width, height; /* capture size the overlays are fitted to */
  /* the last caps were taken: buffers in passthrough pass even when not */
  gboolean negotiated;
  gboolean failed;   /* an ERROR stopped the stream: no further buffer passes */
  gint not_captured; /* atomic: the ERROR about frames not from the camera is posted */
  /* What the text warnings last said, so that a redraw for another colour,
   * size or position does not say it again: the text that was cut, and
   * whether the band was too narrow. */
  gchar *cut_text;
  gboolean too_wide;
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

/* The text bands in the driver, by channel and edge, of every element of the
 * process: the driver lays two bands at one edge over each other, so an edge
 * takes one band.  Elements that ask for the very same band (the RTSP
 * server's streams, one pipeline each) may share it: theirs cover each other
 * exactly.  Channel 0, the node of all channels, meets every channel. */
typedef struct {
  GstVelkorOverlay *owner;
  gint channel;
  GstVelkorOverlayProp band; /* position, text, size, colours, frame */
  gchar *name;               /* the owner's path, for the element refused */
} EdgeClaim;

static GMutex edge_lock;
static GSList *edge_claims; /* of EdgeClaim, under edge_lock */

static void release_edge(GstVelkorOverlay *self) {
  g_mutex_lock(&edge_lock);
  for (GSList *l = edge_claims; l != NULL; l = l->next) {
    EdgeClaim *claim = l->data;

    if (claim->owner == self) {
      edge_claims = g_slist_delete_link(edge_claims, l);
      g_free(claim->name);
      g_free(claim);
      break;
    }
  }
  g_mutex_unlock(&edge_lock);
}

static gboolean same_band(const GstVelkorOverlayProp *a, const GstVelkorOverlayProp *b) {
  return strcmp(a->text, b->text) == 0 && a->text_size == b->text_size &&
         a->text_color == b->text_color && a->bg_color == b->bg_color &&
         a->frame_width == b->frame_width && a->frame_height == b->frame_height;
}

/* Takes the edge of channel at the band's position for self's band, in place
 * of the one it held; NULL, or the name of the element whose other band is
 * there. */
static gchar *claim_edge(GstVelkorOverlay *self, gint channel, const GstVelkorOverlayProp *band) {
  gchar *name = gst_object_get_path_string(GST_OBJECT(self));
  EdgeClaim *own = NULL;
  gchar *holder = NULL;

  g_mutex_lock(&edge_lock);
  for (GSList *l = edge_claims; l != NULL && holder == NULL; l = l->next) {
    EdgeClaim *claim = l->data;

    if (claim->owner == self)
      own = claim;
    else if (claim->band.position == band->position &&
             (claim->channel == channel || claim->channel == 0 || channel == 0) &&
             !(claim->channel == channel && same_band(&claim->band, band)))
      holder = g_strdup(claim->name);
  }
  if (holder == NULL) {
    if (own == NULL) {
      own = g_new0(EdgeClaim, 1);
      own->owner = self;
      edge_claims = g_slist_prepend(edge_claims, own);
    }
    own->channel = channel;
    own->band = *band;
    g_free(own->name);
    own->name = name;
    name = NULL;
  }
  g_mutex_unlock(&edge_lock);
  g_free(name);
  return holder;
}

/* The overlay image file header (78 bytes, little-endian fields): the
 * library's loader ignores a file it cannot use without a word, so the
 * element looks at the file first and names what is wrong with it. */
#define IMAGE_HEADER_SIZE 78
#define IMAGE_KIND_PALETTE 0

/* An error about the image file, in the domain and code it is posted with. */
static GError *image_error(GQuark domain, gint code, const gchar *format, ...) G_GNUC_PRINTF(3, 4);
static GError *image_error(GQuark domain, gint code, const gchar *format, ...) {
  va_list args;
  GError *error;

  va_start(args, format);
  error = g_error_new_valist(domain, code, format, args);
  va_end(args);
  return error;
}

/* NULL when path is an overlay image file the library can show in a frame
 * of frame_width x frame_height (0: not known yet), else why not.  The file
 * is opened without blocking and refused unless it is a regular file, so
 * that a FIFO or a device never reaches the library's blocking open. */
static GError *check_image(const gchar *path, gint frame_width, gint frame_height) {
  guint8 header[IMAGE_HEADER_SIZE];
  struct stat st;
  ssize_t got;
  guint width, height;
  guint64 needed;
  gint fd, err;

  fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    err = errno;
    if (err == ENOENT)
      return image_error(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_NOT_FOUND,
                         "Overlay image file '%s' not found: %s.", path, g_strerror(err));
    return image_error(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_OPEN_READ,
                       "Could not open overlay image file '%s' for reading: %s.", path,
                       g_strerror(err));
  }
  if (fstat(fd, &st) != 0) {
    err = errno;
    close(fd);
    return image_error(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_OPEN_READ,
                       "Could not examine overlay image file '%s': %s.", path, g_strerror(err));
  }
  if (!S_ISREG(st.st_mode)) {
    const gboolean dir = S_ISDIR(st.st_mode);
    close(fd);
    return image_error(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_OPEN_READ,
                       dir ? "Overlay image '%s' is a directory, not a file."
                           : "Overlay image '%s' is not a regular file (a FIFO, socket or "
                             "device); give an overlay image file.",
                       path);
  }
  got = read(fd, header, sizeof header);
  err = errno;
  close(fd);
  if (got < 0)
    return image_error(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_READ,
                       "Could not read overlay image file '%s': %s.", path, g_strerror(err));
  if (st.st_size == 0)
    return image_error(GST_STREAM_ERROR, GST_STREAM_ERROR_WRONG_TYPE,
                       "Overlay image file '%s' is empty.", path);
  if (got < IMAGE_HEADER_SIZE || !ovl_valid_header(header))
    return image_error(GST_STREAM_ERROR, GST_STREAM_ERROR_WRONG_TYPE,
                       "'%s' is not an overlay image file: it does not begin with a %d-byte "
                       "\"og\" header of 16 bits per pixel.",
                       path, IMAGE_HEADER_SIZE);
  if (header[4] == IMAGE_KIND_PALETTE)
    return image_error(GST_STREAM_ERROR, GST_STREAM_ERROR_FORMAT,
                       "Overlay image file '%s' holds a palette image, which the camera cannot "
                       "show; give a colour image.",
                       path);
  width = header[6] | (guint)header[7] << 8;
  height = header[8] | (guint)header[9] << 8;
  needed = IMAGE_HEADER_SIZE + (guint64)width * height * 2;
  if (width == 0 || height == 0)
    return image_error(GST_STREAM_ERROR, GST_STREAM_ERROR_FORMAT,
                       "Overlay image file '%s' has no pixels (%ux%u).", path, width, height);
  if ((guint64)st.st_size < needed)
    return image_error(
        GST_STREAM_ERROR, GST_STREAM_ERROR_FORMAT,
        "Overlay image file '%s' is truncated: its %ux%u pixels take %" G_GUINT64_FORMAT
        " bytes with the header, the file has %" G_GUINT64_FORMAT ".",
        path, width, height, needed, (guint64)st.st_size);
  if (frame_width > 0 && (width > (guint)frame_width || height > (guint)frame_height))
    return image_error(GST_STREAM_ERROR, GST_STREAM_ERROR_FORMAT,
                       "Overlay image '%s' of %ux%u is too large for the %dx%d frame.", path, width,
                       height, frame_width, frame_height);
  return NULL;
}

/* Posts the image error on the bus as an ERROR or a WARNING; takes it. */
static void post_image_error(GstVelkorOverlay *self, GstMessageType type, GError *error) {
  gst_element_message_full(GST_ELEMENT(self), type, error->domain, error->code,
                           g_strdup(error->message), NULL, __FILE__, GST_FUNCTION, __LINE__);
  g_error_free(error);
}

/* Copies the text into the record, cut at a character boundary where it is
 * longer than the record takes, and says so. */
static void take_text(GstVelkorOverlay *self, const gchar *text) {
  const gsize max = sizeof self->prop.text - 1, len = strlen(text);
  gsize keep = len;

  if (len > max) {
    keep = max;
    /* Not inside a UTF-8 sequence: drop the character that would be cut. */
    while (keep > 0 && ((guchar)text[keep] & 0xC0) == 0x80) keep--;
  }
  if (len > max && g_strcmp0(text, self->cut_text) != 0) {
    g_free(self->cut_text);
    self->cut_text = g_strdup(text);
    GST_ELEMENT_WARNING(
        self, RESOURCE, SETTINGS,
        ("The text has %" G_GSIZE_FORMAT " bytes and the band takes %" G_GSIZE_FORMAT
         ": only its first %" G_GSIZE_FORMAT " bytes are shown.",
         len, max, keep),
        (NULL));
  }
  /* Another text, or the same on another frame (see set_caps), is measured
   * and said to be too wide anew. */
  if (strncmp(self->prop.text, text, keep) != 0 || self->prop.text[keep] != '\0')
    self->too_wide = FALSE;
  memcpy(self->prop.text, text, keep);
  self->prop.text[keep] = '\0';
}

/* Renders what changed since the last call into the driver's memory.  A new
 * image that cannot be shown is an ERROR when fatal, else a WARNING that
 * keeps the image in force; FALSE after an ERROR. */
static gboolean render(GstVelkorOverlay *self, gboolean fatal) {
  gboolean text_changed, image_changed, too_wide;
  gchar *image, *text;
  GstVelkorColor text_color, background;
  gint image_x, image_y;

  GST_OBJECT_LOCK(self);
  text_changed = self->text_changed;
  image_changed = self->image_changed;
  self->text_changed = self->image_changed = FALSE;
  text = g_strdup(self->text ? self->text : "");
  image = g_strdup(self->image);
  self->prop.text_size = (guint8)self->text_size;
  text_color = self->text_color;
  background = self->background;
  self->prop.position = (guint32)self->position;
  image_x = self->image_x;
  image_y = self->image_y;
  GST_OBJECT_UNLOCK(self);

  self->prop.text_color = color_code(text_color);
  self->prop.bg_color = color_code(background);
  self->prop.frame_width = self->width;
  self->prop.frame_height = self->height;

  if (image_changed && gst_velkor_lib_overlay_enabled(image)) {
    GError *error = check_image(image, self->width, self->height);
    if (error != NULL && fatal) {
      /* Nothing was rendered: another try of the caps meets the same file. */
      GST_OBJECT_LOCK(self);
      self->image_changed = TRUE;
      self->text_changed |= text_changed;
      GST_OBJECT_UNLOCK(self);
      post_image_error(self, GST_MESSAGE_ERROR, error);
      g_free(image);
      g_free(text);
      return FALSE;
    }
    if (error != NULL) {
      post_image_error(self, GST_MESSAGE_WARNING, error);
      /* The image in force stays, and the property says so. */
      GST_OBJECT_LOCK(self);
      if (g_strcmp0(self->image, image) == 0) {
        g_free(self->image);
        self->image = g_strdup(self->image_file);
      }
      GST_OBJECT_UNLOCK(self);
      image_changed = FALSE;
    }
  }
  if (image_changed || text_changed) {
    self->prop.image_x = image_x;
    self->prop.image_y = image_y;
  }

  if (text_changed) {
    take_text(self, text);
    if (gst_velkor_lib_overlay_enabled(self->prop.text)) {
      gchar *holder = claim_edge(self, self->run_channel, &self->prop);

      if (holder != NULL) {
        GST_ELEMENT_ERROR(
            self, RESOURCE, BUSY,
            ("The %s edge of channel %d already holds the text band of %s: the camera driver "
             "would lay the two bands over each other. Put this band at the other edge.",
             self->prop.position == GST_VELKOR_OVERLAY_POSITION_TOP ? "top" : "bottom",
             self->run_channel, holder),
            ("band \"%s\" refused", self->prop.text));
        /* Nothing was rendered: another try of the caps meets the same band. */
        GST_OBJECT_LOCK(self);
        self->text_changed = TRUE;
        self->image_changed |= image_changed;
        GST_OBJECT_UNLOCK(self);
        g_free(holder);
        g_free(image);
        g_free(text);
        return FALSE;
      }
      self->prop.overlay_type = GST_VELKOR_OVERLAY_TYPE_TEXT;
      gst_velkor_lib_render_overlay(&self->prop, self->slots);
      GST_DEBUG_OBJECT(self, "text band '%s', %d pixels wide", self->prop.text,
                       (gint32)self->prop.text_result);
      /* The text library draws from the left and stops at the frame's edge. */
      too_wide = (gint32)self->prop.text_result >= self->width;
      if (too_wide && !self->too_wide)
        GST_ELEMENT_WARNING(self, RESOURCE, SETTINGS,
                            ("The text '%s' is wider than the %d-pixel band: only the part up "
                             "to the right edge of the frame is shown.",
                             self->prop.text, self->width),
                            (NULL));
      self->too_wide = too_wide;
    } else {
      remove_slots(self, GST_VELKOR_OVERLAY_SLOT_TEXT, GST_VELKOR_OVERLAY_SLOT_TEXT_ALPHA);
      release_edge(self);
    }
  }
  if (image_changed) {
    /* Another file may need another size of overlay memory. */
    remove_slots(self, GST_VELKOR_OVERLAY_SLOT_IMAGE, GST_VELKOR_OVERLAY_SLOT_IMAGE_ALPHA);
    g_free(self->image_file);
    self->image_file = image;
    image = NULL;
    self->prop.image_file = self->image_file;
  }
  if ((image_changed || self->prop.image_moved) &&
      gst_velkor_lib_overlay_enabled(self->image_file)) {
    self->prop.overlay_type = GST_VELKOR_OVERLAY_TYPE_IMAGE;
    gst_velkor_lib_render_overlay(&self->prop, self->slots);
    GST_DEBUG_OBJECT(self, "image %s, %ux%u at %d,%d", self->image_file, self->prop.image_width,
                     self->prop.image_height, self->prop.image_x, self->prop.image_y);
  }
  g_free(image);
  g_free(text);
  return TRUE;
}

/* Fits the overlays to a capture of width x height and renders what
 * changed; with fatal, an image that does not fit is an ERROR.  FALSE after
 * an ERROR. */
static gboolean fit(GstVelkorOverlay *self, gint width, gint height, gboolean fatal) {
  const gboolean resized = width != self->width || height != self->height;

  if (resized) {
    /* Overlays fitted to another frame size are made anew. */
    remove_slots(self, 0, GST_VELKOR_OVERLAY_SLOTS - 1);
    self->width = width;
    self->height = height;
    self->too_wide = FALSE;
    GST_OBJECT_LOCK(self);
    self->text_changed = self->image_changed = TRUE;
    GST_OBJECT_UNLOCK(self);
  }
  return render(self, fatal || resized);
}

/* The stream size of the channel's node in the driver; FALSE when it gives
 * none. */
static gboolean stream_size(gint channel, gint *width, gint *height) {
  GstCaps *caps = gst_velkor_lib_get_default_caps("video/x-raw-yuv", channel);
  const GstStructure *s =
      caps != NULL && !gst_caps_is_empty(caps) ? gst_caps_get_structure(caps, 0) : NULL;
  gboolean known = s != NULL && gst_structure_get_int(s, "width", width) &&
                   gst_structure_get_int(s, "height", height) && *width > 0 && *height > 0;

  if (caps != NULL) gst_caps_unref(caps);
  return known;
}

/* The driver lays the overlays on what it captures, in capture pixels, and
 * an element such as videoscale between the source and this one gives caps
 * of another size.  Each buffer's capture meta says the size; before the
 * first, the stream configuration does, which the source set to its capture
 * size before its caps came out.  The source may capture on the node of all
 * channels and this element draw on channel 1, or the other way round (the
 * camera has one capture channel): caps of that node's size are the
 * capture's.  The caps' size stands in when the driver gives none. */
static void capture_size(GstVelkorOverlay *self, const GstVideoInfo *info, gint *width,
                         gint *height) {
  const gint caps_w = GST_VIDEO_INFO_WIDTH(info), caps_h = GST_VIDEO_INFO_HEIGHT(info);
  gint other_w, other_h;

  if (!stream_size(self->run_channel, width, height)) {
    *width = caps_w;
    *height = caps_h;
  } else if ((*width != caps_w || *height != caps_h) &&
             stream_size(self->run_channel == 0 ? 1 : 0, &other_w, &other_h) && other_w == caps_w &&
             other_h == caps_h) {
    *width = caps_w;
    *height = caps_h;
  }
}

static gboolean gst_velkor_overlay_set_caps(GstBaseTransform *trans, GstCaps *incaps,
                                            GstCaps *outcaps) {
  GstVelkorOverlay *self = GST_VELKOR_OVERLAY(trans);
  GstVideoInfo info;
  gint width, height;

  if (!gst_video_info_from_caps(&info, incaps)) return FALSE;
  capture_size(self, &info, &width, &height);
  /* An image that does not fit the first or a new frame size stops the
   * stream; one set while playing that comes up with other caps of the same
   * size is a WARNING, as it would be with the next buffer. */
  self->negotiated = fit(self, width, height, !self->negotiated);
  self->failed = !self->negotiated;
  return self->negotiated;
}

/* Controlled properties take their values for the buffer's stream time. */
static void gst_velkor_overlay_before_transform(GstBaseTransform *trans, GstBuffer *buf) {
  GstClockTime stream_time =
      gst_segment_to_stream_time(&trans->segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buf));

  if (GST_CLOCK_TIME_IS_VALID(stream_time)) gst_object_sync_values(GST_OBJECT(trans), stream_time);
}

static GstFlowReturn gst_velkor_overlay_transform_ip(GstBaseTransform *trans, GstBuffer *buf) {
  GstVelkorOverlay *self = GST_VELKOR_OVERLAY(trans);
  GstVelkorCaptureInfo capture;
  gboolean changed;

  if (self->failed) return GST_FLOW_ERROR;
  if (!self->negotiated) return GST_FLOW_NOT_NEGOTIATED;
  if (!gst_velkor_capture_meta_check(GST_ELEMENT(self), buf, "overlays", &self->not_captured,
                                     &capture)) {
    self->failed = TRUE;
    return GST_FLOW_ERROR;
  }
  /* The frame was captured before the overlays followed its size: the next
   * one shows them fitted. */
  if (capture.width != self->width || capture.height != self->height) {
    GST_INFO_OBJECT(self, "captured at %dx%d, fitted to %dx%d: fitting anew", capture.width,
                    capture.height, self->width, self->height);
    if (!fit(self, capture.width, capture.height, TRUE)) {
      self->failed = TRUE;
      return GST_FLOW_ERROR;
    }
  }
  GST_OBJECT_LOCK(self);
  changed = self->text_changed || self->image_changed;
  GST_OBJECT_UNLOCK(self);
  if (changed && self->width > 0 && !render(self, FALSE)) {
    self->failed = TRUE;
    return GST_FLOW_ERROR;
  }
  return GST_FLOW_OK;
}

static gboolean gst_velkor_overlay_start(GstBaseTransform *trans) {
  GstVelkorOverlay *self = GST_VELKOR_OVERLAY(trans);
  gint channel, fd;
  gchar *image;
  GError *error = NULL;

  GST_OBJECT_LOCK(self);
  channel = self->channel;
  image = g_strdup(self->image);
  self->text_changed = self->image_changed = TRUE;
  GST_OBJECT_UNLOCK(self);

  /* The frame size comes with the caps; the file itself is checked now. */
  if (gst_velkor_lib_overlay_enabled(image)) error = check_image(image, 0, 0);
  g_free(image);
  if (error != NULL) {
    post_image_error(self, GST_MESSAGE_ERROR, error);
    return FALSE;
  }
  fd = gst_velkor_channel_open(GST_ELEMENT(self), "video/x-raw-yuv", channel);
  if (fd < 0) return FALSE;
  self->run_channel = channel;
  memset(&self->prop, 0, sizeof self->prop);
  memset(self->slots, 0, sizeof self->slots);
  gst_velkor_lib_overlay_init(fd, &self->prop, NULL, NULL);
  self->width = self->height = 0;
  self->negotiated = FALSE;
  self->failed = FALSE;
  g_atomic_int_set(&self->not_captured, 0);
  g_clear_pointer(&self->cut_text, g_free);
  self->too_wide = FALSE;
  return TRUE;
}

static gboolean gst_velkor_overlay_stop(GstBaseTransform *trans) {
  GstVelkorOverlay *self = GST_VELKOR_OVERLAY(trans);

  if (self->prop.fd >= 0) {
    remove_slots(self, 0, GST_VELKOR_OVERLAY_SLOTS - 1);
    close(self->prop.fd);
    self->prop.fd = -1;
  }
  release_edge(self);
  self->prop.image_file = NULL;
  g_clear_pointer(&self->image_file, g_free);
  return TRUE;
}

/* Takes a new value and marks the overlay for rendering only when the value
 * differs: a control binding sets its properties on every buffer. */
#define TAKE(field, value, changed) \
  do {                              \
    if (self->field != (value)) {   \
      self->field = (value);        \
      self->changed = TRUE;         \
    }                               \
  } while (0)

static void gst_velkor_overlay_set_property(GObject *object, guint prop_id, const GValue *value,
                                            GParamSpec *pspec) {
  GstVelkorOverlay *self = GST_VELKOR_OVERLAY(object);

  GST_OBJECT_LOCK(self);
  switch (prop_id) {
    case PROP_CHANNEL:
      self->channel = g_value_get_int(value);
      break;
    case PROP_TEXT:
      g_free(self->text);
      self->text = g_value_dup_string(value);
      self->text_changed = TRUE;
      break;
    case PROP_TEXT_SIZE:
      TAKE(text_size, g_value_get_uint(value), text_changed);
      break;
    case PROP_TEXT_COLOR:
      TAKE(text_color, (GstVelkorColor)g_value_get_enum(value), text_changed);
      break;
    case PROP_BACKGROUND:
      TAKE(background, (GstVelkorColor)g_value_get_enum(value), text_changed);
      break;
    case PROP_POSITION:
      TAKE(position, (GstVelkorOverlayPosition)g_value_get_enum(value), text_changed);
      break;
    case PROP_IMAGE:
      g_free(self->image);
      self->image = g_value_dup_string(value);
      self->image_changed = TRUE;
      break;
    case PROP_IMAGE_X:
      TAKE(image_x, g_value_get_int(value), image_changed);
      break;
    case PROP_IMAGE_Y:
      TAKE(image_y, g_value_get_int(value), image_changed);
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

static void gst_velkor_overlay_finalize(GObject *object) {
  GstVelkorOverlay *self = GST_VELKOR_OVERLAY(object);

  g_free(self->text);
  g_free(self->image);
  g_free(self->image_file);
  g_free(self->cut_text);
  release_edge(self);
  G_OBJECT_CLASS(gst_velkor_overlay_parent_class)->finalize(object);
}

static void gst_velkor_overlay_class_init(GstVelkorOverlayClass *klass) {
  GObjectClass *gobject_class = G_OBJECT_CLASS(klass);
  GstElementClass *element_class = GST_ELEMENT_CLASS(klass);
  GstBaseTransformClass *trans_class = GST_BASE_TRANSFORM_CLASS(klass);
  const GParamFlags playing =
      G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING;
  /* Numbers and enums follow a control binding; strings cannot. */
  const GParamFlags controllable = playing | GST_PARAM_CONTROLLABLE;

  gobject_class->set_property = gst_velkor_overlay_set_property;
  gobject_class->get_property = gst_velkor_overlay_get_property;
  gobject_class->finalize = gst_velkor_overlay_finalize;

  g_object_class_install_property(gobject_class, PROP_CHANNEL, gst_velkor_channel_param_spec());
  g_object_class_install_property(
      gobject_class, PROP_TEXT,
      g_param_spec_string("text", "Text",
                          "Text of the band, at most 511 bytes, or empty for no band.",
                          DEFAULT_TEXT, playing));
  g_object_class_install_property(
      gobject_class, PROP_TEXT_SIZE,
      g_param_spec_uint(
          "text-size", "Text size",
          "Height of the band, (text-size + 2) * 8 rows: 0 gives 16 rows, 7 gives 72.", 0, 7,
          DEFAULT_TEXT_SIZE, controllable));
  g_object_class_install_property(
      gobject_class, PROP_TEXT_COLOR,
      g_param_spec_enum("text-color", "Text colour", "Colour of the text.", GST_TYPE_VELKOR_COLOR,
                        DEFAULT_TEXT_COLOR, controllable));
  g_object_class_install_property(
      gobject_class, PROP_BACKGROUND,
      g_param_spec_enum("background", "Background", "Colour of the band behind the text.",
                        GST_TYPE_VELKOR_COLOR, DEFAULT_BACKGROUND, controllable));
  g_object_class_install_property(
      gobject_class, PROP_POSITION,
      g_param_spec_enum("position", "Position", "Edge of the frame that the band lies at.",
                        GST_TYPE_VELKOR_OVERLAY_POSITION, DEFAULT_POSITION, controllable));
  g_object_class_install_property(
      gobject_class, PROP_IMAGE,
      g_param_spec_string("image", "Image", "Overlay image file, or empty for no image.",
                          DEFAULT_IMAGE, playing));
  g_object_class_install_property(
      gobject_class, PROP_IMAGE_X,
      g_param_spec_int("image-x", "Image left",
                       "Left column of the image in pixels, rounded down to a multiple of 4.", 0,
                       8191, DEFAULT_IMAGE_X, controllable));
  g_object_class_install_property(
      gobject_class, PROP_IMAGE_Y,
      g_param_spec_int("image-y", "Image top",
                       "Top row of the image in pixels, rounded down to a multiple of 4.", 0, 8191,
                       DEFAULT_IMAGE_Y, controllable));

  gst_element_class_add_static_pad_template(element_class, &sink_template);
  gst_element_class_add_static_pad_template(element_class, &src_template);
  gst_element_class_set_static_metadata(
      element_class, "Velkor camera overlay", "Filter/Effect/Video",
      "Shows a text band and an image overlay in the camera's frames", "velkor developers");
  gst_element_class_add_static_metadata(element_class, GST_ELEMENT_METADATA_DOC_URI,
                                        GST_VELKOR_DOC_URI("elements-source-overlay.md"));

  trans_class->set_caps = gst_velkor_overlay_set_caps;
  trans_class->before_transform = gst_velkor_overlay_before_transform;
  trans_class->transform_ip = gst_velkor_overlay_transform_ip;
  trans_class->start = gst_velkor_overlay_start;
  trans_class->stop = gst_velkor_overlay_stop;
  trans_class->passthrough_on_same_caps = FALSE;
  trans_class->transform_ip_on_passthrough = TRUE;

  gst_type_mark_as_plugin_api(GST_TYPE_VELKOR_COLOR, 0);
  gst_type_mark_as_plugin_api(GST_TYPE_VELKOR_OVERLAY_POSITION, 0);
  GST_DEBUG_CATEGORY_INIT(gst_velkor_overlay_debug, "velkoroverlay", 0, "velkor camera overlay");
}

static void gst_velkor_overlay_init(GstVelkorOverlay *self) {
  self->channel = GST_VELKOR_CHANNEL_DEFAULT;
  self->text_size = DEFAULT_TEXT_SIZE;
  self->text_color = DEFAULT_TEXT_COLOR;
  self->background = DEFAULT_BACKGROUND;
  self->position = DEFAULT_POSITION;
  self->image_x = DEFAULT_IMAGE_X;
  self->image_y = DEFAULT_IMAGE_Y;
  self->prop.fd = -1;
  gst_base_transform_set_passthrough(GST_BASE_TRANSFORM(self), TRUE);
}
