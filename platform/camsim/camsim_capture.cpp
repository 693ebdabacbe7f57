// Capture path of the simulated driver: read() on a capture node returns the
// next frame of the moving picture in the descriptor's frame format.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "camsim_state.h"

namespace camsim {
namespace {

// Serves read() on camera nodes with frames of a generated picture and passes other descriptors to
// the system. A read takes the descriptor's capture settings, works out the plane sizes, has the
// picture painted as RGB and converts that into the caller's buffer. The capture format request
// sets format and size for one descriptor and restarts its frame count. The largest side also
// bounds the RGB buffer, at 8192 x 8192 x 3 bytes.
constexpr int32_t kMaxSide = 8192;

using ReadFn = ssize_t (*)(int, void *, size_t);

ssize_t real_read(int fd, void *buf, size_t len) {
  static const ReadFn fn = reinterpret_cast<ReadFn>(dlsym(RTLD_NEXT, "read"));
  return fn(fd, buf, len);
}

bool is_capture_node(const std::string &node) {
  // rfind from position 0 is a prefix test, which leaves out the JPEG nodes.
  return node == "/dev/camquad" || node.rfind("/dev/cam", 0) == 0;
}

struct Layout {
  size_t luma = 0;    // bytes of the first plane (or of the packed frame)
  size_t chroma = 0;  // bytes of each further plane
  int planes = 1;
};

bool layout_of(uint32_t format, int32_t width, int32_t height, Layout *out) {
  if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) return false;
  const size_t w = size_t(width), h = size_t(height);
  // Half sizes round up, so odd edges keep their chroma. A 5 x 3 I420 frame has 15 luma bytes and
  // two chroma planes of 3 x 2, 27 bytes in all.
  const size_t cw = (w + 1) / 2, ch = (h + 1) / 2;
  switch (format) {
    case CAMSIM_FORMAT_UYVY:
    case CAMSIM_FORMAT_YUY2:
      *out = {cw * 4 * h, 0, 1};
      return true;
    case CAMSIM_FORMAT_I420:
      *out = {w * h, cw * ch, 3};
      return true;
    // The second plane interleaves both chroma values, so the total equals that of I420.
    case CAMSIM_FORMAT_NV12:
      *out = {w * h, cw * 2 * ch, 2};
      return true;
    case CAMSIM_FORMAT_RGB3:
      *out = {w * h * 3, 0, 1};
      return true;
    case CAMSIM_FORMAT_GREY:
      *out = {w * h, 0, 1};
      return true;
    default:
      return false;
  }
}

size_t total(const Layout &l) {
  return l.luma + l.chroma * size_t(l.planes - 1);
}

// ITU-R BT.601 studio range, in 8-bit fixed point.
uint8_t luma_of(const uint8_t *p) {
  // Black gives 16 and white (220 * 255 + 128) >> 8 = 219, plus 16 = 235.
  return uint8_t(((66 * p[0] + 129 * p[1] + 25 * p[2] + 128) >> 8) + 16);
}
uint8_t cb_of(int r, int g, int b) {
  // The weights add up to 0, so any grey gives 128; pure blue gives 112 + 128 = 240.
  return uint8_t(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
}
uint8_t cr_of(int r, int g, int b) {
  return uint8_t(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
}

// Chroma of the pixels [x0, x0 + nx) x [y0, y0 + ny), averaged.
void chroma_of(const uint8_t *rgb, int width, int x0, int y0, int nx, int ny, uint8_t *cb,
               uint8_t *cr) {
  int sum[3] = {0, 0, 0};
  for (int y = y0; y < y0 + ny; ++y)
    for (int x = x0; x < x0 + nx; ++x)
      for (int c = 0; c < 3; ++c) sum[c] += rgb[(size_t(y) * width + x) * 3 + c];
  // nx and ny are at least 1 in each call, so n is never 0.
  const int n = nx * ny;
  *cb = cb_of(sum[0] / n, sum[1] / n, sum[2] / n);
  *cr = cr_of(sum[0] / n, sum[1] / n, sum[2] / n);
}

void convert(const uint8_t *rgb, uint32_t format, int width, int height, uint8_t *out) {
  const int cw = (width + 1) / 2, ch = (height + 1) / 2;
  auto px = [&](int x, int y) { return rgb + (size_t(y) * width + x) * 3; };
  switch (format) {
    case CAMSIM_FORMAT_RGB3:
      std::memcpy(out, rgb, size_t(width) * height * 3);
      return;
    case CAMSIM_FORMAT_GREY:
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
          const uint8_t *p = px(x, y);
          // The weights add up to 256, so grey spans 0 to 255, unlike luma_of.
          out[size_t(y) * width + x] = uint8_t((77 * p[0] + 150 * p[1] + 29 * p[2] + 128) >> 8);
        }
      return;
    case CAMSIM_FORMAT_UYVY:
    case CAMSIM_FORMAT_YUY2: {
      const bool uyvy = format == CAMSIM_FORMAT_UYVY;
      for (int y = 0; y < height; ++y)
        for (int i = 0; i < cw; ++i) {
          // With an odd width the last pair has one pixel. At width 5, x = 4 gives nx = 1, and y1
          // below repeats y0.
          const int x = 2 * i, nx = x + 1 < width ? 2 : 1;
          uint8_t *q = out + (size_t(y) * cw + i) * 4;
          uint8_t cb, cr;
          chroma_of(rgb, width, x, y, nx, 1, &cb, &cr);
          const uint8_t y0 = luma_of(px(x, y)), y1 = luma_of(px(x + nx - 1, y));
          if (uyvy) {
            q[0] = cb, q[1] = y0, q[2] = cr, q[3] = y1;
          } else {
            q[0] = y0, q[1] = cb, q[2] = y1, q[3] = cr;
          }
        }
      return;
    }
    case CAMSIM_FORMAT_I420:
    case CAMSIM_FORMAT_NV12: {
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) out[size_t(y) * width + x] = luma_of(px(x, y));
      uint8_t *u = out + size_t(width) * height;
      uint8_t *v = u + size_t(cw) * ch;
      for (int j = 0; j < ch; ++j)
        for (int i = 0; i < cw; ++i) {
          uint8_t cb, cr;
          // Blocks at an odd right or bottom edge average only the pixels that exist.
          chroma_of(rgb, width, 2 * i, 2 * j, 2 * i + 1 < width ? 2 : 1, 2 * j + 1 < height ? 2 : 1,
                    &cb, &cr);
          if (format == CAMSIM_FORMAT_I420) {
            u[size_t(j) * cw + i] = cb;
            v[size_t(j) * cw + i] = cr;
          } else {
            u[(size_t(j) * cw + i) * 2] = cb;
            u[(size_t(j) * cw + i) * 2 + 1] = cr;
          }
        }
      return;
    }
    default:
      return;
  }
}

// One frame for the descriptor; errno and -1 on failure, as read() gives them.
ssize_t capture_read(int fd, const Descriptor &d, void *buf, size_t len) {
  State &s = state();
  std::lock_guard<std::recursive_mutex> g(s.lock);
  const std::string &node = d.node;
  if ((d.flags & O_ACCMODE) == O_WRONLY) {
    errno = EBADF;
    return -1;
  }
  if (!is_capture_node(node)) {
    errno = EINVAL;
    return -1;
  }
  Capture &c = s.captures[fd];
  // Width 0 means no size chosen yet. The node's configured size is then copied and kept, so later
  // configuration changes do not alter this descriptor's frames.
  if (c.width == 0) {
    const StreamConfig &config = s.config[node];
    c.width = config.width;
    c.height = config.height;
  }
  Layout l;
  if (!layout_of(c.format, c.width, c.height, &l)) {
    errno = EINVAL;
    return -1;
  }
  if (buf == nullptr) {
    errno = EFAULT;
    return -1;
  }
  // Checked before painting, so a refused read does not use up a frame.
  if (len < total(l)) {
    errno = EINVAL;
    return -1;
  }
  std::vector<uint8_t> rgb(size_t(c.width) * c.height * 3);
  // The count is per descriptor and rises with each delivered frame, which makes the picture move.
  paint_picture(s, rgb.data(), c.width, c.height, c.frame++);
  convert(rgb.data(), c.format, c.width, c.height, static_cast<uint8_t *>(buf));
  return static_cast<ssize_t>(total(l));
}

}  // namespace

// A driver's answer: 0, or a negative error code.
int capture_format_request(State &s, int fd, const std::string &node, const void *record) {
  if (!is_capture_node(node)) return -ENOTTY;
  if (record == nullptr) return -EFAULT;
  CamsimCaptureFormat f;
  std::memcpy(&f, record, sizeof f);
  Layout l;
  // Refused before anything is stored, so the earlier settings remain.
  if (!layout_of(f.format, f.width, f.height, &l)) return -EINVAL;
  s.captures[fd] = {f.format, f.width, f.height, 0};
  // The size also becomes the node's, so later stream configuration requests report it.
  StreamConfig &config = s.config[node];
  config.width = f.width;
  config.height = f.height;
  return 0;
}

}  // namespace camsim

using namespace camsim;

extern "C" {

__attribute__((visibility("default"))) ssize_t read(int fd, void *buf, size_t len) {
  Descriptor d;
  if (!node_of(fd, &d)) return real_read(fd, buf, len);
  return capture_read(fd, d, buf, len);
}

size_t camsim_frame_size(uint32_t format, int32_t width, int32_t height) {
  Layout l;
  // 0 marks an unknown format or a side outside 1 to 8192.
  return layout_of(format, width, height, &l) ? total(l) : 0;
}

}  // extern "C"
