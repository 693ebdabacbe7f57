/* SPDX-License-Identifier: LGPL-2.1-or-later */
// The simulated driver's request log over a long run: it keeps the latest
// requests, its counts stay exact, and the process's heap stays flat.
#include <fcntl.h>
#include <gst/velkorlib/gstvelkorlib.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <vector>

#include "camsim/camsim.h"

namespace {

// What a pipeline's start and stop ask of the driver: the capture node opened
// with its format, one frame, a privacy mask drawn and released.
void start_and_stop() {
  const int fd = open("/dev/cam0", O_RDWR);
  ASSERT_GE(fd, 0);
  CamsimCaptureFormat f{CAMSIM_FORMAT_I420, 64, 36};
  ASSERT_EQ(ioctl(fd, CAMSIM_REQ_CAPTURE_FORMAT, &f), 0);
  std::vector<uint8_t> frame(camsim_frame_size(f.format, f.width, f.height));
  ASSERT_EQ(read(fd, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
  GstVelkorImageMask *mask = gst_velkor_imagemask_create(TRUE, "black");
  ASSERT_NE(mask, nullptr);
  gst_velkor_imagemask_add_coordinate(mask, 4, 4);
  gst_velkor_imagemask_add_coordinate(mask, 40, 20);
  gst_velkor_imagemask_draw_global_privacymask(mask);
  gst_velkor_imagemask_free(mask);
  close(fd);
}

// Heap in use, the blocks malloc maps on their own included.
size_t heap_in_use() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

TEST(RequestLog, StaysFlatOverThousandsOfStarts) {
  camsim_reset();
  constexpr int kWarm = 100, kRuns = 3000;
  for (int i = 0; i < kWarm; ++i) ASSERT_NO_FATAL_FAILURE(start_and_stop());
  const size_t heap = heap_in_use();
  for (int i = 0; i < kRuns; ++i) ASSERT_NO_FATAL_FAILURE(start_and_stop());
  EXPECT_LT(heap_in_use(), heap + 1024 * 1024);

  EXPECT_EQ(camsim_request_count(CAMSIM_REQ_CAPTURE_FORMAT), kWarm + kRuns);
  EXPECT_EQ(camsim_request_count(CAMSIM_REQ_MODIFY_GLOBAL_MASK), kWarm + kRuns);
  std::vector<CamsimRequest> log(CAMSIM_LOG_ENTRIES + 1);
  ASSERT_EQ(camsim_requests(log.data(), int(log.size())), CAMSIM_LOG_ENTRIES);
  // Oldest first: the newest entry is the last run's mask release.
  EXPECT_EQ(log[CAMSIM_LOG_ENTRIES - 1].code, CAMSIM_REQ_REMOVE_GLOBAL_MASK);

  camsim_clear_requests();
  EXPECT_EQ(camsim_requests(log.data(), int(log.size())), 0);
  EXPECT_EQ(camsim_request_count(CAMSIM_REQ_CAPTURE_FORMAT), 0);
  camsim_reset();
}

}  // namespace
