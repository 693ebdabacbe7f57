/* SPDX-License-Identifier: LGPL-2.1-or-later */
// Simulated camera driver: the device nodes, their requests and overlay memory.

// The simulator defines the plain entry points and their 64-bit forms side by
// side, so it sees the C library's declarations of both: with 64-bit offsets
// or time the headers would rename the plain ones onto the 64-bit symbols.
#undef _FILE_OFFSET_BITS
#undef _TIME_BITS

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "camsim_state.h"

namespace camsim {
namespace {

constexpr size_t kStreamConfigSize = 440;
constexpr size_t kModifyRecordSize = 24;
// Bytes a program may map beyond the size it asked for; the guard starts after them.
constexpr uint32_t kRegionHeader = 32;
// Least length of the guard; rounding up to whole pages usually makes it longer.
constexpr uint32_t kGuardBytes = 64;
constexpr uint8_t kFill = 0xCD;  // fresh overlay memory and its guard

using Guard = std::lock_guard<DeviceLock>;

bool is_node(const char *path) {
  return node_index(path) >= 0;
}

template <typename F>
F next_symbol(const char *name) {
  // RTLD_NEXT searches after this object. A plain lookup could find the interposed function itself
  // and recurse without end.
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

using OpenFn = int (*)(const char *, int, ...);
using CloseFn = int (*)(int);
using IoctlFn = int (*)(int, unsigned long, ...);
using MmapFn = void *(*)(void *, size_t, int, int, int, off_t);
using Mmap64Fn = void *(*)(void *, size_t, int, int, int, off64_t);
using MunmapFn = int (*)(void *, size_t);
using FopenFn = FILE *(*)(const char *, const char *);
using StatFn = int (*)(const char *, void *);

// Each use has its own static pointer, so the symbol is looked up on the first pass through that
// call site and reused afterwards.
#define CAMSIM_REAL(type, name)                      \
  ([]() {                                            \
    static const type fn = next_symbol<type>(#name); \
    return fn;                                       \
  }())

size_t page_size() {
  static const size_t p = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return p;
}

// Counts one step of the driver; the errno to fail it with when it is the
// step that camsim_fail_step named, else 0.
int step_fault(State &s, CamsimStepKind kind, const std::string &node, unsigned long code) {
  Device &d = *s.dev;
  if (++d.steps != d.step_fail_nth || d.step_err == 0) return 0;
  d.step_failed = 1;
  d.failed_step = CamsimStep{};
  d.failed_step.kind = kind;
  std::snprintf(d.failed_step.node, sizeof d.failed_step.node, "%s", node.c_str());
  d.failed_step.code = code;
  return d.step_err;
}

uint64_t overlay_memory_in_use(const Device &d) {
  uint64_t used = 0;
  for (uint32_t i = 0; i < d.overlay_count; ++i) used += d.overlays[i].overlay.extent;
  return used;
}

const Overlay *find_overlay(const Device &d, uint32_t handle) {
  for (uint32_t i = 0; i < d.overlay_count; ++i)
    if (d.overlays[i].handle == handle) return &d.overlays[i].overlay;
  return nullptr;
}

// Takes the overlay out and gives its pages back: handles are not reused
// before a reset, so the memory file would otherwise grow with every
// allocation, in a /dev/shm that may be small.
bool release_overlay(Device &d, uint32_t handle) {
  for (uint32_t i = 0; i < d.overlay_count; ++i) {
    if (d.overlays[i].handle != handle) continue;
    fallocate(memory_fd(), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, off_t(handle),
              off_t(d.overlays[i].overlay.extent));
    std::memmove(&d.overlays[i], &d.overlays[i + 1],
                 (d.overlay_count - i - 1) * sizeof d.overlays[0]);
    --d.overlay_count;
    return true;
  }
  return false;
}

Device::FaultSlot *find_fault(Device &d, unsigned long code) {
  for (Device::FaultSlot &f : d.faults)
    if (f.used && f.code == code) return &f;
  return nullptr;
}

// A mask number the driver holds, or nullptr.
Device::MaskSlot *find_mask(Device &d, int32_t number) {
  if (number < 0 || number >= kMaxMasks || !d.masks[number].used) return nullptr;
  return &d.masks[number];
}

// Path to open in place of path, when a redirect names one.
std::string redirected(const char *path) {
  touch_device();
  if (path == nullptr) return {};
  State &s = state();
  std::lock_guard<std::mutex> g(s.local);
  auto it = s.redirects.find(path);
  return it == s.redirects.end() ? std::string{} : it->second;
}

int open_node(const char *path, int flags) {
  State &s = state();
  Guard g(s.lock);
  s.opens[path]++;
  s.open_flags[path] = flags;
  if (int err = step_fault(s, CAMSIM_STEP_OPEN, path, 0)) {
    errno = err;
    return -1;
  }
  if (!s.dev->nodes[node_index(path)].present) {
    errno = ENOENT;
    return -1;
  }
  // A real descriptor stands for the node, so that descriptor numbers stay
  // unique in the process; its content is never used.
  int fd = is_capture_node(path) ? capture_node_fd(flags)
                                 : memfd_create(path, (flags & O_CLOEXEC) ? MFD_CLOEXEC : 0);
  if (fd < 0) return -1;
  std::lock_guard<std::mutex> local(s.local);
  s.descriptors[fd] = {path, flags};
  return fd;
}

// An access mode of 3 (ioctl only) neither reads nor writes.
bool opened_for_reading(int flags) {
  const int mode = flags & O_ACCMODE;
  return mode == O_RDONLY || mode == O_RDWR;
}
bool opened_for_writing(int flags) {
  const int mode = flags & O_ACCMODE;
  return mode == O_WRONLY || mode == O_RDWR;
}

// Requests that change what the driver holds.  The driver checks the file's
// write mode for them and refuses a descriptor not opened for writing with
// EBADF; the queries need no mode.
bool changes_driver_state(unsigned long code) {
  switch (code) {
    case CAMSIM_REQ_OVERLAY_ALLOC:
    case CAMSIM_REQ_OVERLAY_RELEASE:
    case CAMSIM_REQ_SET_PALETTE_ENTRY:
    case CAMSIM_REQ_ADD_GLOBAL_MASK:
    case CAMSIM_REQ_MODIFY_GLOBAL_MASK:
    case CAMSIM_REQ_REMOVE_GLOBAL_MASK:
    case CAMSIM_REQ_REMOVE_ALL_GLOBAL_MASKS:
    case CAMSIM_REQ_CAPTURE_FORMAT:
    case CAMSIM_REQ_CAPTURE_INTERVAL:
      return true;
    default:
      return false;
  }
}

bool ensure_backing(uint64_t size) {
  const int fd = memory_fd();
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  if (static_cast<uint64_t>(st.st_size) >= size) return true;
  return ftruncate(fd, static_cast<off_t>(size)) == 0;
}

bool write_backing(uint64_t offset, const void *buf, size_t len) {
  return pwrite(memory_fd(), buf, len, static_cast<off_t>(offset)) == static_cast<ssize_t>(len);
}

// Refusal set up for this request, if any: the errno to fail with, else 0.
int injected_fault(State &s, unsigned long code) {
  Device::FaultSlot *slot = find_fault(*s.dev, code);
  if (slot == nullptr || slot->fault.err == 0) return 0;
  Fault &f = slot->fault;
  if (f.nth == 0) return f.err;
  if (++f.seen < f.nth) return 0;
  int err = f.err;
  slot->used = 0;
  return err;
}

size_t record_size(unsigned long code) {
  switch (code) {
    case CAMSIM_REQ_STREAM_CONFIG:
      return kStreamConfigSize;
    case CAMSIM_REQ_SET_PALETTE_ENTRY:
      return kPaletteRecordSize;
    case CAMSIM_REQ_MODIFY_GLOBAL_MASK:
      return kModifyRecordSize;
    case CAMSIM_REQ_REMOVE_GLOBAL_MASK:
      return sizeof(int32_t);
    case CAMSIM_REQ_CAPTURE_FORMAT:
      return sizeof(CamsimCaptureFormat);
    case CAMSIM_REQ_CAPTURE_INTERVAL:
      return sizeof(CamsimCaptureInterval);
    case CAMSIM_REQ_CAPTURE_INFO:
      return sizeof(CamsimCaptureInfo);
    default:
      return 0;
  }
}

// A driver refuses a request with a negative error code.
constexpr int driver_error(int err) {
  return -err;
}

// The kernel hands a driver's answer -e, for an error code e up to 4095, to
// the caller as -1 with errno e; any other answer comes back as it is.
constexpr int kMaxErrno = 4095;
int syscall_result(int answer) {
  // For example, -12 becomes -1 with errno 12, while -5000 lies outside the range and is returned
  // unchanged.
  if (answer < 0 && answer >= -kMaxErrno) {
    errno = -answer;
    return -1;
  }
  return answer;
}

int32_t load32(const uint8_t *p) {
  int32_t v;
  // Copying works at any alignment, which reading through a cast pointer does not.
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Answers one request as the driver does: a result, or a negative error code.
// The driver type and the availability answer are the test's settings, so a
// negative one set there is an error code too.
int answer(State &s, int fd, const std::string &node, unsigned long code, uintptr_t arg) {
  // Integer arguments are 32-bit on the camera; the upper half of a host
  // register holding one is undefined.
  const uint32_t value = static_cast<uint32_t>(arg);
  uint8_t *rec = reinterpret_cast<uint8_t *>(arg);
  Device &d = *s.dev;
  switch (code) {
    case CAMSIM_REQ_DRIVER_TYPE:
      return d.driver_type;
    case CAMSIM_REQ_STREAM_CONFIG: {
      if (rec == nullptr) return driver_error(EFAULT);
      const StreamConfig &c = s.config[node];
      std::memset(rec, 0xA5, kStreamConfigSize);  // fields the library must not rely on
      std::memcpy(rec + 4, &c.rotation, 4);
      std::memcpy(rec + 16, &c.width, 4);
      std::memcpy(rec + 20, &c.height, 4);
      return 0;
    }
    case CAMSIM_REQ_AVAILABILITY:
      return d.availability;
    case CAMSIM_REQ_OVERLAY_ALLOC: {
      const int32_t n = static_cast<int32_t>(value);
      if (n <= 0) return driver_error(EINVAL);
      const size_t page = page_size();
      if (d.next_handle == 0) d.next_handle = static_cast<uint32_t>(page);
      const uint64_t extent = (uint64_t(n) + kRegionHeader + kGuardBytes + page - 1) / page * page;
      const uint64_t handle = d.next_handle;
      if (handle + extent > 0x7FFFFFFFu || d.overlay_count == kMaxOverlays)
        return driver_error(ENOMEM);
      if (d.overlay_memory != 0 && overlay_memory_in_use(d) + extent > d.overlay_memory)
        return driver_error(ENOMEM);
      if (!ensure_backing(handle + extent)) return driver_error(ENOMEM);
      std::vector<uint8_t> fill(extent, kFill);
      if (!write_backing(handle, fill.data(), fill.size())) return driver_error(ENOMEM);
      d.overlays[d.overlay_count++] = {static_cast<uint32_t>(handle),
                                       {static_cast<uint32_t>(n), static_cast<uint32_t>(extent)}};
      d.next_handle = static_cast<uint32_t>(handle + extent);
      return static_cast<int>(handle);
    }
    case CAMSIM_REQ_OVERLAY_RELEASE:
      if (!release_overlay(d, value)) return driver_error(EINVAL);
      return 0;
    case CAMSIM_REQ_SET_PALETTE_ENTRY:
      if (rec == nullptr) return driver_error(EFAULT);
      if (rec[0] >= kPaletteEntries) return driver_error(EINVAL);
      d.palette[rec[0]].set = 1;
      std::memcpy(d.palette[rec[0]].record, rec, kPaletteRecordSize);
      return 0;
    case CAMSIM_REQ_ADD_GLOBAL_MASK:
      for (int32_t n = 0; n < d.mask_limit && n < kMaxMasks; ++n) {
        if (!d.masks[n].used) {
          d.masks[n] = {};
          d.masks[n].used = 1;
          d.masks[n].mask.number = n;
          return n;
        }
      }
      return driver_error(ENOSPC);
    case CAMSIM_REQ_MODIFY_GLOBAL_MASK: {
      if (rec == nullptr) return driver_error(EFAULT);
      Device::MaskSlot *slot = find_mask(d, load32(rec));
      if (slot == nullptr) return driver_error(EINVAL);
      CamsimMask &m = slot->mask;
      m.drawn = 1;
      m.top_left = static_cast<uint32_t>(load32(rec + 4));
      m.bot_right = static_cast<uint32_t>(load32(rec + 8));
      m.cfg = static_cast<uint32_t>(load32(rec + 12));
      m.reserved = static_cast<uint32_t>(load32(rec + 16));
      m.channel = static_cast<uint32_t>(load32(rec + 20));
      return 0;
    }
    case CAMSIM_REQ_REMOVE_GLOBAL_MASK: {
      if (rec == nullptr) return driver_error(EFAULT);
      Device::MaskSlot *slot = find_mask(d, load32(rec));
      if (slot == nullptr) return driver_error(EINVAL);
      slot->used = 0;
      return 0;
    }
    case CAMSIM_REQ_REMOVE_ALL_GLOBAL_MASKS:
      for (Device::MaskSlot &m : d.masks) m.used = 0;
      return 0;
    case CAMSIM_REQ_CAPTURE_FORMAT:
      return capture_format_request(s, fd, node, rec);
    case CAMSIM_REQ_CAPTURE_INTERVAL:
      return capture_interval_request(s, fd, node, rec);
    case CAMSIM_REQ_CAPTURE_INFO:
      return capture_info_request(s, fd, node, rec);
    default:
      return driver_error(ENOTTY);
  }
}

int node_ioctl(int fd, const Descriptor &d, unsigned long code, uintptr_t arg) {
  State &s = state();
  Guard g(s.lock);
  const std::string &node = d.node;
  CamsimRequest r{};
  std::snprintf(r.node, sizeof r.node, "%s", node.c_str());
  r.code = code;
  r.arg = arg;
  r.open_flags = d.flags;
  const size_t len = record_size(code);
  const bool reads_record = code == CAMSIM_REQ_STREAM_CONFIG || code == CAMSIM_REQ_CAPTURE_INFO;
  if (len != 0 && arg != 0 && !reads_record) {
    std::memcpy(r.data, reinterpret_cast<const void *>(arg), len);
    r.data_len = static_cast<uint32_t>(len);
  }
  int driver_answer;
  if (int err = step_fault(s, CAMSIM_STEP_REQUEST, node, code)) {
    driver_answer = driver_error(err);
  } else if (changes_driver_state(code) && !opened_for_writing(d.flags)) {
    driver_answer = driver_error(EBADF);
  } else if (int err = injected_fault(s, code)) {
    driver_answer = driver_error(err);
  } else {
    driver_answer = answer(s, fd, node, code, arg);
  }
  r.result = syscall_result(driver_answer);
  const int saved_errno = errno;
  if (reads_record && r.result >= 0) {
    std::memcpy(r.data, reinterpret_cast<const void *>(arg), len);
    r.data_len = static_cast<uint32_t>(len);
  }
  if (s.log.size() == CAMSIM_LOG_ENTRIES) s.log.pop_front();
  s.log.push_back(r);
  ++s.request_counts[code];
  errno = saved_errno;
  return r.result;
}

void *node_mmap(const Descriptor &d, void *addr, size_t len, int prot, int flags, off64_t offset) {
  State &s = state();
  Guard g(s.lock);
  if (int err = step_fault(s, CAMSIM_STEP_MMAP, d.node, 0)) {
    errno = err;
    return MAP_FAILED;
  }
  // The kernel maps no descriptor that was not opened for reading, and no
  // shared writable mapping of one that was not opened for writing.
  if (!opened_for_reading(d.flags) ||
      ((flags & MAP_SHARED) && (prot & PROT_WRITE) && !opened_for_writing(d.flags))) {
    errno = EACCES;
    return MAP_FAILED;
  }
  if (s.dev->mmap_err != 0) {
    errno = s.dev->mmap_err;
    return MAP_FAILED;
  }
  const Overlay *o = find_overlay(*s.dev, static_cast<uint32_t>(offset));
  if (offset <= 0 || offset > 0x7FFFFFFF || o == nullptr || !(flags & MAP_SHARED) || len == 0 ||
      len > uint64_t(o->size) + kRegionHeader) {
    errno = EINVAL;
    return MAP_FAILED;
  }
  const int memfd = memory_fd();
  if (memfd < 0) {
    errno = ENOMEM;
    return MAP_FAILED;
  }
  void *p = CAMSIM_REAL(Mmap64Fn, mmap64)(addr, len, prot, flags, memfd, offset);
  if (p != MAP_FAILED) {
    std::lock_guard<std::mutex> local(s.local);
    s.mappings[reinterpret_cast<uintptr_t>(p)] = len;
  }
  return p;
}

}  // namespace

State &state() {
  static State *s = new State;  // never destroyed: interposed calls may come during exit
  return *s;
}

bool node_of(int fd, Descriptor *d) {
  touch_device();
  State &s = state();
  std::lock_guard<std::mutex> g(s.local);
  auto it = s.descriptors.find(fd);
  if (it == s.descriptors.end()) return false;
  *d = it->second;
  return true;
}

bool read_backing(uint64_t offset, void *buf, size_t len) {
  const int fd = memory_fd();
  return fd >= 0 && pread(fd, buf, len, static_cast<off_t>(offset)) == static_cast<ssize_t>(len);
}

// open and open64: a node is answered here, any other path (redirected or not)
// goes to the system; the mode argument exists only with O_CREAT or O_TMPFILE.
int open_path(OpenFn real, const char *path, int flags, va_list ap) {
  mode_t mode = 0;
  // O_TMPFILE has several bits and shares one with O_DIRECTORY, so all of them are compared. A
  // simple non-zero test would fetch a mode that a directory open does not pass.
  if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) mode = va_arg(ap, mode_t);
  // Nodes are tested first, so a redirect set for a node's path has no effect on open.
  if (is_node(path)) return open_node(path, flags);
  std::string to = redirected(path);
  // Passing mode 0 does no harm, as the system ignores the argument when the flags do not call for
  // it.
  return real(to.empty() ? path : to.c_str(), flags, mode);
}

// ioctl and its 64-bit-time form: a node's request is answered here.
int ioctl_with(IoctlFn real, int fd, unsigned long code, va_list ap) {
  uintptr_t arg = va_arg(ap, uintptr_t);
  Descriptor d;
  if (node_of(fd, &d)) return node_ioctl(fd, d, code, arg);
  return real(fd, code, arg);
}

void *mmap_with(void *addr, size_t len, int prot, int flags, int fd, off64_t offset) {
  Descriptor d;
  // Anonymous mappings usually come with descriptor -1 and skip the lookup and its lock.
  if (fd >= 0 && node_of(fd, &d)) return node_mmap(d, addr, len, prot, flags, offset);
  return CAMSIM_REAL(Mmap64Fn, mmap64)(addr, len, prot, flags, fd, offset);
}

// The status of a redirected path is that of the file it is opened as.
int stat_path(StatFn real, const char *path, void *buf) {
  std::string to = redirected(path);
  return real(to.empty() ? path : to.c_str(), buf);
}

int take_read_fault(State &s) {
  Device &d = *s.dev;
  if (d.read_err == 0) return 0;
  if (d.read_pass > 0) {
    d.read_pass--;
    return 0;
  }
  const int err = d.read_err;
  if (d.read_fail > 0 && --d.read_fail == 0) d.read_err = 0;
  return err;
}

}  // namespace camsim

using namespace camsim;

// ---- interposed system calls ----

extern "C" {

__attribute__((visibility("default"))) int open(const char *path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  int fd = open_path(CAMSIM_REAL(OpenFn, open), path, flags, ap);
  va_end(ap);
  return fd;
}

__attribute__((visibility("default"))) int open64(const char *path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  int fd = open_path(CAMSIM_REAL(OpenFn, open64), path, flags, ap);
  va_end(ap);
  return fd;
}

__attribute__((visibility("default"))) FILE *fopen(const char *path, const char *mode) {
  std::string to = redirected(path);
  return CAMSIM_REAL(FopenFn, fopen)(to.empty() ? path : to.c_str(), mode);
}

__attribute__((visibility("default"))) FILE *fopen64(const char *path, const char *mode) {
  std::string to = redirected(path);
  return CAMSIM_REAL(FopenFn, fopen64)(to.empty() ? path : to.c_str(), mode);
}

__attribute__((visibility("default"))) int close(int fd) {
  touch_device();
  State &s = state();
  bool node;
  {
    std::lock_guard<std::mutex> local(s.local);
    node = s.descriptors.erase(fd) != 0;
  }
  if (node) {
    Guard g(s.lock);
    s.captures.erase(fd);
  }
  return CAMSIM_REAL(CloseFn, close)(fd);
}

__attribute__((visibility("default"))) int ioctl(int fd, unsigned long code, ...) {
  va_list ap;
  va_start(ap, code);
  int result = ioctl_with(CAMSIM_REAL(IoctlFn, ioctl), fd, code, ap);
  va_end(ap);
  return result;
}

__attribute__((visibility("default"))) void *mmap(void *addr, size_t len, int prot, int flags,
                                                  int fd, off_t offset) {
  return mmap_with(addr, len, prot, flags, fd, offset);
}

__attribute__((visibility("default"))) void *mmap64(void *addr, size_t len, int prot, int flags,
                                                    int fd, off64_t offset) {
  return mmap_with(addr, len, prot, flags, fd, offset);
}

__attribute__((visibility("default"))) int stat(const char *path, struct stat *buf) {
  // A node's path gets no special answer; unless redirected, its status is whatever the system
  // reports.
  return stat_path(CAMSIM_REAL(StatFn, stat), path, buf);
}

__attribute__((visibility("default"))) int stat64(const char *path, struct stat64 *buf) {
  return stat_path(CAMSIM_REAL(StatFn, stat64), path, buf);
}

#if __TIMESIZE == 32
// What a program built with 64-bit time calls on a 32-bit processor in place
// of ioctl and stat.
__attribute__((visibility("default"))) int __ioctl_time64(int fd, unsigned long code, ...) {
  va_list ap;
  va_start(ap, code);
  int result = ioctl_with(CAMSIM_REAL(IoctlFn, __ioctl_time64), fd, code, ap);
  va_end(ap);
  return result;
}

__attribute__((visibility("default"))) int __stat64_time64(const char *path, void *buf) {
  return stat_path(CAMSIM_REAL(StatFn, __stat64_time64), path, buf);
}
#endif

__attribute__((visibility("default"))) int munmap(void *addr, size_t len) {
  touch_device();
  int err = 0;
  State &s = state();
  bool ours;
  {
    std::lock_guard<std::mutex> local(s.local);
    ours = s.mappings.erase(reinterpret_cast<uintptr_t>(addr)) != 0;
  }
  if (ours) {
    Guard g(s.lock);
    err = step_fault(s, CAMSIM_STEP_MUNMAP, "", 0);
    if (err == 0) err = s.dev->munmap_err;
  }
  const int result = CAMSIM_REAL(MunmapFn, munmap)(addr, len);
  if (err != 0) {
    errno = err;
    return -1;
  }
  return result;
}

// ---- control API ----

void camsim_reset(void) {
  State &s = state();
  Guard g(s.lock);
  reset_device(*s.dev);
  memory_fd();
  s.opens.clear();
  s.open_flags.clear();
  {
    std::lock_guard<std::mutex> local(s.local);
    s.redirects.clear();
  }
  capture_lift_stall(s);
  s.log.clear();
  s.request_counts.clear();
}

void camsim_set_node_present(const char *node, int present) {
  State &s = state();
  Guard g(s.lock);
  const int i = node_index(node);
  if (i >= 0) s.dev->nodes[i].present = present != 0;
}

void camsim_set_stream_config(const char *node, uint32_t rotation, int32_t width, int32_t height) {
  State &s = state();
  Guard g(s.lock);
  s.config[node] = {rotation, width, height};
}

void camsim_set_driver_type(int32_t type) {
  State &s = state();
  Guard g(s.lock);
  s.dev->driver_type = type;
}

void camsim_set_availability(int32_t result) {
  State &s = state();
  Guard g(s.lock);
  s.dev->availability = result;
}

void camsim_set_mask_limit(int count) {
  State &s = state();
  Guard g(s.lock);
  s.dev->mask_limit = count < kMaxMasks ? count : kMaxMasks;
}

namespace {
void set_fault(unsigned long code, Fault f) {
  State &s = state();
  Guard g(s.lock);
  Device::FaultSlot *slot = find_fault(*s.dev, code);
  for (Device::FaultSlot &free : s.dev->faults)
    if (slot == nullptr && !free.used) slot = &free;
  if (slot == nullptr) {
    std::fprintf(stderr, "camsim: more than %d request faults at once\n", kMaxFaults);
    std::abort();
  }
  *slot = {code, 1, f};
}
}  // namespace

void camsim_fail_request(unsigned long code, int err) {
  set_fault(code, {err, 0, 0});
}

void camsim_fail_request_nth(unsigned long code, int nth, int err) {
  set_fault(code, {err, nth, 0});
}

void camsim_fail_mmap(int err) {
  State &s = state();
  Guard g(s.lock);
  s.dev->mmap_err = err;
}

void camsim_fail_read(int err, int after, int count) {
  State &s = state();
  Guard g(s.lock);
  s.dev->read_err = count == 0 ? 0 : err;
  s.dev->read_pass = after > 0 ? after : 0;
  s.dev->read_fail = count;
}

void camsim_fail_munmap(int err) {
  State &s = state();
  Guard g(s.lock);
  s.dev->munmap_err = err;
}

void camsim_redirect_path(const char *from, const char *to) {
  State &s = state();
  std::lock_guard<std::mutex> g(s.local);
  if (to == nullptr)
    s.redirects.erase(from);
  else
    s.redirects[from] = to;
}

int camsim_requests(CamsimRequest *out, int max) {
  State &s = state();
  Guard g(s.lock);
  const int n = static_cast<int>(s.log.size());
  for (int i = 0; i < n && i < max; ++i) out[i] = s.log[i];
  return n;
}

int camsim_request_count(unsigned long code) {
  State &s = state();
  Guard g(s.lock);
  auto it = s.request_counts.find(code);
  return it == s.request_counts.end() ? 0 : it->second;
}

void camsim_clear_requests(void) {
  State &s = state();
  Guard g(s.lock);
  s.log.clear();
  s.request_counts.clear();
}

int camsim_open_count(const char *node) {
  State &s = state();
  Guard g(s.lock);
  auto it = s.opens.find(node);
  return it == s.opens.end() ? 0 : it->second;
}

int camsim_open_flags(const char *node) {
  State &s = state();
  Guard g(s.lock);
  auto it = s.open_flags.find(node);
  return it == s.open_flags.end() ? -1 : it->second;
}

int camsim_open_descriptors(void) {
  State &s = state();
  std::lock_guard<std::mutex> g(s.local);
  return static_cast<int>(s.descriptors.size());
}

int camsim_overlay_count(void) {
  State &s = state();
  Guard g(s.lock);
  return static_cast<int>(s.dev->overlay_count);
}

int camsim_overlay_handles(uint32_t *handles, int max) {
  State &s = state();
  Guard g(s.lock);
  const int n = static_cast<int>(s.dev->overlay_count);
  for (int i = 0; i < n && i < max; ++i) handles[i] = s.dev->overlays[i].handle;
  return n;
}

uint32_t camsim_overlay_size(uint32_t handle) {
  State &s = state();
  Guard g(s.lock);
  const Overlay *o = find_overlay(*s.dev, handle);
  return o == nullptr ? 0 : o->size;
}

int camsim_overlay_read(uint32_t handle, size_t offset, void *buf, size_t len) {
  State &s = state();
  Guard g(s.lock);
  const Overlay *o = find_overlay(*s.dev, handle);
  if (o == nullptr || offset > o->extent || len > o->extent - offset) return -1;
  return read_backing(uint64_t(handle) + offset, buf, len) ? 0 : -1;
}

int camsim_overlay_guard_intact(uint32_t handle) {
  State &s = state();
  Guard g(s.lock);
  const Overlay *o = find_overlay(*s.dev, handle);
  if (o == nullptr) return 0;
  const size_t start = size_t(o->size) + kRegionHeader;
  std::vector<uint8_t> guard(o->extent - start);
  if (!read_backing(uint64_t(handle) + start, guard.data(), guard.size())) return 0;
  for (uint8_t b : guard)
    if (b != kFill) return 0;
  return 1;
}

int camsim_live_mappings(void) {
  State &s = state();
  std::lock_guard<std::mutex> g(s.local);
  return static_cast<int>(s.mappings.size());
}

int camsim_masks(CamsimMask *out, int max) {
  State &s = state();
  Guard g(s.lock);
  int n = 0;
  for (const Device::MaskSlot &m : s.dev->masks) {
    if (!m.used) continue;
    if (n < max) out[n] = m.mask;
    ++n;
  }
  return n;
}

int camsim_palette_entry(int index, uint8_t record[9]) {
  State &s = state();
  Guard g(s.lock);
  if (index < 0 || index >= kPaletteEntries || !s.dev->palette[index].set) return 0;
  std::memcpy(record, s.dev->palette[index].record, kPaletteRecordSize);
  return 1;
}

// ---- step faults and driver memory ----

void camsim_fail_step(int nth, int err) {
  State &s = state();
  Guard g(s.lock);
  s.dev->steps = 0;
  s.dev->step_fail_nth = nth;
  s.dev->step_err = err;
  s.dev->step_failed = 0;
}

int camsim_step_count(void) {
  State &s = state();
  Guard g(s.lock);
  return s.dev->steps;
}

int camsim_failed_step(CamsimStep *out) {
  State &s = state();
  Guard g(s.lock);
  if (!s.dev->step_failed) return 0;
  *out = s.dev->failed_step;
  return 1;
}

void camsim_set_overlay_memory(size_t bytes) {
  State &s = state();
  Guard g(s.lock);
  s.dev->overlay_memory = bytes;
}

}  // extern "C"
