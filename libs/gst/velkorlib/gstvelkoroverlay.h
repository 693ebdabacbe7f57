/* Overlay slots, overlay image files, image and text overlay rendering. */
#ifndef GST_VELKOR_OVERLAY_H
#define GST_VELKOR_OVERLAY_H

#include <gst/gst.h>
#include <gst/velkorlib/gstvelkorapi.h>

G_BEGIN_DECLS

/* Overlay property record of an overlay element.  The caller allocates it
 * zero-filled, owns it and hands it to every overlay call together with its
 * slot array; the library keeps no overlay state of its own. */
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

/* The slot array: at least GST_VELKOR_OVERLAY_SLOTS guint32 entries,
 * zero-filled at start; an entry holds a driver overlay handle, 0 when empty. */
#define GST_VELKOR_OVERLAY_SLOTS 4
typedef enum {
  GST_VELKOR_OVERLAY_SLOT_IMAGE = 0,       /* image overlay, UYVY */
  GST_VELKOR_OVERLAY_SLOT_IMAGE_ALPHA = 1, /* its transparency plane */
  GST_VELKOR_OVERLAY_SLOT_TEXT = 2,        /* text band */
  GST_VELKOR_OVERLAY_SLOT_TEXT_ALPHA = 3   /* its transparency plane */
} GstVelkorOverlaySlot;

/* Values of overlay_type. */
typedef enum {
  GST_VELKOR_OVERLAY_TYPE_IMAGE = 0,
  GST_VELKOR_OVERLAY_TYPE_TEXT = 2
} GstVelkorOverlayType;

/* Sets up the record for fd (slots empty, no text) and initialises the text
 * overlay library, which takes arg3 and arg4; returns that library's answer. */
GST_VELKOR_LIB_API gint gst_velkor_lib_overlay_init(gint32 fd, GstVelkorOverlayProp *prop,
                                                    gpointer arg3, gpointer arg4);
/* TRUE when s is a non-empty string. */
GST_VELKOR_LIB_API gboolean gst_velkor_lib_overlay_enabled(const gchar *s);
/* TRUE when a is non-empty and b empty; neither may be NULL. */
GST_VELKOR_LIB_API gboolean gst_velkor_lib_text_override_changed(const gchar *a, const gchar *b);
/* Allocates size bytes of overlay memory into the empty slot; returns the new
 * count of allocated overlays, 0 when the driver refused. */
GST_VELKOR_LIB_API guint8 gst_velkor_lib_add_overlay(guint32 size, guint32 *overlay, guint32 slot,
                                                     GstVelkorOverlayProp *prop);
/* Releases the slot's overlay, if any; with the last one the text
 * configuration goes too.  Returns the count still allocated. */
GST_VELKOR_LIB_API guint8 gst_velkor_lib_remove_overlay(guint32 *overlay, guint32 slot,
                                                        GstVelkorOverlayProp *prop);

/* Loads image_file into the image slots at image_x, image_y, fitted into the
 * frame; reports failures through the log. */
GST_VELKOR_LIB_API void gst_velkor_lib_render_image_overlay(GstVelkorOverlayProp *prop,
                                                            guint32 *overlay);
/* Draws text into the text band's slots, at the top or bottom of the frame. */
GST_VELKOR_LIB_API void gst_velkor_lib_render_text_overlay(GstVelkorOverlayProp *prop,
                                                           guint32 *overlay);
/* Renders the overlay that overlay_type names; after an image render
 * image_moved is 0 again. */
GST_VELKOR_LIB_API void gst_velkor_lib_render_overlay(GstVelkorOverlayProp *prop, guint32 *overlay);

/* Overlay image files: a 78-byte header ("og", kind, 16 bits per pixel,
 * width, height, transparency key) followed by UYVY pixel rows. */
/* 1 when the header's magic, kind (below 3) and depth (16) are right. */
GST_VELKOR_LIB_API gint ovl_valid_header(const guint8 *hdr);
/* -1: the format carries no version. */
GST_VELKOR_LIB_API gint ovl_header_version(const guint8 *hdr);
/* The transparency key in the luma position of a 16-bit pixel: key * 256. */
GST_VELKOR_LIB_API guint32 ovl_get_alpha(const guint8 *hdr);
/* Overlay memory the driver needs for the file, in bytes (file size, doubled
 * for a keyed image); 0 when there is no usable overlay file. */
GST_VELKOR_LIB_API guint32 gst_velkor_lib_overlay_size(const gchar *path);

G_END_DECLS

#endif /* GST_VELKOR_OVERLAY_H */
