#include "gstvelkoroverlay.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ovlformat.h"

namespace velkor::ovl {

Geometry geometry(const guint8 *hdr) {
  Geometry g{};
  g.kind = hdr[4];
  g.key = hdr[10];
  g.file_width = static_cast<guint16>(hdr[6] | hdr[7] << 8);
  g.file_height = static_cast<guint16>(hdr[8] | hdr[9] << 8);
  g.width = static_cast<guint16>((g.file_width + 15u) & ~15u);
  g.height = static_cast<guint16>((g.file_height + 3u) & ~3u);
  g.data_size = guint32(g.width) * g.height * 2;
  g.padded = g.width != g.file_width || g.height != g.file_height;
  g.transparency = g.kind == kKindKeyed || g.padded;
  return g;
}

}  // namespace velkor::ovl

extern "C" {

gint ovl_valid_header(const guint8 *hdr) {
  if (hdr[0] != 'o') return 0;
  if (hdr[1] != 'g') return 0;
  if (hdr[4] >= 3) return 0;
  if (hdr[5] != 16) return 0;
  return 1;
}

gint ovl_header_version(const guint8 *) {
  return -1;
}

guint32 ovl_get_alpha(const guint8 *hdr) {
  return guint32(hdr[10]) * 256;
}

guint32 gst_velkor_lib_overlay_size(const gchar *path) {
  struct stat st;
  if (stat(path, &st) != 0) return 0;
  int fd = open(path, O_RDONLY);
  if (fd < 0) return 0;
  guint8 hdr[velkor::ovl::kHeaderSize];
  ssize_t got = read(fd, hdr, sizeof hdr);
  close(fd);
  if (got != static_cast<ssize_t>(sizeof hdr)) return 0;
  if (!ovl_valid_header(hdr)) return 0;
  const guint32 size = static_cast<guint32>(st.st_size);
  return hdr[4] == velkor::ovl::kKindKeyed ? size * 2 : size;
}

}  // extern "C"
