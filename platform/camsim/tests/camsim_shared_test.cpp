/* SPDX-License-Identifier: LGPL-2.1-or-later */
// One simulated camera for every process that opens it: what a second
// process puts into the driver is in this process's frames and state, the
// driver's mask numbers are one pool, and a process killed at any moment
// neither takes its masks with it nor leaves the driver locked.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "camsim/camsim.h"

namespace {

constexpr int kWidth = 64, kHeight = 48;

// The driver's modify record: number, corners (x in bits 16-29, y in 0-13;
// the bottom-right one just outside), configuration (bit 0 on, bits 1-4
// palette entry), reserved, channel.
struct ModifyRecord {
  int32_t number, top_left, bot_right, cfg, reserved, channel;
};

int32_t corner(int x, int y) {
  return int32_t(uint32_t(x) << 16 | uint32_t(y));
}

// A child process that runs work and then waits: its pipe tells the parent
// what work wrote, and the child stays alive until released (or killed).
class Child {
 public:
  template <typename Work>
  explicit Child(Work work) {
    int up[2], down[2];
    EXPECT_EQ(pipe(up), 0);
    EXPECT_EQ(pipe(down), 0);
    pid_ = fork();
    if (pid_ == 0) {
      close(up[0]);
      close(down[1]);
      std::vector<int32_t> out = work();
      const int32_t n = int32_t(out.size());
      bool ok = write(up[1], &n, sizeof n) == sizeof n;
      ok = ok && write(up[1], out.data(), out.size() * sizeof out[0]) ==
                     ssize_t(out.size() * sizeof out[0]);
      char c;
      while (read(down[0], &c, 1) < 0 && errno == EINTR) {
      }
      _exit(ok ? 0 : 1);
    }
    close(up[1]);
    close(down[0]);
    from_ = up[0];
    to_ = down[1];
  }
  ~Child() {
    if (pid_ > 0) release();
    close(from_);
  }

  // What the child's work gave, once it is done.
  std::vector<int32_t> result() {
    int32_t n = 0;
    if (read_all(&n, sizeof n) != sizeof n || n < 0) return {};
    std::vector<int32_t> out(static_cast<size_t>(n));
    read_all(out.data(), out.size() * sizeof out[0]);
    return out;
  }
  int release() {
    close(to_);
    int status = 0;
    EXPECT_EQ(waitpid(pid_, &status, 0), pid_);
    pid_ = -1;
    return status;
  }
  void kill9() {
    kill(pid_, SIGKILL);
    int status = 0;
    EXPECT_EQ(waitpid(pid_, &status, 0), pid_);
    EXPECT_TRUE(WIFSIGNALED(status));
    close(to_);
    pid_ = -1;
  }

 private:
  ssize_t read_all(void *buf, size_t len) {
    size_t got = 0;
    while (got < len) {
      const ssize_t r = read(from_, static_cast<char *>(buf) + got, len - got);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      got += size_t(r);
    }
    return ssize_t(got);
  }

  pid_t pid_ = -1;
  int from_ = -1, to_ = -1;
};

// Draws a mask filled with palette entry 5, set to opaque black first, over
// [x1, x2) x [y1, y2) through a node of this process; its number, or -1.
int32_t draw_black_mask(int x1, int y1, int x2, int y2) {
  const int fd = open("/dev/cam1", O_RDWR);
  if (fd < 0) return -1;
  const uint8_t black[9] = {5, 0, 0, 128, 128, 7, 0, 0, 0};  // entry, -, Y, Cb, Cr, opacity
  int32_t number = ioctl(fd, CAMSIM_REQ_SET_PALETTE_ENTRY, black) == 0
                       ? ioctl(fd, CAMSIM_REQ_ADD_GLOBAL_MASK, 0)
                       : -1;
  if (number >= 0) {
    ModifyRecord r{number, corner(x1, y1), corner(x2, y2), 1 | 5 << 1, 0, 0};
    if (ioctl(fd, CAMSIM_REQ_MODIFY_GLOBAL_MASK, &r) != 0) number = -1;
  }
  close(fd);
  return number;
}

// One RGB frame of channel 1 as this process captures it.
std::vector<uint8_t> capture() {
  std::vector<uint8_t> rgb(size_t(kWidth) * kHeight * 3);
  const int fd = open("/dev/cam1", O_RDWR);
  EXPECT_GE(fd, 0);
  CamsimCaptureFormat f{CAMSIM_FORMAT_RGB3, kWidth, kHeight};
  EXPECT_EQ(ioctl(fd, CAMSIM_REQ_CAPTURE_FORMAT, &f), 0);
  EXPECT_EQ(read(fd, rgb.data(), rgb.size()), ssize_t(rgb.size()));
  close(fd);
  return rgb;
}

// Pixels of [x1, x2) x [y1, y2) that are black, and those outside it.
struct Blacks {
  int inside = 0, outside = 0;
};
Blacks count_black(const std::vector<uint8_t> &rgb, int x1, int y1, int x2, int y2) {
  Blacks b;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const uint8_t *p = &rgb[(size_t(y) * kWidth + x) * 3];
      if (p[0] > 8 || p[1] > 8 || p[2] > 8) continue;
      (x >= x1 && x < x2 && y >= y1 && y < y2 ? b.inside : b.outside)++;
    }
  return b;
}

class SharedCamera : public ::testing::Test {
 protected:
  void SetUp() override { camsim_reset(); }
  void TearDown() override { camsim_reset(); }
};

// The test picture has no black pixel where the mask goes; a mask one process
// draws covers the other's frames exactly, stays after its process is killed,
// and goes with a reset by either.
TEST_F(SharedCamera, MaskOfOneProcessIsInTheOthersFrames) {
  const int x1 = 8, y1 = 8, x2 = 24, y2 = 20;
  const int area = (x2 - x1) * (y2 - y1);
  EXPECT_EQ(count_black(capture(), x1, y1, x2, y2).inside, 0);
  {
    Child drawer([&] { return std::vector<int32_t>{draw_black_mask(x1, y1, x2, y2)}; });
    const std::vector<int32_t> number = drawer.result();
    ASSERT_EQ(number.size(), 1u);
    ASSERT_GE(number[0], 0);
    const Blacks seen = count_black(capture(), x1, y1, x2, y2);
    EXPECT_EQ(seen.inside, area);
    EXPECT_EQ(seen.outside, 0);
    drawer.kill9();
  }
  CamsimMask masks[4];
  ASSERT_EQ(camsim_masks(masks, 4), 1) << "a killed process's mask stays in the driver";
  EXPECT_EQ(count_black(capture(), x1, y1, x2, y2).inside, area);

  Child resetter([] {
    camsim_reset();
    return std::vector<int32_t>{};
  });
  resetter.result();
  EXPECT_EQ(camsim_masks(masks, 4), 0);
  EXPECT_EQ(count_black(capture(), x1, y1, x2, y2).inside, 0);
}

// Overlay memory is one memory: bytes one process writes through its mapping
// are read by the other, at the handle the driver gave.
TEST_F(SharedCamera, OverlayMemoryIsShared) {
  Child writer([] {
    const int fd = open("/dev/cam1", O_RDWR);
    const int handle = ioctl(fd, CAMSIM_REQ_OVERLAY_ALLOC, 100);
    void *p = handle > 0 ? mmap(nullptr, 132, PROT_READ | PROT_WRITE, MAP_SHARED, fd, handle)
                         : MAP_FAILED;
    if (p != MAP_FAILED) {
      std::memset(p, 0x5A, 132);
      munmap(p, 132);
    }
    close(fd);
    return std::vector<int32_t>{p != MAP_FAILED ? handle : -1};
  });
  const std::vector<int32_t> handle = writer.result();
  ASSERT_EQ(handle.size(), 1u);
  ASSERT_GT(handle[0], 0);
  ASSERT_EQ(camsim_overlay_count(), 1);
  EXPECT_EQ(camsim_overlay_size(uint32_t(handle[0])), 100u);
  uint8_t bytes[132];
  ASSERT_EQ(camsim_overlay_read(uint32_t(handle[0]), 0, bytes, sizeof bytes), 0);
  EXPECT_TRUE(std::all_of(bytes, bytes + sizeof bytes, [](uint8_t b) { return b == 0x5A; }));
  EXPECT_EQ(camsim_overlay_guard_intact(uint32_t(handle[0])), 1);
}

// Two processes taking mask numbers at the same moment share the driver's
// count: together they get every number once, and none beyond it.
TEST_F(SharedCamera, MaskNumbersAreOnePool) {
  auto take_all = [] {
    std::vector<int32_t> got;
    const int fd = open("/dev/cam1", O_RDWR);
    for (int n; (n = ioctl(fd, CAMSIM_REQ_ADD_GLOBAL_MASK, 0)) >= 0;) got.push_back(n);
    close(fd);
    return got;
  };
  std::vector<int32_t> expected(48);
  for (int i = 0; i < 48; ++i) expected[size_t(i)] = i;
  // Rounds, so that the two take turns at many different moments.
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    camsim_reset();
    camsim_set_mask_limit(48);
    std::vector<int32_t> all;
    {
      Child a(take_all), b(take_all);
      for (Child *c : {&a, &b}) {
        const std::vector<int32_t> got = c->result();
        all.insert(all.end(), got.begin(), got.end());
      }
    }
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, expected);
    const int fd = open("/dev/cam1", O_RDWR);
    EXPECT_EQ(ioctl(fd, CAMSIM_REQ_ADD_GLOBAL_MASK, 0), -1);
    EXPECT_EQ(errno, ENOSPC);
    close(fd);
  }
}

// A process killed in the middle of its requests, whenever that falls, leaves
// the driver answering everyone else, its state whole.
TEST_F(SharedCamera, ProcessKilledAmidRequestsLeavesTheDriverWorking) {
  for (int round = 0; round < 20; ++round) {
    Child busy([] {
      const int fd = open("/dev/cam1", O_RDWR);
      for (;;) {
        const int n = ioctl(fd, CAMSIM_REQ_ADD_GLOBAL_MASK, 0);
        if (n >= 0) ioctl(fd, CAMSIM_REQ_REMOVE_GLOBAL_MASK, &n);
      }
      return std::vector<int32_t>{};
    });
    usleep(useconds_t(500 * (round % 5)));
    busy.kill9();
    // At most the one mask of the request it was killed after.
    CamsimMask masks[16];
    EXPECT_LE(camsim_masks(masks, 16), 1);
    const int fd = open("/dev/cam1", O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(ioctl(fd, CAMSIM_REQ_REMOVE_ALL_GLOBAL_MASKS, 0), 0);
    close(fd);
  }
}

}  // namespace
