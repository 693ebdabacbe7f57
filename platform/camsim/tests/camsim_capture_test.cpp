/* SPDX-License-Identifier: LGPL-2.1-or-later */
// The simulated driver's capture path: the capture format request and read()
// of one frame, with the errno values a driver gives, and its frames as the
// library and the picture layer see them.
#include <fcntl.h>
#include <gst/velkorlib/gstvelkorlib.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <ctime>
#include <thread>
#include <vector>

#include "camsim/camsim.h"
#include "gstvelkorcapturedriver.h"

namespace {

// The plugin's capture path spells the driver's capture requests on its own:
// the simulator must answer the same codes, formats and records.
static_assert(GST_VELKOR_CAPTURE_REQ_FORMAT == CAMSIM_REQ_CAPTURE_FORMAT);
static_assert(GST_VELKOR_CAPTURE_REQ_INTERVAL == CAMSIM_REQ_CAPTURE_INTERVAL);
static_assert(GST_VELKOR_CAPTURE_REQ_INFO == CAMSIM_REQ_CAPTURE_INFO);
static_assert(GST_VELKOR_CAPTURE_UYVY == CAMSIM_FORMAT_UYVY &&
              GST_VELKOR_CAPTURE_YUY2 == CAMSIM_FORMAT_YUY2 &&
              GST_VELKOR_CAPTURE_I420 == CAMSIM_FORMAT_I420 &&
              GST_VELKOR_CAPTURE_NV12 == CAMSIM_FORMAT_NV12 &&
              GST_VELKOR_CAPTURE_RGB3 == CAMSIM_FORMAT_RGB3 &&
              GST_VELKOR_CAPTURE_GREY == CAMSIM_FORMAT_GREY);
static_assert(sizeof(GstVelkorCaptureFormatRecord) == sizeof(CamsimCaptureFormat) &&
              offsetof(GstVelkorCaptureFormatRecord, width) ==
                  offsetof(CamsimCaptureFormat, width) &&
              offsetof(GstVelkorCaptureFormatRecord, height) ==
                  offsetof(CamsimCaptureFormat, height));
static_assert(sizeof(GstVelkorCaptureIntervalRecord) == sizeof(CamsimCaptureInterval) &&
              offsetof(GstVelkorCaptureIntervalRecord, denominator) ==
                  offsetof(CamsimCaptureInterval, denominator));
static_assert(sizeof(GstVelkorCaptureInfoRecord) == sizeof(CamsimCaptureInfo) &&
              offsetof(GstVelkorCaptureInfoRecord, timestamp_ns) ==
                  offsetof(CamsimCaptureInfo, timestamp_ns));

class CaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    camsim_reset();
    fd_ = open("/dev/cam0", O_RDWR);
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override {
    close(fd_);
    camsim_reset();
  }
  int set_format(uint32_t format, int32_t width, int32_t height) {
    CamsimCaptureFormat f{format, width, height};
    return ioctl(fd_, CAMSIM_REQ_CAPTURE_FORMAT, &f);
  }
  int fd_ = -1;
};

// Frame sizes in the documented layout, and a read returns one whole frame.
TEST_F(CaptureTest, ReadReturnsOneFrameOfTheFormat) {
  struct Case {
    uint32_t format;
    int32_t width, height;
    size_t size;
  };
  const Case cases[] = {
      {CAMSIM_FORMAT_UYVY, 5, 3, 3 * 4 * 3},
      {CAMSIM_FORMAT_YUY2, 4, 2, 2 * 4 * 2},
      {CAMSIM_FORMAT_I420, 5, 3, 15 + 2 * 3 * 2},
      {CAMSIM_FORMAT_NV12, 4, 4, 16 + 2 * 2 * 2},
      {CAMSIM_FORMAT_RGB3, 5, 3, 45},
      {CAMSIM_FORMAT_GREY, 5, 3, 15},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(camsim_frame_size(c.format, c.width, c.height), c.size);
    ASSERT_EQ(set_format(c.format, c.width, c.height), 0);
    std::vector<uint8_t> buf(c.size + 10);
    EXPECT_EQ(read(fd_, buf.data(), buf.size()), static_cast<ssize_t>(c.size));
  }
  EXPECT_EQ(camsim_frame_size(0, 4, 4), 0u);
  EXPECT_EQ(camsim_frame_size(CAMSIM_FORMAT_GREY, 8193, 1), 0u);
}

// Refusals keep errno right and leave the format as it was.
TEST_F(CaptureTest, RefusalsSetErrno) {
  ASSERT_EQ(set_format(CAMSIM_FORMAT_GREY, 8, 4), 0);
  struct Case {
    uint32_t format;
    int32_t width, height;
  };
  for (const Case &c : {Case{0, 8, 8}, Case{CAMSIM_FORMAT_I420, 0, 8},
                        Case{CAMSIM_FORMAT_I420, 8, 8193}, Case{CAMSIM_FORMAT_RGB3, -1, 1}}) {
    errno = 0;
    EXPECT_EQ(set_format(c.format, c.width, c.height), -1);
    EXPECT_EQ(errno, EINVAL);
  }
  errno = 0;
  EXPECT_EQ(ioctl(fd_, CAMSIM_REQ_CAPTURE_FORMAT, nullptr), -1);
  EXPECT_EQ(errno, EFAULT);

  uint8_t buf[32];
  errno = 0;
  EXPECT_EQ(read(fd_, buf, 31), -1);
  EXPECT_EQ(errno, EINVAL);
  errno = 0;
  void *volatile no_buffer = nullptr;  // hidden from the compiler's null checks
  EXPECT_EQ(read(fd_, no_buffer, 32), -1);
  EXPECT_EQ(errno, EFAULT);
  EXPECT_EQ(read(fd_, buf, 32), 32);  // still 8x4 grey

  const int jpeg = open("/dev/jpeg0", O_RDWR);
  ASSERT_GE(jpeg, 0);
  CamsimCaptureFormat f{CAMSIM_FORMAT_GREY, 8, 4};
  errno = 0;
  EXPECT_EQ(ioctl(jpeg, CAMSIM_REQ_CAPTURE_FORMAT, &f), -1);
  EXPECT_EQ(errno, ENOTTY);
  errno = 0;
  EXPECT_EQ(read(jpeg, buf, sizeof buf), -1);
  EXPECT_EQ(errno, EINVAL);
  close(jpeg);

  // The format changes the driver's stream: it needs a descriptor open for
  // writing, as reading frames needs one open for reading.
  const int read_only = open("/dev/cam0", O_RDONLY), write_only = open("/dev/cam0", O_WRONLY);
  ASSERT_GE(read_only, 0);
  ASSERT_GE(write_only, 0);
  errno = 0;
  EXPECT_EQ(ioctl(read_only, CAMSIM_REQ_CAPTURE_FORMAT, &f), -1);
  EXPECT_EQ(errno, EBADF);
  errno = 0;
  EXPECT_EQ(read(write_only, buf, sizeof buf), -1);
  EXPECT_EQ(errno, EBADF);
  close(read_only);
  close(write_only);
}

// The format's size becomes the stream's, as the library reads it; without
// a format a descriptor reads UYVY frames of the stream's size.
TEST_F(CaptureTest, FormatSetsTheStreamSize) {
  camsim_set_stream_config("/dev/cam0", 0, 6, 2);
  std::vector<uint8_t> buf(1024);
  EXPECT_EQ(read(fd_, buf.data(), buf.size()), 6 * 2 * 2);
  ASSERT_EQ(set_format(CAMSIM_FORMAT_I420, 176, 144), 0);
  GstCaps *caps = gst_velkor_lib_get_default_caps("video/x-h264", 1);
  ASSERT_NE(caps, nullptr);
  gint width = 0, height = 0;
  gst_structure_get_int(gst_caps_get_structure(caps, 0), "width", &width);
  gst_structure_get_int(gst_caps_get_structure(caps, 0), "height", &height);
  gst_caps_unref(caps);
  EXPECT_EQ(width, 176);
  EXPECT_EQ(height, 144);
}

// Frames count from 0 per format; every other descriptor reads as the system
// has it.
TEST_F(CaptureTest, FramesCountFromZeroPerFormat) {
  ASSERT_EQ(set_format(CAMSIM_FORMAT_RGB3, 64, 8), 0);
  std::vector<uint8_t> f0(64 * 8 * 3), f1(f0.size()), again(f0.size());
  ASSERT_EQ(read(fd_, f0.data(), f0.size()), static_cast<ssize_t>(f0.size()));
  ASSERT_EQ(read(fd_, f1.data(), f1.size()), static_cast<ssize_t>(f1.size()));
  EXPECT_NE(f0, f1);
  ASSERT_EQ(set_format(CAMSIM_FORMAT_RGB3, 64, 8), 0);
  ASSERT_EQ(read(fd_, again.data(), again.size()), static_cast<ssize_t>(again.size()));
  EXPECT_EQ(f0, again);

  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  ASSERT_EQ(write(pipe_fds[1], "abc", 3), 3);
  char text[4] = {};
  EXPECT_EQ(read(pipe_fds[0], text, 3), 3);
  EXPECT_STREQ(text, "abc");
  close(pipe_fds[0]);
  close(pipe_fds[1]);
}

// Frames of two nodes captured side by side, while requests change what the
// driver holds, are those captured one after the other.
TEST_F(CaptureTest, CapturesOfTwoNodesRunSideBySide) {
  GstVelkorImageMask *blurred = gst_velkor_imagemask_create(TRUE, "blurred");
  ASSERT_NE(blurred, nullptr);
  gst_velkor_imagemask_add_coordinate(blurred, 8, 4);
  gst_velkor_imagemask_add_coordinate(blurred, 120, 60);
  gst_velkor_imagemask_draw_global_privacymask(blurred);

  constexpr int kFrames = 12;
  const size_t size = camsim_frame_size(CAMSIM_FORMAT_I420, 160, 90);
  auto capture = [&](int fd) {
    std::vector<std::vector<uint8_t>> frames(kFrames, std::vector<uint8_t>(size));
    for (auto &f : frames)
      if (read(fd, f.data(), f.size()) != static_cast<ssize_t>(size)) f.clear();
    return frames;
  };
  ASSERT_EQ(set_format(CAMSIM_FORMAT_I420, 160, 90), 0);
  const auto expected = capture(fd_);

  const int other = open("/dev/cam1", O_RDWR);
  ASSERT_GE(other, 0);
  CamsimCaptureFormat f{CAMSIM_FORMAT_I420, 160, 90};
  ASSERT_EQ(ioctl(other, CAMSIM_REQ_CAPTURE_FORMAT, &f), 0);
  ASSERT_EQ(set_format(CAMSIM_FORMAT_I420, 160, 90), 0);
  std::vector<std::vector<uint8_t>> got[2];
  std::atomic<int> running{2};
  std::thread threads[2];
  for (int i = 0; i < 2; ++i)
    threads[i] = std::thread([&, i] {
      got[i] = capture(i == 0 ? fd_ : other);
      running--;
    });
  // Disabled masks change the driver's state but not its picture.
  while (running > 0) {
    GstVelkorImageMask *hidden = gst_velkor_imagemask_create(FALSE, "black");
    if (hidden == nullptr) break;
    gst_velkor_imagemask_add_coordinate(hidden, 0, 0);
    gst_velkor_imagemask_add_coordinate(hidden, 64, 64);
    gst_velkor_imagemask_draw_global_privacymask(hidden);
    gst_velkor_imagemask_free(hidden);
  }
  for (auto &t : threads) t.join();
  close(other);
  gst_velkor_imagemask_free(blurred);
  EXPECT_EQ(got[0], expected);
  EXPECT_EQ(got[1], expected);
}

uint64_t monotonic_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
}

bool readable(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, timeout_ms) == 1 && (p.revents & POLLIN);
}

class PacedCaptureTest : public CaptureTest {
 protected:
  void SetUp() override {
    CaptureTest::SetUp();
    ASSERT_EQ(set_format(CAMSIM_FORMAT_GREY, 8, 4), 0);
    ASSERT_EQ(fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK), 0);
  }
  int set_interval(uint32_t numerator, uint32_t denominator) {
    CamsimCaptureInterval i{numerator, denominator};
    return ioctl(fd_, CAMSIM_REQ_CAPTURE_INTERVAL, &i);
  }
  // The sequence number and capture time of one frame read, or errno.
  int read_frame(CamsimCaptureInfo *info) {
    uint8_t frame[32];
    if (read(fd_, frame, sizeof frame) != 32) return errno;
    return ioctl(fd_, CAMSIM_REQ_CAPTURE_INFO, info) == 0 ? 0 : errno;
  }
};

// Paced, the first read starts the stream and frame n is captured n
// intervals after frame 0; the descriptor polls readable exactly while a read
// would not wait, and a read before the next frame waits (EAGAIN here).
TEST_F(PacedCaptureTest, FramesComeOnTheDriversClock) {
  CamsimCaptureInfo info{};
  EXPECT_EQ(ioctl(fd_, CAMSIM_REQ_CAPTURE_INFO, &info), -1);
  EXPECT_EQ(errno, ENODATA);
  EXPECT_EQ(set_interval(1, 0), -1);
  EXPECT_EQ(errno, EINVAL);

  ASSERT_EQ(set_interval(1, 2), 0);  // 500 ms, far longer than the steps below
  EXPECT_TRUE(readable(fd_, 0));
  const uint64_t before = monotonic_ns();
  ASSERT_EQ(read_frame(&info), 0);
  const uint64_t t0 = info.timestamp_ns;
  EXPECT_EQ(info.sequence, 0u);
  EXPECT_GE(t0, before);
  EXPECT_LE(t0, monotonic_ns());
  EXPECT_FALSE(readable(fd_, 0));
  EXPECT_EQ(read_frame(&info), EAGAIN);

  EXPECT_TRUE(readable(fd_, 5000));
  EXPECT_GE(monotonic_ns(), t0 + 500000000u);
  ASSERT_EQ(read_frame(&info), 0);
  EXPECT_EQ(info.sequence, 1u);
  EXPECT_EQ(info.timestamp_ns, t0 + 500000000u);
}

// A reader that falls behind gets the oldest of the 4 frames the driver
// holds, each with its own capture time, and the older ones are lost.
TEST_F(PacedCaptureTest, ALateReaderLosesFramesInsteadOfGettingNewOnes) {
  constexpr uint64_t kInterval = 50000000;  // 50 ms: room for a slow machine
  ASSERT_EQ(set_interval(1, 20), 0);
  CamsimCaptureInfo info{};
  ASSERT_EQ(read_frame(&info), 0);
  const uint64_t t0 = info.timestamp_ns;
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  const uint64_t latest_before = (monotonic_ns() - t0) / kInterval;
  ASSERT_EQ(read_frame(&info), 0);
  const uint64_t latest_after = (monotonic_ns() - t0) / kInterval;
  const uint64_t first = info.sequence;
  EXPECT_GE(first + 3, latest_before);
  EXPECT_LE(first + 3, latest_after);
  EXPECT_EQ(info.timestamp_ns, t0 + first * kInterval);
  // The held frames follow without a wait and without a gap.
  for (uint64_t n = 1; n < 4; ++n) {
    ASSERT_EQ(read_frame(&info), 0);
    EXPECT_EQ(info.sequence, first + n);
    EXPECT_EQ(info.timestamp_ns, t0 + (first + n) * kInterval);
  }
}

// A stalled driver neither polls readable nor delivers: a non-blocking read
// answers EAGAIN, a blocking one waits until the stall is lifted.
TEST_F(PacedCaptureTest, AStallWedgesReadsUntilLifted) {
  ASSERT_EQ(set_interval(1, 100), 0);
  CamsimCaptureInfo info{};
  camsim_block_reads(1);
  ASSERT_EQ(read_frame(&info), 0);
  EXPECT_FALSE(readable(fd_, 100));
  EXPECT_EQ(read_frame(&info), EAGAIN);

  ASSERT_EQ(fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK), 0);
  std::atomic<bool> done{false};
  std::thread reader([&] {
    uint8_t frame[32];
    EXPECT_EQ(read(fd_, frame, sizeof frame), 32);
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(done);
  camsim_block_reads(-1);
  reader.join();
  EXPECT_TRUE(done);
  ASSERT_EQ(ioctl(fd_, CAMSIM_REQ_CAPTURE_INFO, &info), 0);
  EXPECT_GT(info.sequence, 1u);  // frames went on being captured, and lost
}

}  // namespace
