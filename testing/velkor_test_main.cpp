/* SPDX-License-Identifier: LGPL-2.1-or-later */
// gtest main for the library's tests: GStreamer initialised, the test plugin
// category created and handed to the library, the default log printer off.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include "velkor_log_capture.h"

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  gst_init(&argc, &argv);
  velkor::testing::test_category();
  gst_debug_remove_log_function(gst_debug_log_default);
  return RUN_ALL_TESTS();
}
