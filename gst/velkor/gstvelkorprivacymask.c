/* SPDX-License-Identifier: LGPL-2.1-or-later */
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
 * "X1,Y1,X2,Y2,COLOUR", the top-left and bottom-right corners as whole
 * decimal numbers and one of the colours "white", "black", "red", "grey" or
 * "blurred" (in any letter case; read back in lower case).  X1 must be less
 * than X2 and Y1 less than Y2.  The corners lie from 0 to 16380 (the driver
 * keeps 14 bits and draws the bottom-right corner 3 pixels further out) and
 * inside the frame they count in: with the camera's driver type 1 that is
 * the channel's maximum resolution, and the library converts the corners to
 * the capture size; with other driver types it is the capture size of the
 * caps.  A bottom-right corner on the frame's edge (X2 = width) is inside.
 *
 * The element fails closed: no frame may leave it without every mask that
 * was asked for.
 *
 * - A value with any entry that does not parse (not a string, not five
 *   fields, a number that is not a whole number in range, corners out of
 *   order or outside the frame, an unknown colour) is refused as a whole.
 *   Before the element starts, the refusal makes the start fail with a
 *   RESOURCE/SETTINGS error that names the entry and the reason; while it
 *   runs, the masks in force stay and a RESOURCE/SETTINGS warning naming the
 *   entry is posted.  Reading the property back gives the masks in force.
 * - The masks go into the driver when the element starts, before the
 *   source upstream captures its first frame.  With driver type 1 each is
 *   drawn again, in place, when the caps bring a new capture size (the
 *   library converts the corners to the size of the moment).  velkorsrc
 *   captures at a new size only after its allocation query has come
 *   through, which follows the caps; put the element right behind the
 *   source, or behind queues only, so that no element between answers that
 *   query before the caps reach this one.
 * - Every request to the driver is checked, through the library's checked
 *   calls (gst_velkor_lib_set_default_palette_checked(),
 *   gst_velkor_imagemask_create_checked(),
 *   gst_velkor_imagemask_draw_global_privacymask_checked()).  At the start,
 *   any refusal fails the start before the source captures a frame, with an
 *   error that names the request and the system's error text: a refused
 *   palette entry (RESOURCE/SETTINGS, naming the entries: a mask of that
 *   colour could be transparent), no mask number (the add request refused or
 *   none left: RESOURCE/NO_SPACE_LEFT), a device that does not open
 *   (RESOURCE/OPEN_READ_WRITE), a refused stream configuration request or
 *   driver type request (without them the corners cannot be converted to the
 *   capture size, and a mask is never drawn with unconverted corners) or a
 *   refused draw (RESOURCE/FAILED).
 * - A new value while running is make-before-break: the new masks are drawn
 *   first and the old ones removed after them, so each frame that the driver
 *   captures shows the whole old set or the whole new one.  When the driver
 *   refuses one of the new masks (too few mask numbers for both sets, or any
 *   refused request), one mask of the element is redrawn as a black cover
 *   over the whole frame, the other old masks go, the new ones are drawn,
 *   and the cover becomes the last new mask; frames captured meanwhile are
 *   black.  If the cover cannot be drawn, the old masks stay; if the new set
 *   does not fit even with the cover, the cover stays.  Either way the
 *   element then posts an error as at the start and every further buffer
 *   fails with %GST_FLOW_ERROR.
 * - When the caps bring a new capture size and the driver refuses a mask's
 *   redraw twice, the element posts the error and refuses every buffer of
 *   the new size (%GST_FLOW_ERROR): the masks still stand where the old size
 *   had them.
 *
 * On channel 0, the node of all channels, the corners are converted to the
 * size that node captures, so that the same value lands where it lands on
 * channel 1.  The element loads the default mask palette when it starts and
 * removes its masks from the driver when it stops.
 *
 * The driver covers the masks only in the frames it captures, so the element
 * refuses every other frame: a buffer without the GstVelkorCaptureMeta that
 * velkorsrc attaches (a custom meta with the int fields "channel", "width"
 * and "height", the capture channel and size) stops the stream with a
 * STREAM/WRONG_TYPE error before it passes, as behind videotestsrc.  queue,
 * tee, videoconvert and videoscale carry the meta; another camera source
 * must attach it to each frame it captures.
 *
 * ## Example launch line
 * |[
 * LD_PRELOAD=libvelkor-camsim.so gst-launch-1.0 velkorsrc num-buffers=50 ! \
 *     velkorprivacymask masks='<"160,600,560,880,black", "1150,560,1750,960,blurred">' ! \
 *     videoconvert ! autovideosink
 * ]|
 */
#include <string.h>
#include <unistd.h>

#include <gst/base/gstbasetransform.h>
#include <gst/velkorlib/gstvelkorlib.h>

#include "gstvelkorcapturemeta.h"
#include "gstvelkorchannel.h"
#include "gstvelkorelements.h"
#include "gstvelkormasklease.h"

GST_DEBUG_CATEGORY_STATIC(gst_velkor_privacy_mask_debug);
#define GST_CAT_DEFAULT gst_velkor_privacy_mask_debug

#define GST_TYPE_VELKOR_PRIVACY_MASK (gst_velkor_privacy_mask_get_type())
G_DECLARE_FINAL_TYPE(GstVelkorPrivacyMask, gst_velkor_privacy_mask, GST, VELKOR_PRIVACY_MASK,
                     GstBaseTransform)

/* Corners have 14 bits in the driver, and the library draws the bottom-right
 * one 3 pixels further right and down. */
#define MAX_COORD (16383 - 3)
#define COVER_COLOR "black"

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

  /* Under the object lock; written with draw_lock held as well. */
  gint channel;
  GArray *specs;  /* of MaskSpec: the masks in force */
  gchar *refused; /* before the start: why the last value was refused */

  /* Under draw_lock, which orders every change of the driver's masks. */
  GMutex draw_lock;
  GPtrArray *masks; /* of GstVelkorImageMask, each holding a driver mask */
  gboolean started;
  gint draw_channel;     /* the channel of the start */
  gint frame_w, frame_h; /* the frame the corners count in; 0: not known */
  gint drawn_w, drawn_h; /* capture size of the caps the masks were drawn for */
  gint failed;           /* atomic: the driver did not take the masks */
  /* Atomic: frames are refused.  Set only once the error saying why is on
   * the bus, so that a refused frame's flow error upstream cannot come
   * first; the masks cover every frame that passes meanwhile. */
  gint refusing;
};

G_DEFINE_TYPE(GstVelkorPrivacyMask, gst_velkor_privacy_mask, GST_TYPE_BASE_TRANSFORM);
GST_ELEMENT_REGISTER_DEFINE(velkorprivacymask, "velkorprivacymask", GST_RANK_NONE,
                            GST_TYPE_VELKOR_PRIVACY_MASK);

static GstStaticPadTemplate sink_template =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS("video/x-raw"));
static GstStaticPadTemplate src_template =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS("video/x-raw"));

static const gchar *const field_names[] = {"X1", "Y1", "X2", "Y2", "COLOUR"};

/* A corner number: decimal digits only (no sign, no base prefix), checked
 * against the range before it is stored, so that nothing wraps. */
static gchar *parse_coord(const gchar *field, guint index, gint *out) {
  guint64 v;

  if (*field == '\0') return g_strdup_printf("%s is empty", field_names[index]);
  if (field[0] == '-' && field[1] != '\0' && strspn(field + 1, "0123456789") == strlen(field + 1))
    return g_strdup_printf("%s %s is negative", field_names[index], field);
  if (strspn(field, "0123456789") != strlen(field))
    return g_strdup_printf("%s \"%s\" is not a whole number", field_names[index], field);
  if (!g_ascii_string_to_unsigned(field, 10, 0, MAX_COORD, &v, NULL))
    return g_strdup_printf("%s %s is out of range (0 to %d)", field_names[index], field, MAX_COORD);
  *out = (gint)v;
  return NULL;
}

/* Parses "X1,Y1,X2,Y2,COLOUR"; NULL, or why the entry is refused. */
static gchar *parse_mask(const gchar *text, MaskSpec *spec) {
  gchar **fields = g_strsplit(text, ",", -1);
  guint n = g_strv_length(fields);
  gint *coords[] = {&spec->x1, &spec->y1, &spec->x2, &spec->y2};
  gchar *why = NULL;
  guint32 cfg = 0;

  memset(spec, 0, sizeof *spec);
  if (n != G_N_ELEMENTS(field_names)) {
    why = g_strdup_printf("%u fields instead of 5 (X1,Y1,X2,Y2,COLOUR)", n);
    goto out;
  }
  for (guint i = 0; i < n; i++) g_strstrip(fields[i]);
  for (guint i = 0; i < G_N_ELEMENTS(coords) && why == NULL; i++)
    why = parse_coord(fields[i], i, coords[i]);
  if (why != NULL) goto out;
  if (spec->x2 <= spec->x1 || spec->y2 <= spec->y1) {
    why = g_strdup("corners out of order (X1 must be less than X2 and Y1 less than Y2)");
    goto out;
  }
  {
    gchar *color = g_ascii_strdown(fields[4], -1);

    if (strlen(color) >= sizeof spec->color || !get_color_id(color, &cfg))
      why =
          g_strdup_printf("unknown colour \"%s\" (white, black, red, grey or blurred)", fields[4]);
    else
      g_strlcpy(spec->color, color, sizeof spec->color);
    g_free(color);
  }
out:
  g_strfreev(fields);
  return why;
}

static gchar *describe_spec(const MaskSpec *spec) {
  return g_strdup_printf("%d,%d,%d,%d,%s", spec->x1, spec->y1, spec->x2, spec->y2, spec->color);
}

/* NULL when every mask lies inside the frame of frame_w x frame_h (0: not
 * known yet), else which one does not and why. */
static gchar *check_frame(const GArray *specs, gint frame_w, gint frame_h) {
  if (frame_w <= 0 || frame_h <= 0) return NULL;
  for (guint i = 0; i < specs->len; i++) {
    const MaskSpec *spec = &g_array_index(specs, MaskSpec, i);

    if (spec->x2 > frame_w || spec->y2 > frame_h) {
      gchar *text = describe_spec(spec);
      gchar *why = g_strdup_printf("mask %u \"%s\": %s %d lies outside the %dx%d frame", i, text,
                                   spec->x2 > frame_w ? "X2" : "Y2",
                                   spec->x2 > frame_w ? spec->x2 : spec->y2, frame_w, frame_h);
      g_free(text);
      return why;
    }
  }
  return NULL;
}

/* TRUE when every entry of the value is one character: a string where an
 * array of strings was wanted, taken character by character (as PyGObject
 * takes a Python str).  No mask is one character long. */
static gboolean is_split_string(const GValue *value) {
  const guint n = gst_value_array_get_size(value);

  for (guint i = 0; i < n; i++) {
    const GValue *item = gst_value_array_get_value(value, i);
    const gchar *entry = G_VALUE_HOLDS_STRING(item) ? g_value_get_string(item) : NULL;

    if (entry == NULL || strlen(entry) != 1) return FALSE;
  }
  return n > 1;
}

/* The masks of a property value, or NULL with *why naming the first entry
 * that does not parse: one bad entry refuses the whole value. */
static GArray *parse_value(const GValue *value, gint frame_w, gint frame_h, gchar **why) {
  GArray *specs = g_array_new(FALSE, FALSE, sizeof(MaskSpec));

  *why = NULL;
  for (guint i = 0; i < gst_value_array_get_size(value) && *why == NULL; i++) {
    const GValue *item = gst_value_array_get_value(value, i);
    const gchar *entry = G_VALUE_HOLDS_STRING(item) ? g_value_get_string(item) : NULL;
    gchar *reason, *text;
    MaskSpec spec;

    /* GObject lets only strings into the array; NULL is one of them. */
    if (entry == NULL) {
      *why = g_strdup_printf("mask %u is not a string", i);
      break;
    }
    reason = parse_mask(entry, &spec);
    if (reason != NULL) {
      text = g_strescape(entry, NULL);
      *why = g_strdup_printf(
          "mask %u \"%s\": %s%s", i, text, reason,
          is_split_string(value)
              ? "; the value is a string taken as an array of its characters: give an array of "
                "strings, one a mask (in Python a list or Gst.ValueArray, not a str)"
              : "");
      g_free(text);
      g_free(reason);
      break;
    }
    g_array_append_val(specs, spec);
  }
  if (*why == NULL) *why = check_frame(specs, frame_w, frame_h);
  if (*why != NULL) {
    g_array_unref(specs);
    return NULL;
  }
  return specs;
}

/* A step of the driver that refused, and the system's error number. */
typedef struct {
  GstVelkorMaskRefusal refusal;
  gint error;
} Refusal;

/* Draws the corners and colour into a mask object that holds a driver mask;
 * the library converts the corners to the capture size of this moment, or
 * sends nothing when it cannot. */
static gboolean draw_into(GstVelkorImageMask *mask, gint x1, gint y1, gint x2, gint y2,
                          const gchar *color, gint channel, Refusal *refusal) {
  gst_velkor_imagemask_set_color(mask, color);
  gst_velkor_imagemask_add_coordinate(mask, x1, y1);
  gst_velkor_imagemask_add_coordinate(mask, x2, y2);
  refusal->refusal =
      gst_velkor_imagemask_draw_global_privacymask_checked(mask, channel, &refusal->error);
  return refusal->refusal == GST_VELKOR_MASK_DONE;
}

/* A new driver mask drawn as spec, or NULL with the refusal.  Global masks
 * cover every channel; the corners are converted to the capture size of the
 * element's channel, on channel 0 that of the node of all channels. */
static GstVelkorImageMask *new_mask(const MaskSpec *spec, gint channel, Refusal *refusal) {
  GstVelkorImageMask *mask =
      gst_velkor_imagemask_create_checked(TRUE, spec->color, &refusal->refusal, &refusal->error);

  if (mask == NULL) return NULL;
  if (!draw_into(mask, spec->x1, spec->y1, spec->x2, spec->y2, spec->color, channel, refusal)) {
    gst_velkor_imagemask_free(mask);
    return NULL;
  }
  return mask;
}

/* Draws specs[from, to) as new driver masks appended to masks; the index of
 * the first one the driver did not take (with its refusal), or to. */
static guint add_masks(GPtrArray *masks, const GArray *specs, guint from, guint to, gint channel,
                       Refusal *refusal) {
  for (guint i = from; i < to; i++) {
    GstVelkorImageMask *mask = new_mask(&g_array_index(specs, MaskSpec, i), channel, refusal);

    if (mask == NULL) return i;
    g_ptr_array_add(masks, mask);
  }
  return to;
}

static const gchar *refusal_errno_text(const Refusal *refusal) {
  return refusal->error != 0 ? g_strerror(refusal->error) : "nothing to convert the corners by";
}

/* Why the driver does not hold mask index of specs: the request it refused
 * and the system's error text. */
static gchar *refusal_text(const GArray *specs, guint index, const Refusal *refusal) {
  gchar *text = describe_spec(&g_array_index(specs, MaskSpec, index));
  gchar *why = g_strdup_printf(
      refusal->refusal == GST_VELKOR_MASK_REFUSED_ADD ||
              refusal->refusal == GST_VELKOR_MASK_REFUSED_OPEN
          ? "The camera driver gave no privacy mask for mask %u \"%s\" of %u: %s failed: %s."
          : "The camera driver did not draw privacy mask %u \"%s\" of %u: %s failed: %s.",
      index, text, specs->len, gst_velkor_mask_refusal_name(refusal->refusal),
      refusal_errno_text(refusal));
  g_free(text);
  return why;
}

/* Posts the ERROR of a driver refusal: no mask number is NO_SPACE_LEFT, a
 * device that does not open OPEN_READ_WRITE, any other refusal FAILED. */
static void post_refusal(GstVelkorPrivacyMask *self, const Refusal *refusal, const gchar *why,
                         const gchar *debug) {
  switch (refusal->refusal) {
    case GST_VELKOR_MASK_REFUSED_ADD:
      GST_ELEMENT_ERROR(self, RESOURCE, NO_SPACE_LEFT, ("%s", why), ("%s", debug));
      break;
    case GST_VELKOR_MASK_REFUSED_OPEN:
      GST_ELEMENT_ERROR(self, RESOURCE, OPEN_READ_WRITE, ("%s", why), ("%s", debug));
      break;
    default:
      GST_ELEMENT_ERROR(self, RESOURCE, FAILED, ("%s", why), ("%s", debug));
      break;
  }
}

/* Puts specs into the driver in place of self->masks, make-before-break (see
 * the element's documentation).  NULL, or the error text (and the refusal)
 * when the driver did not take every mask; every frame stays covered all the
 * same: by the old set as long as nothing of it was removed, then by the
 * full-frame cover.  Called with draw_lock held. */
static gchar *replace_masks(GstVelkorPrivacyMask *self, const GArray *specs, gint channel,
                            Refusal *refusal) {
  GPtrArray *fresh = g_ptr_array_new_with_free_func((GDestroyNotify)gst_velkor_imagemask_free);
  GstVelkorImageMask *cover;
  gboolean cover_was_old;
  guint got = add_masks(fresh, specs, 0, specs->len, channel, refusal);
  gint cover_w = self->frame_w > 0 ? self->frame_w : MAX_COORD;
  gint cover_h = self->frame_h > 0 ? self->frame_h : MAX_COORD;
  Refusal again;

  if (got == specs->len) {
    /* Freeing a mask object removes its driver mask. */
    g_ptr_array_unref(self->masks);
    self->masks = fresh;
    return NULL;
  }

  /* With no old set to make room, a second try cannot get further. */
  if (self->masks->len == 0) {
    g_ptr_array_unref(fresh);
    return refusal_text(specs, got, refusal);
  }
  /* Too few numbers for both sets, or a refused draw: cover the frame with
   * one of ours before any old mask goes. */
  cover_was_old = fresh->len == 0;
  if (!cover_was_old)
    cover = g_ptr_array_steal_index(fresh, fresh->len - 1);
  else
    cover = g_ptr_array_steal_index(self->masks, self->masks->len - 1);
  if (!draw_into(cover, 0, 0, cover_w, cover_h, COVER_COLOR, channel, &again)) {
    /* A refused draw sends nothing or leaves the driver's mask as it was:
     * the old set still covers what it covered. */
    if (cover_was_old)
      g_ptr_array_add(self->masks, cover);
    else
      gst_velkor_imagemask_free(cover);
    g_ptr_array_unref(fresh);
    return refusal_text(specs, got, refusal);
  }
  GST_DEBUG_OBJECT(self, "driver refused mask %u of %u (%s): frame covered by mask %d", got,
                   specs->len, gst_velkor_mask_refusal_name(refusal->refusal), cover->mask_index);
  g_ptr_array_set_size(fresh, 0);
  g_ptr_array_set_size(self->masks, 0);

  /* The first mask the driver refused names the fault better than where
   * the second try stops. */
  if (add_masks(fresh, specs, 0, specs->len - 1, channel, &again) < specs->len - 1) {
    g_ptr_array_add(fresh, cover);
    g_ptr_array_unref(self->masks);
    self->masks = fresh;
    return refusal_text(specs, got, refusal);
  }
  {
    const MaskSpec *last = &g_array_index(specs, MaskSpec, specs->len - 1);

    /* Refused, the cover stays over the whole frame. */
    if (!draw_into(cover, last->x1, last->y1, last->x2, last->y2, last->color, channel, &again)) {
      g_ptr_array_add(fresh, cover);
      g_ptr_array_unref(self->masks);
      self->masks = fresh;
      *refusal = again;
      return refusal_text(specs, specs->len - 1, refusal);
    }
  }
  g_ptr_array_add(fresh, cover);
  g_ptr_array_unref(self->masks);
  self->masks = fresh;
  return NULL;
}

/* The caps bring the capture size.  With driver type 1 the library
 * converts the corners to the capture size of the moment of drawing, so the
 * masks are drawn again, each in place: the source captures nothing while
 * its new caps travel (see set_caps), and each modify request replaces one
 * mask at once.  With other drivers the corners count in capture pixels and
 * the caps give the frame to check them in.  Called with draw_lock held;
 * NULL, or why the masks do not fit the frame or were not drawn (then with
 * the driver's refusal). */
static gchar *follow_caps(GstVelkorPrivacyMask *self, const GstCaps *caps, Refusal *refusal) {
  GstStructure *s;
  gint width, height;
  gchar *why;

  refusal->refusal = GST_VELKOR_MASK_DONE;
  refusal->error = 0;
  if (!self->started || g_atomic_int_get(&self->failed) || !gst_caps_is_fixed(caps)) return NULL;
  s = gst_caps_get_structure(caps, 0);
  if (!gst_structure_get_int(s, "width", &width) || !gst_structure_get_int(s, "height", &height))
    return NULL;
  if (width == self->drawn_w && height == self->drawn_h) return NULL;
  if (gst_velkor_lib_get_driver_type() != 1) {
    why = check_frame(self->specs, width, height);
    if (why != NULL) return why;
    self->frame_w = width;
    self->frame_h = height;
  } else if (self->masks->len == self->specs->len) {
    /* One driver mask per entry, in order, as replace_masks leaves them. */
    GST_DEBUG_OBJECT(self, "drawing %u masks for %dx%d frames", self->specs->len, width, height);
    for (guint i = 0; i < self->specs->len; i++) {
      const MaskSpec *spec = &g_array_index(self->specs, MaskSpec, i);

      GstVelkorImageMask *mask = g_ptr_array_index(self->masks, i);

      /* Not redrawn, the mask would stand where the old size had it.  No
       * frame of the new size is captured before this returns, so a refusal
       * that does not last (an interrupted request) is asked once more;
       * then the frames of the new size are refused. */
      if (!draw_into(mask, spec->x1, spec->y1, spec->x2, spec->y2, spec->color, self->draw_channel,
                     refusal) &&
          !draw_into(mask, spec->x1, spec->y1, spec->x2, spec->y2, spec->color, self->draw_channel,
                     refusal))
        return refusal_text(self->specs, i, refusal);
    }
  }
  self->drawn_w = width;
  self->drawn_h = height;
  return NULL;
}

static gboolean handle_caps(GstVelkorPrivacyMask *self, const GstCaps *caps) {
  Refusal refusal;
  gchar *why;

  g_mutex_lock(&self->draw_lock);
  why = follow_caps(self, caps, &refusal);
  if (why != NULL) g_atomic_int_set(&self->failed, 1);
  g_mutex_unlock(&self->draw_lock);
  if (why == NULL) return TRUE;
  if (refusal.refusal != GST_VELKOR_MASK_DONE)
    post_refusal(self, &refusal, why, "masks drawn again for new caps; no further frame passes");
  else
    GST_ELEMENT_ERROR(self, RESOURCE, SETTINGS, ("Invalid privacy masks: %s.", why), (NULL));
  g_atomic_int_set(&self->refusing, 1);
  g_free(why);
  /* The caps themselves are taken: refused caps would hold back every
   * sticky event behind them, the end of the stream too, while refused
   * buffers stop the source, which then ends the stream. */
  return TRUE;
}

/* A source (a GstBaseSrc) waits for its allocation query, which follows
 * the caps through queues, before it captures at a new size: the redraw here
 * comes before the first frame of that size. */
static gboolean gst_velkor_privacy_mask_set_caps(GstBaseTransform *trans, GstCaps *incaps,
                                                 GstCaps *outcaps) {
  return handle_caps(GST_VELKOR_PRIVACY_MASK(trans), incaps);
}

static GstFlowReturn gst_velkor_privacy_mask_transform_ip(GstBaseTransform *trans, GstBuffer *buf) {
  GstVelkorPrivacyMask *self = GST_VELKOR_PRIVACY_MASK(trans);
  GstVelkorCaptureInfo capture;

  if (g_atomic_int_get(&self->refusing)) return GST_FLOW_ERROR;
  /* The driver covers only the frames it captures: any other frame would
   * leave with nothing covered. */
  if (!gst_velkor_capture_meta_check(GST_ELEMENT(self), buf, "privacy masks", &self->refusing,
                                     &capture))
    return GST_FLOW_ERROR;
  return GST_FLOW_OK;
}

static gboolean gst_velkor_privacy_mask_start(GstBaseTransform *trans) {
  GstVelkorPrivacyMask *self = GST_VELKOR_PRIVACY_MASK(trans);
  gint channel, fd, refused_error;
  guint32 refused;
  gchar *why = NULL;
  gboolean settings = TRUE;
  Refusal refusal;

  GST_OBJECT_LOCK(self);
  channel = self->channel;
  GST_OBJECT_UNLOCK(self);

  fd = gst_velkor_channel_open(GST_ELEMENT(self), "video/x-raw-rgb", channel);
  if (fd < 0) return FALSE;
  /* Without its palette the driver would fill masks with colours it does
   * not have, which may be transparent. */
  if (gst_velkor_lib_set_default_palette_checked(fd, &refused, &refused_error) != 0) {
    GString *entries = g_string_new(NULL);

    for (guint i = 0; i < 32; i++)
      if (refused & (1u << i)) g_string_append_printf(entries, "%s%u", entries->len ? ", " : "", i);
    GST_ELEMENT_ERROR(self, RESOURCE, SETTINGS,
                      ("The camera driver refused the privacy mask palette of channel %d: the "
                       "set palette entry request failed for entry %s: %s.",
                       channel, entries->str, g_strerror(refused_error)),
                      ("a mask of a refused colour may be transparent"));
    g_string_free(entries, TRUE);
    close(fd);
    return FALSE;
  }
  close(fd);

  g_mutex_lock(&self->draw_lock);
  g_atomic_int_set(&self->failed, 0);
  g_atomic_int_set(&self->refusing, 0);
  self->frame_w = self->frame_h = 0;
  self->drawn_w = self->drawn_h = 0;
  self->draw_channel = channel;
  if (gst_velkor_lib_get_driver_type() == 1)
    gst_velkor_lib_get_current_max_resolution(&self->frame_w, &self->frame_h, channel);
  if (self->refused != NULL)
    why = g_strdup(self->refused);
  else
    why = check_frame(self->specs, self->frame_w, self->frame_h);
  if (why == NULL) {
    /* Before the source upstream starts: its first frame has the masks. */
    GstVelkorMaskLeases *leases = gst_velkor_mask_leases_take(GST_ELEMENT(self), TRUE);

    settings = FALSE;
    why = replace_masks(self, self->specs, channel, &refusal);
    if (why != NULL) g_ptr_array_set_size(self->masks, 0);
    gst_velkor_mask_leases_give(leases, GST_ELEMENT(self), self->masks);
  }
  self->started = why == NULL;
  g_mutex_unlock(&self->draw_lock);

  if (why == NULL) return TRUE;
  if (settings)
    GST_ELEMENT_ERROR(self, RESOURCE, SETTINGS, ("Invalid privacy masks: %s.", why),
                      ("the masks value is refused as a whole"));
  else
    post_refusal(self, &refusal, why, "masks drawn at the start");
  g_free(why);
  return FALSE;
}

static gboolean gst_velkor_privacy_mask_stop(GstBaseTransform *trans) {
  GstVelkorPrivacyMask *self = GST_VELKOR_PRIVACY_MASK(trans);

  g_mutex_lock(&self->draw_lock);
  g_ptr_array_set_size(self->masks, 0);
  gst_velkor_mask_leases_forget(GST_ELEMENT(self));
  self->started = FALSE;
  /* The next start brings its own frame; a value set meanwhile is checked
   * in that one, not in the last run's capture size. */
  self->frame_w = self->frame_h = 0;
  g_mutex_unlock(&self->draw_lock);
  return TRUE;
}

/* A new masks value: refused as a whole when an entry does not parse, else
 * put in force (drawn at once while running). */
static void set_masks(GstVelkorPrivacyMask *self, const GValue *value) {
  GArray *specs;
  gchar *why, *error = NULL;
  gboolean started;
  gint channel;
  Refusal refusal;

  g_mutex_lock(&self->draw_lock);
  started = self->started;
  specs = parse_value(value, self->frame_w, self->frame_h, &why);
  GST_OBJECT_LOCK(self);
  channel = self->channel;
  if (!started) {
    g_free(self->refused);
    self->refused = g_strdup(why);
  }
  GST_OBJECT_UNLOCK(self);
  if (specs != NULL && started && g_atomic_int_get(&self->failed))
    g_clear_pointer(&specs, g_array_unref);
  else if (specs != NULL && started) {
    GstVelkorMaskLeases *leases = gst_velkor_mask_leases_take(GST_ELEMENT(self), FALSE);

    error = replace_masks(self, specs, channel, &refusal);
    gst_velkor_mask_leases_give(leases, GST_ELEMENT(self), self->masks);
  }
  if (specs != NULL && error == NULL) {
    GST_OBJECT_LOCK(self);
    g_array_unref(self->specs);
    self->specs = specs;
    GST_OBJECT_UNLOCK(self);
  } else if (specs != NULL) {
    g_array_unref(specs);
  }
  if (error != NULL) g_atomic_int_set(&self->failed, 1);
  g_mutex_unlock(&self->draw_lock);

  if (error != NULL) {
    post_refusal(self, &refusal, error, "the element lets no further frame pass");
    g_atomic_int_set(&self->refusing, 1);
    g_free(error);
  }
  if (why != NULL && started)
    GST_ELEMENT_WARNING(self, RESOURCE, SETTINGS,
                        ("Invalid privacy masks: %s; the masks in force stay.", why), (NULL));
  else if (why != NULL)
    GST_INFO_OBJECT(self, "masks refused, the start will fail: %s", why);
  g_free(why);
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
    case PROP_MASKS:
      set_masks(self, value);
      break;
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
        GValue item = G_VALUE_INIT;

        g_value_init(&item, G_TYPE_STRING);
        g_value_take_string(&item, describe_spec(&g_array_index(self->specs, MaskSpec, i)));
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
  g_free(self->refused);
  g_ptr_array_unref(self->masks);
  g_mutex_clear(&self->draw_lock);
  G_OBJECT_CLASS(gst_velkor_privacy_mask_parent_class)->finalize(object);
}

static void gst_velkor_privacy_mask_class_init(GstVelkorPrivacyMaskClass *klass) {
  GObjectClass *gobject_class = G_OBJECT_CLASS(klass);
  GstElementClass *element_class = GST_ELEMENT_CLASS(klass);
  GstBaseTransformClass *trans_class = GST_BASE_TRANSFORM_CLASS(klass);

  gobject_class->set_property = gst_velkor_privacy_mask_set_property;
  gobject_class->get_property = gst_velkor_privacy_mask_get_property;
  gobject_class->finalize = gst_velkor_privacy_mask_finalize;

  g_object_class_install_property(gobject_class, PROP_CHANNEL, gst_velkor_channel_param_spec());
  g_object_class_install_property(
      gobject_class, PROP_MASKS,
      gst_param_spec_array(
          "masks", "Masks",
          "Privacy masks, an array of strings each \"X1,Y1,X2,Y2,COLOUR\" (corners "
          "in pixels, 0 to 16380; white, black, red, grey or blurred); a value "
          "with any invalid entry is refused as a whole.",
          g_param_spec_string("mask", "Mask", "One mask: \"X1,Y1,X2,Y2,COLOUR\".", NULL,
                              G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS),
          G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING));

  gst_element_class_add_static_pad_template(element_class, &sink_template);
  gst_element_class_add_static_pad_template(element_class, &src_template);
  gst_element_class_set_static_metadata(
      element_class, "Velkor camera privacy masks", "Filter/Effect/Video",
      "Covers rectangles of the camera's frames with privacy masks", "velkor developers");
  gst_element_class_add_static_metadata(element_class, GST_ELEMENT_METADATA_DOC_URI,
                                        GST_VELKOR_DOC_URI("elements-masks.md"));

  trans_class->set_caps = gst_velkor_privacy_mask_set_caps;
  trans_class->transform_ip = gst_velkor_privacy_mask_transform_ip;
  trans_class->start = gst_velkor_privacy_mask_start;
  trans_class->stop = gst_velkor_privacy_mask_stop;
  trans_class->transform_ip_on_passthrough = TRUE;

  GST_DEBUG_CATEGORY_INIT(gst_velkor_privacy_mask_debug, "velkorprivacymask", 0,
                          "velkor camera privacy masks");
}

static void gst_velkor_privacy_mask_init(GstVelkorPrivacyMask *self) {
  self->channel = GST_VELKOR_CHANNEL_DEFAULT;
  self->specs = g_array_new(FALSE, FALSE, sizeof(MaskSpec));
  self->masks = g_ptr_array_new_with_free_func((GDestroyNotify)gst_velkor_imagemask_free);
  g_mutex_init(&self->draw_lock);
  gst_base_transform_set_passthrough(GST_BASE_TRANSFORM(self), TRUE);
}
