/* SPDX-License-Identifier: LGPL-2.1-or-later */
// The simulated camera as one device for every process that opens it.
//
// The device is a file of one Device record in /dev/shm (or, without it,
// $XDG_RUNTIME_DIR or /tmp), named after CAMSIM_DEVICE (default "camsim"),
// owner-only, mapped shared by every process on it.  Its lock is a POSIX
// record lock on the file's first byte, taken under a mutex of the process:
// record locks exclude processes, not threads, and the kernel drops them
// when their holder dies, so a process killed inside a request cannot leave
// the camera locked.  Each process also holds a read lock on the second byte
// for as long as it lives: the first process to find that byte free is
// alone on the device and starts it fresh, as a camera starts after power-up,
// and the last one to leave removes the files.
#include "camsim_state.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace camsim {

const char *const kNodes[kNodeCount] = {
    "/dev/camquad", "/dev/cam0",  "/dev/cam1",  "/dev/cam2",  "/dev/cam3",  "/dev/cam4",
    "/dev/cam5",    "/dev/cam6",  "/dev/cam7",  "/dev/jpegQ", "/dev/jpeg0", "/dev/jpeg1",
    "/dev/jpeg2",   "/dev/jpeg3", "/dev/jpeg4", "/dev/jpeg5", "/dev/jpeg6", "/dev/jpeg7",
};

int node_index(const char *path) {
  if (path == nullptr) return -1;
  for (int i = 0; i < kNodeCount; ++i)
    if (std::strcmp(kNodes[i], path) == 0) return i;
  return -1;
}

namespace {

// Bumped whenever Device changes, so that an older build's file is never read.
constexpr int kLayoutVersion = 1;
constexpr char kMagic[sizeof(Device::magic)] = "camsim-device";
constexpr off_t kLockByte = 0;
constexpr off_t kPresenceByte = 1;

// The simulator's own open, close and mmap are interposed: the device's files
// go to the system's directly.
using OpenFn = int (*)(const char *, int, ...);
using CloseFn = int (*)(int);
using MmapFn = void *(*)(void *, size_t, int, int, int, off_t);

int sys_open(const char *path, int flags, mode_t mode) {
  static const OpenFn fn = reinterpret_cast<OpenFn>(dlsym(RTLD_NEXT, "open"));
  return fn(path, flags, mode);
}
int sys_close(int fd) {
  static const CloseFn fn = reinterpret_cast<CloseFn>(dlsym(RTLD_NEXT, "close"));
  return fn(fd);
}
void *sys_mmap(size_t len, int fd) {
  static const MmapFn fn = reinterpret_cast<MmapFn>(dlsym(RTLD_NEXT, "mmap"));
  return fn(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
}

[[noreturn]] void fail(const char *what, const std::string &path) {
  std::fprintf(stderr, "camsim: %s %s: %s\n", what, path.c_str(), std::strerror(errno));
  std::abort();
}

// A device name is one path component of a few safe characters, so that it
// cannot leave the directory or name a hidden file.
bool valid_name(const char *name) {
  const size_t n = std::strlen(name);
  if (n == 0 || n > 64 || name[0] == '.') return false;
  for (size_t i = 0; i < n; ++i) {
    const char c = name[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
          c == '_' || c == '.'))
      return false;
  }
  return true;
}

std::string directory() {
  if (access("/dev/shm", W_OK | X_OK) == 0) return "/dev/shm";
  const char *run = std::getenv("XDG_RUNTIME_DIR");
  return run != nullptr && run[0] == '/' ? run : "/tmp";
}

// The name carries the layout (version, word size, byte order, record size),
// so that processes of two builds only meet when their records agree.
const std::string &device_path() {
  static const std::string path = [] {
    const char *name = std::getenv("CAMSIM_DEVICE");
    if (name == nullptr || name[0] == '\0') name = "camsim";
    if (!valid_name(name)) {
      errno = EINVAL;
      fail("device name", name);
    }
    const uint16_t probe = 1;
    uint8_t first;
    std::memcpy(&first, &probe, 1);
    return directory() + "/camsim-" + std::to_string(kLayoutVersion) + "-" +
           std::to_string(sizeof(void *) * 8) + (first == 1 ? "le-" : "be-") +
           std::to_string(sizeof(Device)) + "-" + name;
  }();
  return path;
}

std::string memory_path(uint32_t generation) {
  return device_path() + ".mem" + std::to_string(generation);
}

int record_lock(int fd, int cmd, short type, off_t byte) {
  struct flock l {};
  l.l_type = type;
  l.l_whence = SEEK_SET;
  l.l_start = byte;
  l.l_len = 1;
  int r;
  while ((r = fcntl(fd, cmd, &l)) != 0 && errno == EINTR) {
  }
  return r;
}

int device_fd = -1;
pid_t attached_pid = 0;

void leave_device();

// Maps the device; returns with its lock held.  A file that was unlinked
// between open and lock (the last process left meanwhile) is opened again.
void attach(State &s) {
  const std::string &path = device_path();
  for (;;) {
    const int fd = sys_open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) fail("cannot open", path);
    if (record_lock(fd, F_SETLKW, F_WRLCK, kLockByte) != 0) fail("cannot lock", path);
    struct stat st;
    if (fstat(fd, &st) != 0) fail("cannot stat", path);
    if (st.st_nlink == 0) {
      sys_close(fd);
      continue;
    }
    if (!S_ISREG(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
      errno = EPERM;
      fail("not a device file of this user:", path);
    }
    const bool fresh = st.st_size != off_t(sizeof(Device));
    if (fresh && ftruncate(fd, sizeof(Device)) != 0) fail("cannot size", path);
    void *p = sys_mmap(sizeof(Device), fd);
    if (p == MAP_FAILED) fail("cannot map", path);
    s.dev = static_cast<Device *>(p);
    const bool alone = record_lock(fd, F_SETLK, F_WRLCK, kPresenceByte) == 0;
    if (fresh || alone || std::memcmp(s.dev->magic, kMagic, sizeof kMagic) != 0) {
      if (fresh) s.dev->memory_generation = 0;
      reset_device(*s.dev);
    }
    if (record_lock(fd, F_SETLK, F_RDLCK, kPresenceByte) != 0) fail("cannot share", path);
    device_fd = fd;
    attached_pid = getpid();
    memory_fd();
    static const bool registered = std::atexit(leave_device) == 0;
    (void)registered;
    return;
  }
}

// At exit: the last process on the device removes its files.
void leave_device() {
  State &s = state();
  std::lock_guard<DeviceLock> g(s.lock);
  if (attached_pid != getpid()) return;
  if (record_lock(device_fd, F_SETLK, F_WRLCK, kPresenceByte) != 0) return;
  unlink(memory_path(s.dev->memory_generation).c_str());
  unlink(device_path().c_str());
}

}  // namespace

void touch_device() {
  static std::atomic<bool> attached{false};
  if (attached.load(std::memory_order_acquire)) return;
  State &s = state();
  std::lock_guard<DeviceLock> g(s.lock);
  attached.store(true, std::memory_order_release);
}

void DeviceLock::lock() {
  mutex_.lock();
  if (depth_++ > 0) return;
  State &s = state();
  if (s.dev == nullptr) {
    attach(s);
    return;
  }
  // A forked child has the parent's mapping and descriptor but none of its
  // record locks.
  if (attached_pid != getpid()) {
    attached_pid = getpid();
    if (record_lock(device_fd, F_SETLK, F_RDLCK, kPresenceByte) != 0)
      fail("cannot share", device_path());
  }
  if (record_lock(device_fd, F_SETLKW, F_WRLCK, kLockByte) != 0) fail("cannot lock", device_path());
}

void DeviceLock::unlock() {
  if (--depth_ == 0) record_lock(device_fd, F_SETLK, F_UNLCK, kLockByte);
  mutex_.unlock();
}

StreamConfig &NodeConfigs::operator[](const std::string &node) {
  const int i = node_index(node.c_str());
  if (i < 0) return others_[node];
  return state().dev->nodes[i].config;
}

void reset_device(Device &d) {
  unlink(memory_path(d.memory_generation).c_str());
  const uint32_t generation = d.memory_generation + 1;
  d = Device{};
  std::memcpy(d.magic, kMagic, sizeof kMagic);
  for (Device::Node &n : d.nodes) {
    n.present = 1;
    n.config = StreamConfig{};
  }
  d.memory_generation = generation;
  d.driver_type = 1;
  d.mask_limit = 16;
}

int memory_fd() {
  State &s = state();
  const uint32_t generation = s.dev->memory_generation;
  if (s.memfd >= 0 && s.memfd_generation == generation) return s.memfd;
  if (s.memfd >= 0) sys_close(s.memfd);
  s.memfd =
      sys_open(memory_path(generation).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  s.memfd_generation = generation;
  return s.memfd;
}

}  // namespace camsim
