/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* Stand-in for the camera's text overlay library: draws a line of text into a
 * text band of overlay memory, glyphs rendered with FreeType.
 *
 * Band format: one byte per pixel, rows top to bottom, `width` bytes a row, at
 * most TEXTOVERLAY_MAX_ROWS rows; each byte is a colour code (0 white, 1 black,
 * 2 red, 3 grey, 4 semitransparent, 5 transparent).  The transparency data,
 * when given, has the same layout with one opacity byte per pixel: 255 opaque,
 * 128 semitransparent, 0 transparent.  Both buffers must hold
 * width * TEXTOVERLAY_MAX_ROWS bytes; nothing beyond that is written.
 *
 * The font is the file given to textoverlay_init, else the file named by the
 * environment variable TEXTOVERLAY_FONT, else TEXTOVERLAY_DEFAULT_FONT. */
#ifndef VELKOR_SIM_TEXTOVERLAY_H
#define VELKOR_SIM_TEXTOVERLAY_H

#ifdef __cplusplus
extern "C" {
#endif

#define TEXTOVERLAY_MAX_ROWS 72
#define TEXTOVERLAY_DEFAULT_FONT "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"

/* a and b are unused; font_file is a NUL-terminated path or NULL (the
 * setting above); reserved is unused.  0 when the font can be loaded, else -1. */
int textoverlay_init(void *a, void *b, void *font_file, void *reserved);
/* A configuration for a band of width x height pixels whose text is set at
 * font_size pixels, shrunk as needed so that a line fits the band's height.
 * NULL when the sizes are not positive or the font cannot be loaded. */
void *textoverlay_new(int width, int font_size, int height, int text_color, int bg_color);
/* Takes the values into conf; non-zero when any of them differs from before. */
int textoverlay_update(void *conf, int width, int font_size, int height, int text_color,
                       int bg_color);
/* Fills the band with the background and draws text (UTF-8) from the left;
 * alpha may be NULL.  Returns the width in pixels of the drawn text, or -1. */
int textoverlay_render(void *conf, void *colour, void *alpha, const char *text);
/* Rows of the band that the last render drew; 0 before one and for NULL. */
int textoverlay_get_bitmap_height(void *conf);
/* Frees the configuration; NULL is accepted. */
void textoverlay_conf_free(void *conf);

/* Control API of the stand-in, for tests. */
typedef struct {
  int inits, news, updates, renders, frees;
  int live;              /* configurations not freed yet */
  void *init_args[4];    /* of the last textoverlay_init */
  int new_args[5];       /* of the last textoverlay_new */
  int update_args[5];    /* of the last textoverlay_update */
  int render_had_alpha;  /* the last render was given transparency data */
  char render_text[512]; /* text of the last render */
} SimTextOverlayStats;

void simtext_reset(void);
void simtext_stats(SimTextOverlayStats *out);

#ifdef __cplusplus
}
#endif

#endif
