/* SPDX-License-Identifier: LGPL-2.1-or-later */
// Text overlay library stand-in: FreeType glyphs drawn as colour codes.
#include "textoverlay/textoverlay.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

// Each configuration owns a FreeType library and face, so sizes and glyphs of two configurations
// do not mix. No lock covers these fields: one configuration must not be used by two threads at
// once.
struct Conf {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  int width = 0, font_size = 0, height = 0, text_color = 0, bg_color = 0;
  int drawn_rows = 0;
};

struct Globals {
  std::mutex lock;
  std::string font;  // from textoverlay_init; empty: the setting
  SimTextOverlayStats stats{};
};

Globals &globals() {
  static Globals *g = new Globals;  // never destroyed: configurations may outlive main
  return *g;
}

// Takes the lock itself, so a caller must not hold it. An environment variable set to an empty
// text counts as unset.
std::string font_file() {
  Globals &g = globals();
  std::lock_guard<std::mutex> l(g.lock);
  if (!g.font.empty()) return g.font;
  const char *env = std::getenv("TEXTOVERLAY_FONT");
  return env != nullptr && *env != '\0' ? env : TEXTOVERLAY_DEFAULT_FONT;
}

// Runs f on the counters with the lock held; f must not call count or font_file, which would lock
// the same mutex again.
template <typename F>
void count(F f) {
  Globals &g = globals();
  std::lock_guard<std::mutex> l(g.lock);
  f(g.stats);
}

// Opacity byte of a colour code in the transparency data.
unsigned char opacity(int code) {
  return code == 5 ? 0 : code == 4 ? 128 : 255;
}

// Next code point of UTF-8 text; malformed bytes come out one by one as U+FFFD.
char32_t next_code_point(const unsigned char *&p) {
  const unsigned char c = *p++;
  if (c < 0x80) return c;
  // The lead byte tells how many bytes follow; a continuation byte in this place (0x80 to 0xBF)
  // gives -1.
  const int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : -1;
  if (extra < 0) return 0xFFFD;
  // Keeps the payload bits of the lead byte. For E2 82 AC, extra is 2 and the mask 0x0F, so cp
  // goes from 2 to 0x82 to 0x20AC.
  char32_t cp = c & (0x3F >> extra);
  for (int i = 0; i < extra; ++i) {
    // The byte that does not fit is left unread, so a sequence cut off by the end of the text
    // cannot carry p past the NUL.
    if ((*p & 0xC0) != 0x80) return 0xFFFD;
    cp = cp << 6 | (*p++ & 0x3F);
  }
  return cp;
}

// Sets the largest pixel size up to font_size whose line height fits rows.
void fit_size(FT_Face face, int font_size, int rows) {
  // Ends at one pixel even if that is still too tall, leaving the face at that size.
  for (int px = std::max(font_size, 1); px >= 1; --px) {
    FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(px));
    // Metrics are in 1/64 pixel and the descender is negative: ascender 1216 and descender -320
    // make 1536, or 24 pixels.
    const long line = (face->size->metrics.ascender - face->size->metrics.descender) >> 6;
    if (line <= rows) return;
  }
}

}  // namespace

extern "C" {

int textoverlay_init(void *a, void *b, void *font, void *reserved) {
  std::string path;
  {
    // The block releases the lock before font_file takes it again.
    Globals &g = globals();
    std::lock_guard<std::mutex> l(g.lock);
    g.stats.inits++;
    g.stats.init_args[0] = a;
    g.stats.init_args[1] = b;
    g.stats.init_args[2] = font;
    g.stats.init_args[3] = reserved;
    // Null drops the font of an earlier call, which brings back the environment variable or the
    // default.
    g.font = font != nullptr ? static_cast<const char *>(font) : "";
  }
  path = font_file();
  FT_Library library;
  if (FT_Init_FreeType(&library) != 0) return -1;
  FT_Face face;
  // Only a trial: the face is closed again, and textoverlay_new opens the font for itself.
  const bool ok = FT_New_Face(library, path.c_str(), 0, &face) == 0;
  if (ok) FT_Done_Face(face);
  FT_Done_FreeType(library);
  return ok ? 0 : -1;
}

void *textoverlay_new(int width, int font_size, int height, int text_color, int bg_color) {
  count([&](SimTextOverlayStats &s) {
    s.news++;
    const int args[5] = {width, font_size, height, text_color, bg_color};
    std::memcpy(s.new_args, args, sizeof args);
  });
  if (width <= 0 || height <= 0 || font_size <= 0) return nullptr;
  Conf *c = new Conf;
  if (FT_Init_FreeType(&c->library) != 0 ||
      FT_New_Face(c->library, font_file().c_str(), 0, &c->face) != 0) {
    // Still null if FreeType itself did not start; otherwise only the font failed and the library
    // has to be released.
    if (c->library != nullptr) FT_Done_FreeType(c->library);
    delete c;
    return nullptr;
  }
  c->width = width;
  c->font_size = font_size;
  c->height = height;
  c->text_color = text_color;
  c->bg_color = bg_color;
  count([](SimTextOverlayStats &s) { s.live++; });
  return c;
}

int textoverlay_update(void *conf, int width, int font_size, int height, int text_color,
                       int bg_color) {
  count([&](SimTextOverlayStats &s) {
    s.updates++;
    const int args[5] = {width, font_size, height, text_color, bg_color};
    std::memcpy(s.update_args, args, sizeof args);
  });
  Conf *c = static_cast<Conf *>(conf);
  if (c == nullptr) return 0;
  // Compared before the fields are overwritten. Sizes are not checked here; render turns down a
  // width or height that is not positive, and a new font size takes effect there.
  const bool changed = c->width != width || c->font_size != font_size || c->height != height ||
                       c->text_color != text_color || c->bg_color != bg_color;
  c->width = width;
  c->font_size = font_size;
  c->height = height;
  c->text_color = text_color;
  c->bg_color = bg_color;
  return changed ? 1 : 0;
}

int textoverlay_render(void *conf, void *colour, void *alpha, const char *text) {
  count([&](SimTextOverlayStats &s) {
    s.renders++;
    s.render_had_alpha = alpha != nullptr;
    std::snprintf(s.render_text, sizeof s.render_text, "%s", text ? text : "");
  });
  Conf *c = static_cast<Conf *>(conf);
  if (c == nullptr || colour == nullptr || c->width <= 0 || c->height <= 0) return -1;
  const int width = c->width;
  // A height of 100 draws 72 rows, the most that the buffers are required to hold.
  const int rows = std::min(c->height, TEXTOVERLAY_MAX_ROWS);
  auto *px = static_cast<unsigned char *>(colour);
  auto *op = static_cast<unsigned char *>(alpha);
  std::memset(px, c->bg_color, size_t(width) * rows);
  if (op != nullptr) std::memset(op, opacity(c->bg_color), size_t(width) * rows);
  c->drawn_rows = rows;

  // Done at each render, since an update may have changed the font size or height.
  fit_size(c->face, c->font_size, rows);
  const FT_Size_Metrics &m = c->face->size->metrics;
  const long line = (m.ascender - m.descender) >> 6;
  // Centres the line: with 72 rows, a line of 24 and an ascender of 19 pixels, the baseline is at
  // 24 + 19 = 43.
  const long baseline = (rows - line) / 2 + (m.ascender >> 6);
  long pen = std::min(4, width) * 64L;  // 26.6 fixed point, a small left margin
  const auto *p = reinterpret_cast<const unsigned char *>(text ? text : "");
  while (*p != '\0') {
    const char32_t cp = next_code_point(p);
    // p has already moved on, so a character that fails to load is left out without advancing the
    // pen, and the loop still ends.
    if (FT_Load_Char(c->face, cp, FT_LOAD_RENDER) != 0) continue;
    const FT_GlyphSlot g = c->face->glyph;
    const FT_Bitmap &bm = g->bitmap;
    const long x0 = (pen >> 6) + g->bitmap_left;
    const long y0 = baseline - g->bitmap_top;
    for (unsigned r = 0; r < bm.rows; ++r) {
      const long y = y0 + r;
      // Glyphs may reach over any edge of the band, so each pixel is clipped by row here and by
      // column below.
      if (y < 0 || y >= rows) continue;
      for (unsigned col = 0; col < bm.width; ++col) {
        const long x = x0 + col;
        if (x < 0 || x >= width) continue;
        // Colour codes have no shades: a pixel is text when half covered.
        if (bm.buffer[r * bm.pitch + col] < 128) continue;
        px[y * width + x] = static_cast<unsigned char>(c->text_color);
        if (op != nullptr) op[y * width + x] = opacity(c->text_color);
      }
    }
    pen += g->advance.x;
  }
  // Includes the left margin: an empty text gives 4 in a band at least 4 pixels wide.
  return static_cast<int>(std::min(pen >> 6, long(width)));
}

int textoverlay_get_bitmap_height(void *conf) {
  const Conf *c = static_cast<const Conf *>(conf);
  return c == nullptr ? 0 : c->drawn_rows;
}

void textoverlay_conf_free(void *conf) {
  Conf *c = static_cast<Conf *>(conf);
  count([&](SimTextOverlayStats &s) {
    s.frees++;
    if (c != nullptr) s.live--;
  });
  if (c == nullptr) return;
  // The face goes first, because closing the library also destroys the faces it still has.
  FT_Done_Face(c->face);
  FT_Done_FreeType(c->library);
  delete c;
}

void simtext_reset(void) {
  Globals &g = globals();
  std::lock_guard<std::mutex> l(g.lock);
  const int live = g.stats.live;
  g.stats = {};
  g.stats.live = live;  // configurations still held stay counted
  g.font.clear();
}

void simtext_stats(SimTextOverlayStats *out) {
  Globals &g = globals();
  std::lock_guard<std::mutex> l(g.lock);
  *out = g.stats;
}

}  // extern "C"
