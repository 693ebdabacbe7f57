/* SPDX-License-Identifier: LGPL-2.1-or-later */
// Image mask objects: creation with their global privacy mask, colours,
// printing, preconditions, copies, release, and the boxed type in GValues,
// against the simulated camera driver.
#include <gst/velkorlib/gstvelkorlib.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "camsim/camsim.h"
#include "mask_test_support.h"
#include "velkor_log_capture.h"

using namespace mask_test;
using velkor::testing::LogCapture;

namespace {

// Starts each test on a reset driver. Afterwards it checks that the library closed the descriptors
// it opened, on error paths too, and that requests went through descriptors opened for reading and
// writing.
class ImageMaskTest : public ::testing::Test {
 protected:
  void SetUp() override { camsim_reset(); }
  void TearDown() override {
    EXPECT_EQ(camsim_open_descriptors(), 0) << "descriptor left open";
    expect_sent_through_read_write_descriptors();
  }
};

// Must stay the first test of the program: the type is registered by the
// first call in the process.
TEST(ImageMaskType, RegistersOnceWhenThreadsAskFirstAtOnce) {
  expect_one_boxed_type_from_threads(&gst_velkor_imagemask_get_type, "GstVelkorImageMask");
  EXPECT_EQ(GST_TYPE_VELKOR_IMAGEMASK, gst_velkor_imagemask_get_type());
}

TEST_F(ImageMaskTest, CreateAllocatesDriverMaskAndStoresLowerCaseColour) {
  struct Case {
    const char *color;
    gboolean enable;
    const char *stored;
  };
  const Case cases[] = {
      {"WHITE", TRUE, "white"}, {"Red", FALSE, "red"},    {"blurred", TRUE, "blurred"},
      {"gReY", 7, "grey"},      {nullptr, TRUE, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.color ? c.color : "(null)");
    camsim_reset();
    PreconditionCapture warnings;
    GstVelkorImageMask *mask = gst_velkor_imagemask_create(c.enable, c.color);
    ASSERT_NE(mask, nullptr);
    if (c.color == nullptr)
      warnings.expect_one("gst_velkor_imagemask_set_color", "color");
    else
      EXPECT_TRUE(warnings.warnings().empty());
    EXPECT_EQ(mask->color == nullptr, c.stored == nullptr);
    if (c.stored) {
      EXPECT_STREQ(mask->color, c.stored);
    }
    EXPECT_EQ(mask->enable, c.enable);
    EXPECT_EQ(mask->coordinates, nullptr);
    EXPECT_EQ(mask->channel, 0u);

    const auto adds = requests(CAMSIM_REQ_ADD_GLOBAL_MASK);
    ASSERT_EQ(adds.size(), 1u);
    EXPECT_STREQ(adds[0].node, "/dev/cam0");
    const auto held = driver_masks();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(mask->mask_index, held[0].number);
    EXPECT_FALSE(held[0].drawn);

    gst_velkor_imagemask_remove(mask);
    const auto removes = requests(CAMSIM_REQ_REMOVE_GLOBAL_MASK);
    ASSERT_EQ(removes.size(), 1u);
    EXPECT_STREQ(removes[0].node, "/dev/cam0");
    EXPECT_EQ(static_cast<gint32>(word_at(removes[0], 0)), held[0].number);
    EXPECT_TRUE(driver_masks().empty());
  }
}

TEST_F(ImageMaskTest, CreateGivesNullWhenTheDriverGivesNoMask) {
  struct Case {
    const char *what;
    void (*fault)();
    const char *message;
  };
  const Case cases[] = {
      {"no camera node", [] { camsim_set_node_present("/dev/cam0", 0); }, "Could not open camera"},
      {"add refused", [] { camsim_fail_request(CAMSIM_REQ_ADD_GLOBAL_MASK, EIO); },
       "Could not add global masks"},
      {"all masks taken", [] { camsim_set_mask_limit(0); }, "Could not add global masks"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    camsim_reset();
    c.fault();
    LogCapture log;
    EXPECT_EQ(gst_velkor_imagemask_create(TRUE, "black"), nullptr);
    EXPECT_EQ(log.messages(GST_LEVEL_WARNING), std::vector<std::string>{c.message});
    EXPECT_EQ(camsim_open_descriptors(), 0);
    EXPECT_EQ(camsim_request_count(CAMSIM_REQ_REMOVE_GLOBAL_MASK), 0);
  }
}

TEST_F(ImageMaskTest, CoordinatesAreKeptInTheOrderAdded) {
  GstVelkorImageMask *mask = gst_velkor_imagemask_create(TRUE, "black");
  ASSERT_NE(mask, nullptr);
  gst_velkor_imagemask_add_coordinate(mask, 10, 20);
  gst_velkor_imagemask_add_coordinate(mask, 30, 40);
  // Values outside a picture are kept as given; adding a point neither clamps nor rejects them.
  gst_velkor_imagemask_add_coordinate(mask, -1, 16384);
  EXPECT_EQ(points_of(mask), (Points{{10, 20}, {30, 40}, {-1, 16384}}));
  gst_velkor_imagemask_set_enable(mask, FALSE);
  EXPECT_EQ(mask->enable, FALSE);
  gst_velkor_imagemask_set_channel(mask, 3);
  EXPECT_EQ(mask->channel, 3u);
  gst_velkor_imagemask_set_color(mask, "SemiTransparent");
  EXPECT_STREQ(mask->color, "semitransparent");
  // The mask's own colour handed back stays.
  gst_velkor_imagemask_set_color(mask, mask->color);
  EXPECT_STREQ(mask->color, "semitransparent");
  gst_velkor_imagemask_free(mask);
}

TEST_F(ImageMaskTest, PrintWritesCornersAndColourAtLevelLog) {
  GstVelkorImageMask *mask = gst_velkor_imagemask_create(TRUE, "Grey");
  ASSERT_NE(mask, nullptr);
  gst_velkor_imagemask_add_coordinate(mask, 10, 20);
  gst_velkor_imagemask_add_coordinate(mask, 30, 40);
  {
    LogCapture log;
    gst_velkor_imagemask_print(mask);
    // The first message contains the object's address, so the expected text is built at run time
    // with the same %p format.
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<void *>(mask));
    EXPECT_EQ(log.messages(GST_LEVEL_LOG),
              (std::vector<std::string>{std::string("mask: ") + address,
                                        "coordinates in list:", "x = 10, y = 20", "x = 30, y = 40",
                                        "properties:", "color = grey", "done"}));
    // Counts the records of all levels, so a message at a level other than LOG would be noticed.
    EXPECT_EQ(log.records().size(), 7u);
  }
  {
    LogCapture quiet(GST_LEVEL_DEBUG);  // LOG is above the threshold: nothing is written
    gst_velkor_imagemask_print(mask);
    EXPECT_TRUE(quiet.records().empty());
  }
  // Drops the add request from creation; an empty list afterwards then shows that printing sends
  // nothing to the driver.
  camsim_clear_requests();
  gst_velkor_imagemask_print(mask);
  EXPECT_TRUE(requests().empty());
  gst_velkor_imagemask_free(mask);
}

// Each case names the function and the expression that its warning must carry. The mask is shared
// by the cases and has no points, which is what makes printing it fail its precondition.
TEST_F(ImageMaskTest, PreconditionsWarnAndLeaveTheObjectUnchanged) {
  GstVelkorImageMask *mask = gst_velkor_imagemask_create(TRUE, "red");
  ASSERT_NE(mask, nullptr);
  struct Case {
    const char *function;
    const char *expression;
    void (*call)(GstVelkorImageMask *mask);
  };
  const Case cases[] = {
      {"gst_velkor_imagemask_add_coordinate", "mask",
       [](GstVelkorImageMask *) { gst_velkor_imagemask_add_coordinate(nullptr, 1, 2); }},
      {"gst_velkor_imagemask_set_color", "mask",
       [](GstVelkorImageMask *) { gst_velkor_imagemask_set_color(nullptr, "white"); }},
      {"gst_velkor_imagemask_set_color", "color",
       [](GstVelkorImageMask *m) { gst_velkor_imagemask_set_color(m, nullptr); }},
      {"gst_velkor_imagemask_set_enable", "mask",
       [](GstVelkorImageMask *) { gst_velkor_imagemask_set_enable(nullptr, FALSE); }},
      {"gst_velkor_imagemask_print", "mask",
       [](GstVelkorImageMask *) { gst_velkor_imagemask_print(nullptr); }},
      {"gst_velkor_imagemask_print", "mask->coordinates",
       [](GstVelkorImageMask *m) { gst_velkor_imagemask_print(m); }},
      {"gst_velkor_imagemask_copy", "oldmask",
       [](GstVelkorImageMask *) { EXPECT_EQ(gst_velkor_imagemask_copy(nullptr), nullptr); }},
      {"gst_velkor_imagemask_free", "oldmask",
       [](GstVelkorImageMask *) { gst_velkor_imagemask_free(nullptr); }},
      // Releasing is the boxed free function, warning included.
      {"gst_velkor_imagemask_free", "oldmask",
       [](GstVelkorImageMask *) { gst_velkor_imagemask_remove(nullptr); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.function) + " " + c.expression);
    // Cleared for each case, so that a request found below can only come from the refused call.
    camsim_clear_requests();
    LogCapture log;
    PreconditionCapture warnings;
    c.call(mask);
    warnings.expect_one(c.function, c.expression);
    EXPECT_TRUE(log.records().empty());
    EXPECT_TRUE(requests().empty());
    // The object must be as it was created after every case; the cases that follow rely on that
    // too.
    EXPECT_STREQ(mask->color, "red");
    EXPECT_EQ(mask->enable, TRUE);
    EXPECT_EQ(mask->coordinates, nullptr);
  }
  gst_velkor_imagemask_free(mask);
}

TEST_F(ImageMaskTest, CopyOwnsItsPointsAndSharesTheDriverMask) {
  GstVelkorImageMask *mask = gst_velkor_imagemask_create(TRUE, "Black");
  ASSERT_NE(mask, nullptr);
  for (auto [x, y] : {std::pair{1, 2}, {3, 4}, {5, 6}})
    gst_velkor_imagemask_add_coordinate(mask, x, y);
  gst_velkor_imagemask_set_channel(mask, 2);
  camsim_clear_requests();

  GstVelkorImageMask *copy = gst_velkor_imagemask_copy(mask);
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(requests().empty());
  EXPECT_EQ(points_of(copy), points_of(mask));
  EXPECT_NE(copy->coordinates->data, mask->coordinates->data);
  EXPECT_STREQ(copy->color, "black");
  EXPECT_NE(copy->color, mask->color);
  EXPECT_EQ(copy->enable, TRUE);
  EXPECT_EQ(copy->mask_index, mask->mask_index);
  EXPECT_EQ(copy->channel, 0u);

  // The driver mask they both stand for goes with the last of them.
  LogCapture log;
  gst_velkor_imagemask_free(copy);
  EXPECT_EQ(camsim_request_count(CAMSIM_REQ_REMOVE_GLOBAL_MASK), 0);
  ASSERT_EQ(driver_masks().size(), 1u);
  EXPECT_EQ(points_of(mask).size(), 3u);
  gst_velkor_imagemask_free(mask);
  const auto removes = requests(CAMSIM_REQ_REMOVE_GLOBAL_MASK);
  ASSERT_EQ(removes.size(), 1u);
  EXPECT_EQ(removes[0].result, 0);
  EXPECT_TRUE(driver_masks().empty());
  EXPECT_TRUE(log.messages(GST_LEVEL_WARNING).empty());
}

// Null colour and an empty point list are valid states, and copying must carry them over as they
// are.
TEST_F(ImageMaskTest, CopyOfAMaskWithoutColourHasNone) {
  GstVelkorImageMask *mask = gst_velkor_imagemask_create(FALSE, nullptr);
  ASSERT_NE(mask, nullptr);
  GstVelkorImageMask *copy = gst_velkor_imagemask_copy(mask);
  EXPECT_EQ(copy->color, nullptr);
  EXPECT_EQ(copy->coordinates, nullptr);
  EXPECT_EQ(copy->enable, FALSE);
  gst_velkor_imagemask_free(copy);
  gst_velkor_imagemask_free(mask);
}

TEST_F(ImageMaskTest, BoxedValueCopiesAndFreesThroughTheType) {
  GstVelkorImageMask *mask = gst_velkor_imagemask_create(TRUE, "red");
  ASSERT_NE(mask, nullptr);
  gst_velkor_imagemask_add_coordinate(mask, 100, 50);
  gst_velkor_imagemask_add_coordinate(mask, 300, 200);
  const gint32 number = mask->mask_index;
  camsim_clear_requests();

  GValue value = G_VALUE_INIT;
  g_value_init(&value, GST_TYPE_VELKOR_IMAGEMASK);
  g_value_take_boxed(&value, mask);
  EXPECT_EQ(g_value_get_boxed(&value), mask);

  GValue other = G_VALUE_INIT;
  g_value_init(&other, GST_TYPE_VELKOR_IMAGEMASK);
  g_value_copy(&value, &other);
  auto *copied = static_cast<GstVelkorImageMask *>(g_value_get_boxed(&other));
  ASSERT_NE(copied, nullptr);
  EXPECT_NE(copied, mask);
  EXPECT_EQ(points_of(copied), points_of(mask));
  EXPECT_EQ(copied->mask_index, number);
  EXPECT_STREQ(copied->color, "red");
  EXPECT_TRUE(requests().empty()) << "copying sends nothing to the driver";

  // Either value may go first: the mask stays until both have.
  LogCapture log;
  g_value_unset(&other);
  EXPECT_EQ(camsim_request_count(CAMSIM_REQ_REMOVE_GLOBAL_MASK), 0);
  const auto held = driver_masks();
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].number, number);

  g_value_unset(&value);
  const auto removes = requests(CAMSIM_REQ_REMOVE_GLOBAL_MASK);
  ASSERT_EQ(removes.size(), 1u);
  EXPECT_EQ(static_cast<gint32>(word_at(removes[0], 0)), number);
  EXPECT_EQ(removes[0].result, 0);
  EXPECT_TRUE(driver_masks().empty());
  EXPECT_TRUE(log.messages(GST_LEVEL_WARNING).empty());
}

// However a mask's number goes back to the driver while the object still
// refers to it, releasing the object later never takes away the mask of the
// object that the driver handed the number to next.
TEST_F(ImageMaskTest, ReleaseNeverRemovesTheMaskOfALaterObject) {
  struct Case {
    const char *what;
    void (*give_back)(GstVelkorImageMask *mask);
  };
  const Case cases[] = {
      {"a copy freed first",
       [](GstVelkorImageMask *m) { gst_velkor_imagemask_free(gst_velkor_imagemask_copy(m)); }},
      {"a copy freed first through a value",
       [](GstVelkorImageMask *m) {
         GValue v = G_VALUE_INIT;
         g_value_init(&v, GST_TYPE_VELKOR_IMAGEMASK);
         g_value_set_boxed(&v, m);
         g_value_unset(&v);
       }},
      {"all masks removed",
       [](GstVelkorImageMask *) { gst_velkor_imagemask_remove_all_global_privacymasks(); }},
      {"its mask removed",
       [](GstVelkorImageMask *m) { gst_velkor_imagemask_remove_global_privacymask(m); }},
      // The driver hands out the lowest free number: the later object gets
      // the one written into the record.
      {"its record's number overwritten", [](GstVelkorImageMask *m) { m->mask_index += 1; }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    camsim_reset();
    GstVelkorImageMask *mask = gst_velkor_imagemask_create(TRUE, "black");
    ASSERT_NE(mask, nullptr);
    c.give_back(mask);
    GstVelkorImageMask *later = gst_velkor_imagemask_create(TRUE, "red");
    ASSERT_NE(later, nullptr);
    const gint32 number = later->mask_index;
    camsim_clear_requests();

    gst_velkor_imagemask_free(mask);
    for (const CamsimRequest &r : requests(CAMSIM_REQ_REMOVE_GLOBAL_MASK))
      EXPECT_NE(static_cast<gint32>(word_at(r, 0)), number) << "the later mask was removed";
    const auto held = driver_masks();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].number, number);

    gst_velkor_imagemask_free(later);
    EXPECT_TRUE(driver_masks().empty());
  }
}

// GValues carry copies between element threads: whichever thread lets go of
// the last one removes the mask, once.
TEST_F(ImageMaskTest, CopiesMadeAndFreedAcrossThreadsRemoveTheMaskOnce) {
  constexpr int kThreads = 8, kCopies = 200;
  GstVelkorImageMask *mask = gst_velkor_imagemask_create(TRUE, "grey");
  ASSERT_NE(mask, nullptr);
  gst_velkor_imagemask_add_coordinate(mask, 1, 2);
  const gint32 number = mask->mask_index;
  std::vector<GstVelkorImageMask *> held(kThreads);
  for (auto &h : held) h = gst_velkor_imagemask_copy(mask);
  camsim_clear_requests();

  std::latch start(kThreads + 1);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      GValue v = G_VALUE_INIT;
      g_value_init(&v, GST_TYPE_VELKOR_IMAGEMASK);
      g_value_take_boxed(&v, held[i]);
      for (int j = 0; j < kCopies; ++j) {
        GValue c = G_VALUE_INIT;
        g_value_init(&c, GST_TYPE_VELKOR_IMAGEMASK);
        g_value_copy(&v, &c);
        // A copy of a copy, freed in the other order, on every other round.
        if (j % 2 != 0) {
          GstVelkorImageMask *again =
              gst_velkor_imagemask_copy(static_cast<GstVelkorImageMask *>(g_value_get_boxed(&c)));
          g_value_unset(&c);
          gst_velkor_imagemask_free(again);
        } else {
          g_value_unset(&c);
        }
      }
      g_value_unset(&v);
    });
  start.arrive_and_wait();
  gst_velkor_imagemask_free(mask);  // while the threads still hold copies
  for (std::thread &t : threads) t.join();

  const auto removes = requests(CAMSIM_REQ_REMOVE_GLOBAL_MASK);
  ASSERT_EQ(removes.size(), 1u);
  EXPECT_EQ(static_cast<gint32>(word_at(removes[0], 0)), number);
  EXPECT_EQ(removes[0].result, 0);
  EXPECT_TRUE(driver_masks().empty());
  EXPECT_EQ(camsim_request_count(CAMSIM_REQ_ADD_GLOBAL_MASK), 0);
}

}  // namespace
