/* SPDX-License-Identifier: LGPL-2.1-or-later */
/**
 * SECTION:gstvelkoroverlay
 * @title: Overlays
 * @short_description: overlay slots, overlay image files, image and text
 *   overlay rendering
 *
 * An overlay element keeps one #GstVelkorOverlayProp and an array of
 * %GST_VELKOR_OVERLAY_SLOTS slots and hands both to every call.  The library
 * asks the camera driver for overlay memory on first use, maps it for the
 * length of a call (a 32-byte region header, then the pixels), and unmaps it
 * again; it keeps no overlay state of its own.  The element serialises the
 * calls on one record (its streaming thread) and releases every slot with
 * gst_velkor_lib_remove_overlay() before it closes @fd or drops the record.
 * Messages go to the debug log with no object attached.
 */
#ifndef GST_VELKOR_OVERLAY_H
#define GST_VELKOR_OVERLAY_H

#include <gst/gst.h>
#include <gst/velkorlib/gstvelkorapi.h>

G_BEGIN_DECLS

/**
 * GstVelkorOverlayProp:
 * @position: text band: 0 at the top of the frame, 1 at the bottom
 * @allocated: driver overlays held through this record (0 to 4)
 * @bg_color: colour code (gst_velkor_lib_color_c2d()) of the band's
 *   background; 4 semitransparent and 5 transparent add a transparency plane
 * @monochrome: 1: image overlays are shown grey
 * @fd: camera driver node that every overlay request and mapping goes
 *   through; the caller opens and closes it
 * @text_color: colour code of the text
 * @text_size: 0 to 7: the band is (@text_size + 2) x 8 rows high
 * @image_file: overlay image file; %NULL or empty: no image
 * @image_height: rows of the image overlay as placed (written by rendering)
 * @image_width: columns of the image overlay as placed (written by rendering)
 * @text_outside: non-zero: the band lies outside the frame and never moves
 *   the image
 * @image_x: left column of the image overlay; rendering may change it
 * @image_y: top row of the image overlay; rendering may change it
 * @text: the band's text, NUL-terminated
 * @second_text: emptied by gst_velkor_lib_overlay_init(); not otherwise used
 * @overlay_type: what gst_velkor_lib_render_overlay() renders (a
 *   #GstVelkorOverlayType)
 * @image_moved: 1: a new text band moved the image, which needs rendering
 *   again
 * @aux_flag: cleared by gst_velkor_lib_overlay_init(); not otherwise used
 * @frame_height: rows of the video frame the overlays lie on
 * @frame_width: columns of the video frame; the caller releases the text
 *   slots before it changes
 * @text_conf: the text overlay library's configuration, or %NULL; made by
 *   the first text render, freed with the record's last overlay
 * @text_result: what the text overlay library's last render returned
 *
 * Overlay property record of an overlay element.  The caller allocates it
 * zero-filled, owns it and hands it to every overlay call together with its
 * slot array.
 */
typedef struct {
  guint32 position;     /* text band: 0 at the top of the frame, 1 at the bottom */
  guint8 allocated;     /* driver overlays held through this record (0 to 4) */
  guint8 bg_color;      /* colour code of the band's background (4, 5: see-through) */
  guint32 monochrome;   /* 1: image overlays are shown grey */
  gint32 fd;            /* camera driver node; the caller opens and closes it */
  guint8 text_color;    /* colour code of the text */
  guint8 text_size;     /* 0 to 7: the band is (text_size + 2) * 8 rows high */
  gchar *image_file;    /* overlay image file; NULL or empty: no image */
  guint32 image_height; /* rows of the image overlay as placed */
  guint32 image_width;  /* columns of the image overlay as placed */
  guint32 text_outside; /* non-zero: the band lies outside the frame */
  gint32 image_x;       /* left column of the image overlay */
  gint32 image_y;       /* top row of the image overlay */
  gchar text[512];      /* the band's text, NUL-terminated */
  gchar second_text[512];
  guint32 overlay_type; /* what gst_velkor_lib_render_overlay renders (GstVelkorOverlayType) */
  guint8 image_moved;   /* 1: a new text band moved the image, which needs rendering again */
  guint8 aux_flag;
  gint32 frame_height; /* size of the video frame the overlays lie on */
  gint32 frame_width;
  gpointer text_conf;  /* the text overlay library's configuration, or NULL */
  guint32 text_result; /* what the last text render of that library returned */
} GstVelkorOverlayProp;

/**
 * GST_VELKOR_OVERLAY_SLOTS:
 *
 * Entries of the slot array: at least this many guint32, zero-filled at
 * start; an entry holds a driver overlay handle, 0 when empty.  The roles of
 * the entries are the #GstVelkorOverlaySlot values.
 */
#define GST_VELKOR_OVERLAY_SLOTS 4
/**
 * GstVelkorOverlaySlot:
 * @GST_VELKOR_OVERLAY_SLOT_IMAGE: image overlay, UYVY
 * @GST_VELKOR_OVERLAY_SLOT_IMAGE_ALPHA: its transparency plane
 * @GST_VELKOR_OVERLAY_SLOT_TEXT: text band
 * @GST_VELKOR_OVERLAY_SLOT_TEXT_ALPHA: its transparency plane
 *
 * Roles of the entries of the slot array.
 */
typedef enum {
  GST_VELKOR_OVERLAY_SLOT_IMAGE = 0,       /* image overlay, UYVY */
  GST_VELKOR_OVERLAY_SLOT_IMAGE_ALPHA = 1, /* its transparency plane */
  GST_VELKOR_OVERLAY_SLOT_TEXT = 2,        /* text band */
  GST_VELKOR_OVERLAY_SLOT_TEXT_ALPHA = 3   /* its transparency plane */
} GstVelkorOverlaySlot;

/**
 * GstVelkorOverlayType:
 * @GST_VELKOR_OVERLAY_TYPE_IMAGE: the image overlay
 * @GST_VELKOR_OVERLAY_TYPE_TEXT: the text band
 *
 * Values of the @overlay_type field of #GstVelkorOverlayProp.
 */
typedef enum {
  GST_VELKOR_OVERLAY_TYPE_IMAGE = 0,
  GST_VELKOR_OVERLAY_TYPE_TEXT = 2
} GstVelkorOverlayType;

/**
 * gst_velkor_lib_overlay_init:
 * @fd: the camera driver node for the overlays, opened by the caller
 * @prop: the zero-filled record
 * @arg3: passed to the text overlay library's textoverlay_init()
 * @arg4: passed to textoverlay_init()
 *
 * Sets up the record for @fd (position 0, no overlays allocated, no text)
 * and initialises the text overlay library.
 *
 * Returns: what textoverlay_init() returned.
 */
GST_VELKOR_LIB_API gint gst_velkor_lib_overlay_init(gint32 fd, GstVelkorOverlayProp *prop,
                                                    gpointer arg3, gpointer arg4);
/**
 * gst_velkor_lib_overlay_enabled:
 * @s: a string, or %NULL
 *
 * Returns: %TRUE when @s is a non-empty string.
 */
GST_VELKOR_LIB_API gboolean gst_velkor_lib_overlay_enabled(const gchar *s);
/**
 * gst_velkor_lib_text_override_changed:
 * @a: a string, not %NULL
 * @b: a string, not %NULL
 *
 * Returns: %TRUE when @a is non-empty and @b empty.
 */
GST_VELKOR_LIB_API gboolean gst_velkor_lib_text_override_changed(const gchar *a, const gchar *b);
/**
 * gst_velkor_lib_add_overlay:
 * @size: overlay data size in bytes (the 32-byte region header comes on top)
 * @overlay: the slot array
 * @slot: the slot, 0 to 3; it must be empty, or the process stops with the
 *   assertion "overlay[this] == NULL"
 * @prop: the record, whose @fd the request goes to
 *
 * Allocates overlay memory in the camera driver into the slot.  A refusal is
 * logged at WARNING level ("Failed to allocate overlay.").
 *
 * Returns: the new count of allocated overlays (at least 1); 0 when the
 * driver refused, with the slot left empty.
 */
GST_VELKOR_LIB_API guint8 gst_velkor_lib_add_overlay(guint32 size, guint32 *overlay, guint32 slot,
                                                     GstVelkorOverlayProp *prop);
/**
 * gst_velkor_lib_remove_overlay:
 * @overlay: the slot array
 * @slot: the slot, 0 to 3; empty slots are allowed
 * @prop: the record; a filled slot with @allocated 0 stops the process with
 *   the assertion "prop->allocated"
 *
 * Releases the slot's overlay, if any; a refusal of the driver is logged at
 * WARNING level ("Failed to remove overlay") and keeps slot and count, so
 * the release can be tried again.  When no overlay is left the text
 * configuration is freed too.
 *
 * Returns: the count of overlays still allocated.
 */
GST_VELKOR_LIB_API guint8 gst_velkor_lib_remove_overlay(guint32 *overlay, guint32 slot,
                                                        GstVelkorOverlayProp *prop);

/**
 * gst_velkor_lib_render_image_overlay:
 * @prop: the record: @image_file, @image_x, @image_y, @frame_width,
 *   @frame_height and @monochrome are read
 * @overlay: the slot array; slots 0 and 1 are filled on first use
 *
 * Loads the overlay image file straight into overlay memory: the width
 * padded to a multiple of 16 and the height to 4 with key pixels, placed at
 * @image_x, @image_y (rounded down to multiples of 4) moved into the frame
 * and out of a text band's way, grey when @monochrome is 1, with a
 * transparency plane that hides every pixel whose luma equals the file's key
 * for keyed or padded images.  Sets @image_width and @image_height.  A
 * missing, short or invalid file is ignored silently.  Logs at WARNING
 * level: "Trying to load an unsupported palette overlay.", "Failed to memory
 * map overlay memory.", "Image overlay is placed outside the image area."
 * (the slot is released again), "Failed to read data from overlay file.",
 * "Image transparency failed", "Failed to unmap alpha region.", "Failed to
 * unmap image region.", and what gst_velkor_lib_add_overlay() logs.  The
 * slots are reused without a size check: the caller releases them before it
 * changes to a file of other dimensions.
 */
GST_VELKOR_LIB_API void gst_velkor_lib_render_image_overlay(GstVelkorOverlayProp *prop,
                                                            guint32 *overlay);
/**
 * gst_velkor_lib_render_text_overlay:
 * @prop: the record: @text, @text_size, @text_color, @bg_color, @position,
 *   @text_outside, @frame_width and @frame_height are read
 * @overlay: the slot array; slots 2 and 3 are filled on first use (each
 *   @frame_width x 72 bytes, whatever the text size; a @frame_width of 0 or
 *   less, or a band of more than 2^32 - 1 bytes, is refused with "Could not
 *   add text overlay" before anything is allocated)
 *
 * Has the text overlay library draw @text into the text band, a strip of
 * (@text_size + 2) x 8 rows across the frame at its top or bottom (or below
 * it with @text_outside), with a transparency plane for a semitransparent or
 * transparent background.  A new band moves an image overlay of the record
 * out of its way and sets @image_moved.  Logs at ERROR level "Could not add
 * text overlay", "Could not allocate text overlay configuration", "Failed to
 * map text overlay: %s", "Could not add text transparency overlay", "Failed
 * to map text transparency: %s"; at WARNING level "Failed to unmap alpha
 * region.", "Failed to unmap text region."; at INFO level "text overlay size
 * and/or color was updated".
 */
GST_VELKOR_LIB_API void gst_velkor_lib_render_text_overlay(GstVelkorOverlayProp *prop,
                                                           guint32 *overlay);
/**
 * gst_velkor_lib_render_overlay:
 * @prop: the record; @overlay_type is a #GstVelkorOverlayType, another value
 *   stops the process with an assertion
 * @overlay: the slot array
 *
 * Renders the overlay that @overlay_type names, with
 * gst_velkor_lib_render_image_overlay() (then sets @image_moved to 0) or
 * gst_velkor_lib_render_text_overlay().
 */
GST_VELKOR_LIB_API void gst_velkor_lib_render_overlay(GstVelkorOverlayProp *prop, guint32 *overlay);

/* Overlay image files: a 78-byte header ("og", kind, 16 bits per pixel,
 * width, height, transparency key) followed by UYVY pixel rows. */
/**
 * ovl_valid_header:
 * @hdr: the file's 78-byte header
 *
 * The header layout, all fields little-endian: bytes 0 and 1 "og", byte 4
 * the kind (0 palette image, 1 colour image, 2 colour image with a
 * transparency key), byte 5 bits per pixel (16), bytes 6 and 8 width and
 * height, byte 10 the transparency key (a luma value).
 *
 * Returns: 1 when the magic, the kind (below 3) and the depth (16) are
 * right, else 0.
 */
GST_VELKOR_LIB_API gint ovl_valid_header(const guint8 *hdr);
/**
 * ovl_header_version:
 * @hdr: the file's 78-byte header
 *
 * Returns: -1: the format carries no version.
 */
GST_VELKOR_LIB_API gint ovl_header_version(const guint8 *hdr);
/**
 * ovl_get_alpha:
 * @hdr: the file's 78-byte header
 *
 * Returns: the transparency key in the luma position of a 16-bit
 * little-endian pixel: key x 256.
 */
GST_VELKOR_LIB_API guint32 ovl_get_alpha(const guint8 *hdr);
/**
 * gst_velkor_lib_overlay_size:
 * @path: the overlay image file
 *
 * The overlay memory the driver needs for the file, as
 * gst_velkor_lib_device_available() asks for it.  Logs nothing.
 *
 * Returns: the file size in bytes, doubled for a keyed image (kind 2); 0
 * when there is no usable overlay file (a %NULL @path, missing, unreadable,
 * short or invalid header).
 */
GST_VELKOR_LIB_API guint32 gst_velkor_lib_overlay_size(const gchar *path);

G_END_DECLS

#endif /* GST_VELKOR_OVERLAY_H */
