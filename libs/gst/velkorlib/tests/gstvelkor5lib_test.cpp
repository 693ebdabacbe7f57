/* SPDX-License-Identifier: LGPL-2.1-or-later */
// Channels, device nodes, driver type, availability, default caps and the
// stream settings helpers, against the simulated camera driver.
#include <gst/velkorlib/gstvelkorlib.h>
#include <gtest/gtest.h>

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

#include "camsim/camsim.h"
#include "common/overlay_file.h"
#include "velkor_log_capture.h"

namespace {

// Adds two checks to each device test: no descriptor stays open, and the recorded requests went
// through descriptors opened with O_RDWR. A test that opens a device itself therefore has to close
// it before it ends.
class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override { camsim_reset(); }
  void TearDown() override {
    EXPECT_EQ(camsim_open_descriptors(), 0) << "descriptor left open";
    for (const CamsimRequest &r : requests())
      EXPECT_EQ(r.open_flags, O_RDWR) << r.node << " request " << std::hex << r.code;
  }

  std::vector<CamsimRequest> requests() {
    std::vector<CamsimRequest> out(64);
    // The count returned may be larger than the 64 records there is room for. Without the limit,
    // resize would then append blank records that look like requests.
    out.resize(std::min(camsim_requests(out.data(), 64), 64));
    return out;
  }
};

TEST_F(DeviceTest, CountsAreFixed) {
  EXPECT_EQ(gst_velkor_lib_get_channels(), 1);
  EXPECT_EQ(gst_velkor_lib_get_configs(), 1u);
}

struct NodeCase {
  const char *media_type;
  gint32 channel;
  const char *node;  // nullptr: the open fails without touching the driver
};

// Channel 0 is the quad node and channel 1 the node numbered 0, so "image/jpeg" on channel 1 opens
// /dev/jpeg0. The video types listed share the cam nodes. Media types are compared with case, so
// "Image/jpeg" is refused.
TEST_F(DeviceTest, OpenDeviceMapsMediaTypeAndChannelToNode) {
  const NodeCase cases[] = {
      {"image/jpeg", 0, "/dev/jpegQ"},
      {"image/jpeg", 1, "/dev/jpeg0"},
      {"video/x-h264", 0, "/dev/camquad"},
      {"video/x-h264", 1, "/dev/cam0"},
      {"video/x-raw-yuv", 1, "/dev/cam0"},
      {"video/x-raw-rgb", 1, "/dev/cam0"},
      {"video/x-raw-gray", 0, "/dev/camquad"},
      {"video/vnd.tamo.multi", 1, "/dev/cam0"},
      {"image/jpeg", 2, nullptr},
      {"video/x-h264", 2, nullptr},
      {"video/x-raw-yuv", -1, nullptr},
      {"video/mpeg", 1, nullptr},
      {"Image/jpeg", 1, nullptr},
      {nullptr, 1, nullptr},
  };
  // Includes /dev/jpeg1 and /dev/cam1, which no case expects, so that a refused channel 2 that
  // opened one of them would be noticed.
  const char *all_nodes[] = {"/dev/jpegQ",   "/dev/jpeg0", "/dev/jpeg1",
                             "/dev/camquad", "/dev/cam0",  "/dev/cam1"};
  for (const NodeCase &c : cases) {
    SCOPED_TRACE(std::string(c.media_type ? c.media_type : "(null)") + " channel " +
                 std::to_string(c.channel));
    // Starts the open counts afresh. Several cases open /dev/cam0, and each expects a count of
    // exactly 1.
    camsim_reset();
    velkor::testing::LogCapture log;
    int fd = gst_velkor_lib_open_device(c.media_type, c.channel);
    if (c.node == nullptr) {
      EXPECT_EQ(fd, -1);
      for (const char *n : all_nodes) EXPECT_EQ(camsim_open_count(n), 0) << n;
      // An unknown type or channel is refused before the info line is logged, whereas a missing
      // node fails after it.
      EXPECT_TRUE(log.records().empty());
      continue;
    }
    ASSERT_GE(fd, 0);
    EXPECT_EQ(camsim_open_count(c.node), 1);
    // Read-write for the caller's requests, and nothing else: no O_CREAT
    // that would make a plain file where a node is missing.
    EXPECT_EQ(camsim_open_flags(c.node), O_RDWR);
    EXPECT_TRUE(log.has(GST_LEVEL_INFO, std::string("Using device: ") + c.node + " for channel " +
                                            std::to_string(c.channel)));
    close(fd);
  }
}

TEST_F(DeviceTest, MissingNodeFailsAfterTheInfoLine) {
  camsim_set_node_present("/dev/cam0", 0);
  velkor::testing::LogCapture log;
  EXPECT_EQ(gst_velkor_lib_open_device("video/x-h264", 1), -1);
  // Exactly one record: the failed open itself adds no message, and the caller learns of it from
  // the -1.
  ASSERT_EQ(log.records().size(), 1u);
  EXPECT_TRUE(log.has(GST_LEVEL_INFO, "Using device: /dev/cam0 for channel 1"));
}

TEST_F(DeviceTest, OpenedNodeTakesRequests) {
  int fd = gst_velkor_lib_open_device("video/x-h264", 1);
  ASSERT_GE(fd, 0);
  unsigned char config[440];
  camsim_set_stream_config("/dev/cam0", 0, 640, 480);
  EXPECT_EQ(ioctl(fd, CAMSIM_REQ_STREAM_CONFIG, config), 0);
  close(fd);
}

// The cache is process-wide and never reset, so its whole life is one test.
TEST_F(DeviceTest, DriverTypeIsAskedOnceAndKept) {
  camsim_set_node_present("/dev/jpeg0", 0);
  EXPECT_EQ(gst_velkor_lib_get_driver_type(), -1);
  camsim_set_node_present("/dev/jpeg0", 1);
  camsim_fail_request(CAMSIM_REQ_DRIVER_TYPE, EIO);
  EXPECT_EQ(gst_velkor_lib_get_driver_type(), -1);  // refused: not cached
  camsim_fail_request(CAMSIM_REQ_DRIVER_TYPE, 0);
  camsim_set_driver_type(-EIO);  // the driver's own refusal: ioctl gives -1
  EXPECT_EQ(gst_velkor_lib_get_driver_type(), -1);
  camsim_set_driver_type(7);
  EXPECT_EQ(gst_velkor_lib_get_driver_type(), 7);
  EXPECT_EQ(camsim_request_count(CAMSIM_REQ_DRIVER_TYPE), 3);
  auto reqs = requests();
  EXPECT_STREQ(reqs.back().node, "/dev/jpeg0");

  camsim_set_driver_type(3);
  camsim_set_node_present("/dev/jpeg0", 0);
  EXPECT_EQ(gst_velkor_lib_get_driver_type(), 7);
  EXPECT_EQ(camsim_request_count(CAMSIM_REQ_DRIVER_TYPE), 3);
}

std::string write_overlay_file(const char *name, guint8 kind, size_t size) {
  std::string path = ::testing::TempDir() + name;
  EXPECT_TRUE(velkor::tools::OverlayFile(kind, 0, 0).length(size).write(path));
  return path;
}

TEST_F(DeviceTest, AvailabilitySendsTheOverlaySize) {
  std::string keyed = write_overlay_file("avail_keyed.ovl", 2, 300);
  struct Case {
    gpointer with_overlay;
    const char *file;
    guint32 sent;
  } cases[] = {
      {nullptr, "/nonexistent/never/read", 0},  {nullptr, nullptr, 0},
      {GINT_TO_POINTER(1), keyed.c_str(), 600}, {GINT_TO_POINTER(1), "/nonexistent.ovl", 0},
      {GINT_TO_POINTER(1), nullptr, 0},
  };
  for (const Case &c : cases) {
    camsim_clear_requests();
    EXPECT_EQ(gst_velkor_lib_device_available("video/x-h264", 1, c.with_overlay, c.file), 1);
    auto reqs = requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].code, CAMSIM_REQ_AVAILABILITY);
    EXPECT_STREQ(reqs[0].node, "/dev/cam0");
    EXPECT_EQ(static_cast<guint32>(reqs[0].arg), c.sent);
  }
}

TEST_F(DeviceTest, AvailabilityIsNoWhenTheDriverSaysNo) {
  camsim_set_availability(-1);
  EXPECT_EQ(gst_velkor_lib_device_available("image/jpeg", 1, nullptr, nullptr), 0);
  camsim_set_availability(1);  // only exactly 0 means yes
  EXPECT_EQ(gst_velkor_lib_device_available("image/jpeg", 1, nullptr, nullptr), 0);
  camsim_set_availability(0);
  camsim_fail_request(CAMSIM_REQ_AVAILABILITY, EBUSY);
  EXPECT_EQ(gst_velkor_lib_device_available("image/jpeg", 1, nullptr, nullptr), 0);
  EXPECT_EQ(gst_velkor_lib_device_available("image/jpeg", 2, nullptr, nullptr), 0);
  EXPECT_EQ(gst_velkor_lib_device_available("video/mpeg", 1, nullptr, nullptr), 0);
  camsim_set_node_present("/dev/jpeg0", 0);
  EXPECT_EQ(gst_velkor_lib_device_available("image/jpeg", 1, nullptr, nullptr), 0);
}

TEST_F(DeviceTest, DefaultCapsFromTheStreamConfiguration) {
  camsim_set_stream_config("/dev/cam0", 2, 1280, 720);
  struct Case {
    const char *media_type;
    const char *format;  // nullptr: no format field
  } cases[] = {
      {"video/x-raw-yuv", "UYVY"}, {"video/x-raw-rgb", nullptr}, {"video/x-h264", nullptr}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.media_type);
    GstCaps *caps = gst_velkor_lib_get_default_caps(c.media_type, 1);
    ASSERT_NE(caps, nullptr);
    ASSERT_EQ(gst_caps_get_size(caps), 1u);
    const GstStructure *s = gst_caps_get_structure(caps, 0);
    EXPECT_STREQ(gst_structure_get_name(s), c.media_type);
    EXPECT_EQ(gst_structure_n_fields(s), c.format ? 4 : 3);
    if (c.format) {
      EXPECT_STREQ(gst_structure_get_string(s, "format"), c.format);
    }
    int w = 0, h = 0, num = 0, den = 0;
    EXPECT_TRUE(gst_structure_get_int(s, "width", &w));
    EXPECT_TRUE(gst_structure_get_int(s, "height", &h));
    EXPECT_TRUE(gst_structure_get_fraction(s, "framerate", &num, &den));
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(h, 720);
    EXPECT_EQ(num, 2147483647);
    EXPECT_EQ(den, 1);
    gst_caps_unref(caps);
  }
  auto reqs = requests();
  ASSERT_EQ(reqs.size(), 3u);
  for (const CamsimRequest &r : reqs) EXPECT_EQ(r.code, CAMSIM_REQ_STREAM_CONFIG);
}

TEST_F(DeviceTest, DefaultCapsFailures) {
  EXPECT_EQ(gst_velkor_lib_get_default_caps("video/x-raw-yuv", 2), nullptr);
  EXPECT_EQ(gst_velkor_lib_get_default_caps("video/mpeg", 1), nullptr);
  camsim_fail_request(CAMSIM_REQ_STREAM_CONFIG, EIO);
  EXPECT_EQ(gst_velkor_lib_get_default_caps("video/x-raw-yuv", 1), nullptr);
  camsim_fail_request(CAMSIM_REQ_STREAM_CONFIG, 0);
  camsim_set_node_present("/dev/cam0", 0);
  EXPECT_EQ(gst_velkor_lib_get_default_caps("video/x-raw-yuv", 1), nullptr);
}

TEST(StreamSettingsTest, Complexity) {
  // The step lies between 30 and 31. Values far outside, such as -5 and 1000, are accepted and
  // fall on the nearer side.
  const std::pair<gint32, gint> cases[] = {{30, 0}, {31, 1}, {-5, 0}, {1000, 1}};
  for (auto [value, expected] : cases) EXPECT_EQ(gst_velkor_lib_get_complexity(value), expected);
}

TEST(StreamSettingsTest, H264Profiles) {
  // Case does not matter here, but the whole name has to match: "high10" gives -1 and is not taken
  // for "high".
  const std::pair<const char *, gint> cases[] = {{"baseline", 0},  {"Baseline", 0}, {"main", 1},
                                                 {"MAIN", 1},      {"high", 2},     {"HIGH", 2},
                                                 {"extended", -1}, {"", -1},        {"high10", -1}};
  for (auto [name, code] : cases) EXPECT_EQ(gst_velkor_lib_get_h264_profile(name), code) << name;
  gchar *def = gst_velkor_lib_get_default_h264_profile();
  EXPECT_STREQ(def, "baseline");
  gchar *again = gst_velkor_lib_get_default_h264_profile();
  // Compared while both strings are still allocated. After a g_free the allocator could hand out
  // the same address again, and the check would prove nothing.
  EXPECT_NE(def, again);  // a fresh copy each time
  g_free(def);
  g_free(again);
}

TEST(StreamSettingsTest, Colours) {
  // Unlike profile names, colour names are compared with case, so "Red" gives -1. A longer word
  // that starts with a colour, such as "whitex", is refused too.
  const std::pair<const char *, gint> cases[] = {
      {"white", 0},       {"black", 1}, {"red", 2},   {"grey", 3}, {"semitransparent", 4},
      {"transparent", 5}, {"Red", -1},  {"gray", -1}, {"", -1},    {"whitex", -1}};
  for (auto [name, code] : cases) EXPECT_EQ(gst_velkor_lib_color_c2d(name), code) << name;
  // Covers the codes 0 to 5 that the table above yields and one on either side. The reverse lookup
  // gives null for them all, so callers can't get a name back from a code.
  for (gint c = -1; c < 7; ++c) EXPECT_EQ(gst_velkor_lib_color_d2c(c), nullptr);
  EXPECT_EQ(gst_velkor_lib_set_stream_palette(), 0);
  EXPECT_EQ(gst_velkor_lib_clear_stream_palette(), 0);
}

}  // namespace
