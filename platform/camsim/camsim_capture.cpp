/* SPDX-License-Identifier: LGPL-2.1-or-later */
// Capture path of the simulated driver: read() on a capture node returns the
// next frame of the moving picture in the descriptor's frame format.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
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

// Frames the driver holds for a reader that falls behind, as a camera
// driver's queue of capture buffers does; older ones are overwritten.
constexpr uint64_t kHeldFrames = 4;

int64_t now_ns(clockid_t clock) {
  timespec ts;
  clock_gettime(clock, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Readiness of a capture descriptor: its timer expires when the next frame
// is captured, or at once when a read would not wait; disarmed while reads
// stall.  Setting it clears an expiry not yet seen.
void arm(int fd, const State &s, const Capture *c) {
  itimerspec when{};
  int flags = 0;
  if (s.block_after == 0) {
    // disarmed
  } else if (c != nullptr && c->interval_ns > 0 && c->start_ns >= 0) {
    const int64_t at = c->start_ns + int64_t(c->frame) * c->interval_ns;
    when.it_value.tv_sec = time_t(at / 1000000000);
    when.it_value.tv_nsec = long(at % 1000000000);
    flags = TFD_TIMER_ABSTIME;
  } else {
    when.it_value.tv_nsec = 1;
  }
  timerfd_settime(fd, flags, &when, nullptr);
}

void arm_all(State &s) {
  // close() drops a descriptor under the local lock alone.
  std::lock_guard<std::mutex> local(s.local);
  for (const auto &[fd, d] : s.descriptors) {
    if (!is_capture_node(d.node)) continue;
    auto c = s.captures.find(fd);
    arm(fd, s, c == s.captures.end() ? nullptr : &c->second);
  }
}

// CAMSIM_CAPTURE_LOG names a file that gets a line for each frame read:
// node, sequence, capture time on CLOCK_MONOTONIC in ns and in the real time
// in µs since 1970; written whole with one write() so processes may share it.
int capture_log() {
  static const int fd = [] {
    const char *path = std::getenv("CAMSIM_CAPTURE_LOG");
    if (path == nullptr || *path == '\0') return -1;
    using OpenFn = int (*)(const char *, int, ...);
    static const OpenFn real_open = reinterpret_cast<OpenFn>(dlsym(RTLD_NEXT, "open"));
    return real_open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  }();
  return fd;
}

void log_frame(const std::string &node, const CamsimCaptureInfo &info) {
  const int fd = capture_log();
  if (fd < 0) return;
  const int64_t real_us =
      (now_ns(CLOCK_REALTIME) - (now_ns(CLOCK_MONOTONIC) - int64_t(info.timestamp_ns))) / 1000;
  char line[96];
  const int n = std::snprintf(line, sizeof line, "%s %" PRIu64 " %" PRIu64 " %" PRId64 "\n",
                              node.c_str(), info.sequence, info.timestamp_ns, real_us);
  if (n > 0 && write(fd, line, size_t(n)) < 0) {
    // a log that cannot be written loses its line, not the frame
  }
}

enum class Ready { kNow, kLater, kGone };

// Whether the descriptor has a frame to read, starting its stream on the
// first read; frames older than the driver holds are counted off as lost.
Ready frame_ready(State &s, int fd, Capture **out) {
  {
    // close() drops a descriptor under the local lock alone.
    std::lock_guard<std::mutex> local(s.local);
    if (s.descriptors.count(fd) == 0) return Ready::kGone;
  }
  Capture &c = s.captures[fd];
  *out = &c;
  if (s.block_after == 0) return Ready::kLater;
  if (c.interval_ns <= 0) return Ready::kNow;
  const int64_t now = now_ns(CLOCK_MONOTONIC);
  if (c.start_ns < 0) {
    c.start_ns = now;
    c.frame = 0;
  }
  const uint64_t latest = uint64_t((now - c.start_ns) / c.interval_ns);
  if (c.frame > latest) return Ready::kLater;
  if (latest - c.frame >= kHeldFrames) c.frame = latest - (kHeldFrames - 1);
  return Ready::kNow;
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

// The chroma of one sample site: the pixel pair at p (and, with below, the
// pair under it), averaged as chroma_of does for a full site.
inline void chroma_of_pair(const uint8_t *p, const uint8_t *below, uint8_t *cb, uint8_t *cr) {
  unsigned sum[3];
  for (int c = 0; c < 3; ++c) sum[c] = p[c] + p[3 + c];
  if (below != nullptr) {
    for (int c = 0; c < 3; ++c) sum[c] = (sum[c] + below[c] + below[3 + c]) / 4;
  } else {
    for (int c = 0; c < 3; ++c) sum[c] /= 2;
  }
  *cb = cb_of(int(sum[0]), int(sum[1]), int(sum[2]));
  *cr = cr_of(int(sum[0]), int(sum[1]), int(sum[2]));
}

// 4:2:0 planes in one pass over the picture, two rows at a time; chroma goes
// to cb and cr, step bytes apart (1 planar, 2 interleaved).
void convert_420(const uint8_t *rgb, int width, int height, uint8_t *luma, uint8_t *cb, uint8_t *cr,
                 int step) {
  const int cw = (width + 1) / 2, pairs = width / 2;
  const size_t row = size_t(width) * 3;
  for (int j = 0; j < (height + 1) / 2; ++j) {
    const bool full = 2 * j + 1 < height;
    const uint8_t *p0 = rgb + row * 2 * j, *p1 = full ? p0 + row : nullptr;
    uint8_t *y0 = luma + size_t(width) * 2 * j, *y1 = y0 + width;
    uint8_t *u = cb + size_t(j) * cw * step, *v = cr + size_t(j) * cw * step;
    for (int i = 0; i < pairs; ++i) {
      const uint8_t *a = p0 + i * 6;
      y0[2 * i] = luma_of(a);
      y0[2 * i + 1] = luma_of(a + 3);
      if (full) {
        const uint8_t *b = p1 + i * 6;
        y1[2 * i] = luma_of(b);
        y1[2 * i + 1] = luma_of(b + 3);
        chroma_of_pair(a, b, u + i * step, v + i * step);
      } else {
        chroma_of_pair(a, nullptr, u + i * step, v + i * step);
      }
    }
    if (pairs < cw) {
      const int x = width - 1;
      y0[x] = luma_of(p0 + x * 3);
      if (full) y1[x] = luma_of(p1 + x * 3);
      chroma_of(rgb, width, x, 2 * j, 1, full ? 2 : 1, u + pairs * step, v + pairs * step);
    }
  }
}

void convert(const uint8_t *rgb, uint32_t format, int width, int height, uint8_t *out) {
  const int cw = (width + 1) / 2, ch = (height + 1) / 2;
  const int pairs = width / 2;  // sites of two pixels in a row; an odd width has one more
  auto px = [&](int x, int y) { return rgb + (size_t(y) * width + x) * 3; };
  switch (format) {
    case CAMSIM_FORMAT_RGB3:
      std::memcpy(out, rgb, size_t(width) * height * 3);
      return;
    case CAMSIM_FORMAT_GREY:
      for (size_t i = 0, n = size_t(width) * height; i < n; ++i) {
        const uint8_t *p = rgb + i * 3;
        out[i] = uint8_t((77 * p[0] + 150 * p[1] + 29 * p[2] + 128) >> 8);
      }
      return;
    case CAMSIM_FORMAT_UYVY:
    case CAMSIM_FORMAT_YUY2: {
      const bool uyvy = format == CAMSIM_FORMAT_UYVY;
      const int yi = uyvy ? 1 : 0, ci = uyvy ? 0 : 1;  // offsets of the first luma and of Cb
      for (int y = 0; y < height; ++y) {
        uint8_t *q = out + size_t(y) * cw * 4;
        for (int i = 0; i < cw; ++i, q += 4) {
          const int x = 2 * i;
          uint8_t cb, cr;
          if (i < pairs)
            chroma_of_pair(px(x, y), nullptr, &cb, &cr);
          else
            chroma_of(rgb, width, x, y, 1, 1, &cb, &cr);
          const int x1 = i < pairs ? x + 1 : x;
          q[yi] = luma_of(px(x, y));
          q[yi + 2] = luma_of(px(x1, y));
          q[ci] = cb;
          q[ci + 2] = cr;
        }
      }
      return;
    }
    case CAMSIM_FORMAT_I420: {
      uint8_t *u = out + size_t(width) * height;
      convert_420(rgb, width, height, out, u, u + size_t(cw) * ch, 1);
      return;
    }
    case CAMSIM_FORMAT_NV12: {
      uint8_t *uv = out + size_t(width) * height;
      convert_420(rgb, width, height, out, uv, uv + 1, 2);
      return;
    }
    default:
      return;
  }
}

// One frame for the descriptor; errno and -1 on failure, as read() gives them.
ssize_t capture_read(int fd, const Descriptor &d, void *buf, size_t len) {
  State &s = state();
  std::unique_lock<DeviceLock> g(s.lock);
  const std::string &node = d.node;
  if ((d.flags & O_ACCMODE) == O_WRONLY) {
    errno = EBADF;
    return -1;
  }
  if (!is_capture_node(node)) {
    errno = EINVAL;
    return -1;
  }
  // The frame's size, checked again after a wait, in which another thread
  // may have set a new format.
  Layout l;
  auto fits = [&](Capture &c) {
    if (c.width == 0) {
      const StreamConfig &config = s.config[node];
      c.width = config.width;
      c.height = config.height;
    }
    if (!layout_of(c.format, c.width, c.height, &l)) return EINVAL;
    if (buf == nullptr) return EFAULT;
    if (len < total(l)) return EINVAL;
    return 0;
  };
  if (const int err = fits(s.captures[fd])) {
    errno = err;
    return -1;
  }
  Capture *ready = nullptr;
  bool waited = false;
  for (;;) {
    const Ready r = frame_ready(s, fd, &ready);
    if (r == Ready::kGone) {
      errno = EBADF;
      return -1;
    }
    if (r == Ready::kNow) break;
    if (fcntl(fd, F_GETFL) & O_NONBLOCK) {
      errno = EAGAIN;
      return -1;
    }
    // A blocking read waits for the frame as a driver's interruptible wait
    // does, with the lock released; the slices see a close or a lifted stall.
    g.unlock();
    pollfd p{fd, POLLIN, 0};
    poll(&p, 1, 50);
    g.lock();
    waited = true;
  }
  Capture &c = *ready;
  if (const int err = waited ? fits(c) : 0) {
    errno = err;
    return -1;
  }
  if (const int err = take_read_fault(s)) {
    // A failed capture costs its frame, except an interrupted wait.
    if (c.interval_ns > 0 && err != EINTR) c.frame++;
    arm(fd, s, &c);
    errno = err;
    return -1;
  }
  const uint32_t format = c.format;
  const int width = c.width, height = c.height;
  const uint64_t frame = c.frame++;
  c.last.sequence = frame;
  c.last.timestamp_ns = c.interval_ns > 0 ? uint64_t(c.start_ns + int64_t(frame) * c.interval_ns)
                                          : uint64_t(now_ns(CLOCK_MONOTONIC));
  c.delivered = true;
  if (s.block_after > 0) s.block_after--;
  arm(fd, s, &c);
  log_frame(node, c.last);
  // Painting and conversion run under the descriptor's own lock, so that
  // the captures of several streams go side by side; a second read on the
  // same descriptor meanwhile paints on a canvas of its own.
  if (!c.canvas) c.canvas = std::make_shared<Canvas>();
  std::shared_ptr<Canvas> canvas = c.canvas;
  std::unique_lock<std::mutex> painting(canvas->lock, std::try_to_lock);
  if (!painting.owns_lock()) {
    canvas = std::make_shared<Canvas>();
    painting = std::unique_lock<std::mutex>(canvas->lock);
  }
  take_overlays(s, &canvas->layers);
  take_masks(s, &canvas->layers);
  g.unlock();
  canvas->rgb.resize(size_t(width) * height * 3);
  paint_picture(canvas->layers, canvas->rgb.data(), width, height, frame);
  convert(canvas->rgb.data(), format, width, height, static_cast<uint8_t *>(buf));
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
  if (!layout_of(f.format, f.width, f.height, &l)) return -EINVAL;
  Capture &c = s.captures[fd];
  c.format = f.format;
  c.width = f.width;
  c.height = f.height;
  c.frame = 0;
  c.start_ns = -1;
  c.delivered = false;
  arm(fd, s, &c);
  StreamConfig &config = s.config[node];
  config.width = f.width;
  config.height = f.height;
  return 0;
}

int capture_interval_request(State &s, int fd, const std::string &node, const void *record) {
  if (!is_capture_node(node)) return -ENOTTY;
  if (record == nullptr) return -EFAULT;
  CamsimCaptureInterval i;
  std::memcpy(&i, record, sizeof i);
  if (i.numerator != 0 && i.denominator == 0) return -EINVAL;
  const int64_t ns =
      i.numerator == 0 ? 0 : int64_t(uint64_t(i.numerator) * 1000000000u / i.denominator);
  if (i.numerator != 0 && ns <= 0) return -EINVAL;
  Capture &c = s.captures[fd];
  c.interval_ns = ns;
  c.frame = 0;
  c.start_ns = -1;
  c.delivered = false;
  arm(fd, s, &c);
  return 0;
}

int capture_info_request(State &s, int fd, const std::string &node, void *record) {
  if (!is_capture_node(node)) return -ENOTTY;
  if (record == nullptr) return -EFAULT;
  auto c = s.captures.find(fd);
  if (c == s.captures.end() || !c->second.delivered) return -ENODATA;
  std::memcpy(record, &c->second.last, sizeof c->second.last);
  return 0;
}

bool is_capture_node(const std::string &node) {
  // rfind from position 0 is a prefix test, which leaves out the JPEG nodes.
  return node == "/dev/camquad" || node.rfind("/dev/cam", 0) == 0;
}

int capture_node_fd(int flags) {
  int tfd_flags = 0;
  if (flags & O_CLOEXEC) tfd_flags |= TFD_CLOEXEC;
  if (flags & O_NONBLOCK) tfd_flags |= TFD_NONBLOCK;
  const int fd = timerfd_create(CLOCK_MONOTONIC, tfd_flags);
  if (fd < 0) return -1;
  State &s = state();
  static const bool from_env = [&s] {
    if (const char *after = std::getenv("CAMSIM_BLOCK_READS")) s.block_after = std::atoi(after);
    return true;
  }();
  (void)from_env;
  arm(fd, s, nullptr);
  return fd;
}

void capture_lift_stall(State &s) {
  s.block_after = -1;
  arm_all(s);
}

}  // namespace camsim

using namespace camsim;

extern "C" {

__attribute__((visibility("default"))) ssize_t read(int fd, void *buf, size_t len) {
  Descriptor d;
  if (!node_of(fd, &d)) return real_read(fd, buf, len);
  return capture_read(fd, d, buf, len);
}

void camsim_block_reads(int after) {
  State &s = state();
  std::lock_guard<DeviceLock> g(s.lock);
  s.block_after = after < 0 ? -1 : after;
  arm_all(s);
}

size_t camsim_frame_size(uint32_t format, int32_t width, int32_t height) {
  Layout l;
  // 0 marks an unknown format or a side outside 1 to 8192.
  return layout_of(format, width, height, &l) ? total(l) : 0;
}

}  // extern "C"
