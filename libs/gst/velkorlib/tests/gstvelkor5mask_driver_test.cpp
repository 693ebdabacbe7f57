/* SPDX-License-Identifier: LGPL-2.1-or-later */
// Global privacy masks on a driver of another type than 1, and on a driver
// whose type cannot be learnt: the corners are sent as given, with only the
// bottom-right margin.  The driver type is cached per process, so this
// program never lets the library see type 1.
#include <gst/velkorlib/gstvelkorlib.h>
#include <gtest/gtest.h>

#include "camsim/camsim.h"
#include "mask_test_support.h"
#include "resolution/resolution.h"
#include "velkor_log_capture.h"

using namespace mask_test;

namespace {

class OtherDriverMaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    camsim_reset();
    camsim_set_driver_type(0);
    simres_reset();
    // A size that driver type 1 would convert the corners by.
    camsim_set_stream_config("/dev/cam0", 0, 960, 540);
    simres_set_max(1920, 1080);
  }
  void TearDown() override {
    EXPECT_EQ(camsim_open_descriptors(), 0) << "descriptor left open";
    expect_sent_through_read_write_descriptors();
  }

  void expect_drawn_as_given() {
    GstVelkorImageMask *mask = gst_velkor_imagemask_create(TRUE, "black");
    ASSERT_NE(mask, nullptr);
    gst_velkor_imagemask_add_coordinate(mask, 100, 50);
    gst_velkor_imagemask_add_coordinate(mask, 300, 200);
    camsim_clear_requests();
    velkor::testing::LogCapture log;
    gst_velkor_imagemask_draw_global_privacymask(mask);
    EXPECT_TRUE(log.messages(GST_LEVEL_WARNING).empty());
    EXPECT_EQ(mask->coordinates, nullptr);
    EXPECT_EQ(camsim_request_count(CAMSIM_REQ_STREAM_CONFIG), 0);
    const auto modifies = requests(CAMSIM_REQ_MODIFY_GLOBAL_MASK);
    ASSERT_EQ(modifies.size(), 1u);
    EXPECT_EQ(static_cast<gint32>(word_at(modifies[0], 0)), mask->mask_index);
    EXPECT_EQ(corner(word_at(modifies[0], 4)), (Corner{100, 50}));
    EXPECT_EQ(corner(word_at(modifies[0], 8)), (Corner{303, 203}));
    EXPECT_EQ(word_at(modifies[0], 12), cfg(1, 1, 0));
    EXPECT_EQ(word_at(modifies[0], 16), 0u);
    EXPECT_EQ(word_at(modifies[0], 20), 0u);
    gst_velkor_imagemask_free(mask);
  }
};

// Must run before any test lets the library learn the driver type.
TEST_F(OtherDriverMaskTest, UnknownDriverTypeSendsCornersAsGiven) {
  camsim_set_node_present("/dev/jpeg0", 0);
  expect_drawn_as_given();
  EXPECT_EQ(gst_velkor_lib_get_driver_type(), -1);
}

TEST_F(OtherDriverMaskTest, DriverTypeZeroSendsCornersAsGiven) {
  expect_drawn_as_given();
  EXPECT_EQ(gst_velkor_lib_get_driver_type(), 0);
}

}  // namespace
