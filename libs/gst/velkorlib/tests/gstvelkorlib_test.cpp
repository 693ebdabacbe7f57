/* SPDX-License-Identifier: LGPL-2.1-or-later */
// Resolution services over the resolution library stand-in, and rotation support.
#include <gst/velkorlib/gstvelkorlib.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "resolution/resolution.h"

namespace {

// Makes distinct pointer values that the tests only compare, so an argument passed on in the wrong
// place shows up.
void *p(intptr_t v) {
  return reinterpret_cast<void *>(v);
}

// Tests register resolutions under class flags, run a selection and read back which classes were
// looked up, and in what order. The log goes on growing within a test until simres_reset, which
// also runs before each test.
class ResolutionTest : public ::testing::Test {
 protected:
  void SetUp() override { simres_reset(); }

  // The call may report more entries than the 16 it has room for, so the count is capped before
  // the vector is cut to size.
  std::vector<uint32_t> lookups() {
    std::vector<uint32_t> f(16);
    f.resize(std::min(simres_lookups(f.data(), 16), 16));
    return f;
  }

  // Capped at 16 like lookups. select finds its own entries behind the earlier ones, so a test
  // must stay below 16 lookups between resets.
  std::vector<SimResolutionLookup> lookup_args() {
    std::vector<SimResolutionLookup> a(16);
    a.resize(std::min(simres_lookup_args(a.data(), 16), 16));
    return a;
  }

  // Runs the selection and gives (result, width, height).  Every lookup it
  // makes passes the resolution, 1 and the three contexts through, in the
  // resolution library's order.
  std::tuple<gint, gint, gint> select(const char *media, const char *res, gint variant,
                                      gint standard, gint rotation = 0) {
    const size_t before = lookup_args().size();
    // Neither -1 is a possible answer: a selection that fails without writing its outputs differs
    // from one that writes 0.
    gint w = -1, h = -1;
    gint r = gst_velkor_lib_resolution_to_width_height(media, p(11), res, variant, standard, p(22),
                                                       p(33), &w, &h, rotation);
    const std::vector<SimResolutionLookup> made = lookup_args();
    EXPECT_GT(made.size(), before);
    for (size_t i = before; i < made.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(made[i].resolution, res);
      EXPECT_EQ(made[i].one, 1);
      EXPECT_EQ(made[i].ctx2, p(22));
      EXPECT_EQ(made[i].ctx3, p(33));
      EXPECT_EQ(made[i].ctx1, p(11));
    }
    return {r, w, h};
  }
};

// Eight threads make 100 calls each, yet the resolution library may be initialised only once, and
// a later call must not do it again.
TEST_F(ResolutionTest, InitialisedOnceAcrossThreads) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([] {
      for (int j = 0; j < 100; ++j) gst_velkor_lib_init_resolution_lib();
    });
  for (auto &t : threads) t.join();
  EXPECT_EQ(simres_init_count(), 1);
  gst_velkor_lib_init_resolution_lib();
  EXPECT_EQ(simres_init_count(), 1);
}

// The services reorder their arguments before passing them on: the maximum lookup receives the
// 4th, 5th, 3rd and 2nd. The first service called also initialises the library, and the count
// stays at 1 through the other two.
TEST_F(ResolutionTest, ForwardingCallsPassArgumentsInTheirOrder) {
  EXPECT_EQ(gst_velkor_lib_get_max_resolution(p(1), p(2), p(3), p(4), p(5)), 1);
  EXPECT_EQ(simres_init_count(), 1);
  EXPECT_EQ(simres_last_args(0), p(4));
  EXPECT_EQ(simres_last_args(1), p(5));
  EXPECT_EQ(simres_last_args(2), p(3));
  EXPECT_EQ(simres_last_args(3), p(2));

  EXPECT_EQ(gst_velkor_lib_get_analytics_resolution(p(1), p(2), p(3)), 42);
  EXPECT_EQ(simres_last_args(0), p(2));
  EXPECT_EQ(simres_last_args(1), p(3));
  EXPECT_EQ(simres_last_args(2), p(1));

  simres_set_max(2592, 1944);
  gint w = 0, h = 0;
  EXPECT_EQ(gst_velkor_lib_get_current_max_resolution(&w, &h, 1), 0);
  EXPECT_EQ(w, 2592);
  EXPECT_EQ(h, 1944);
  EXPECT_EQ(simres_last_args(2), p(1));
  EXPECT_EQ(simres_init_count(), 1);
}

// Standard 0 looks in class 0x002 first and then in its variant, 0x102. A variant answer found
// that way must be wide enough: 704 is refused with size 0 x 0, 1280 is taken. With the variant
// flag set, 0x102 comes first and one lookup is enough.
TEST_F(ResolutionTest, Pal) {
  simres_add("D1", 720, 576, 0x002);
  simres_add("4CIFW", 704, 576, 0x102);
  simres_add("HD", 1280, 720, 0x102);
  EXPECT_EQ(select("image/jpeg", "D1", 0, 0), std::make_tuple(1, 720, 576));
  EXPECT_EQ(lookups(), (std::vector<uint32_t>{0x002}));
  // Only in the variant class and too narrow: the first, failed answer.
  simres_reset();
  simres_add("4CIFW", 704, 576, 0x102);
  EXPECT_EQ(select("image/jpeg", "4CIFW", 0, 0), std::make_tuple(0, 0, 0));
  EXPECT_EQ(lookups(), (std::vector<uint32_t>{0x002, 0x102}));
  simres_reset();
  simres_add("HD", 1280, 720, 0x102);
  EXPECT_EQ(select("image/jpeg", "HD", 0, 0), std::make_tuple(1, 1280, 720));
  // Asked for the variant first.
  simres_reset();
  simres_add("HD", 1280, 720, 0x102);
  EXPECT_EQ(select("image/jpeg", "HD", 1, 0), std::make_tuple(1, 1280, 720));
  EXPECT_EQ(lookups(), (std::vector<uint32_t>{0x102}));
}

// When neither class of the standard fits, an entry of another class may still serve if it is wide
// enough: from 769 for standard 0 and from 721 for standard 1. Entries such as 0x102 for standard
// 1 or 0x302 for standard 0 are refused even at 1920.
TEST_F(ResolutionTest, AnyClassFallbackForAnalogStandards) {
  struct Case {
    gint standard;
    uint32_t flags, width;
    gint result;
  } cases[] = {
      {0, 0x040, 1920, 1},  // any other class, wide enough
      {0, 0x040, 768, 0},   // below 769
      {0, 0x040, 769, 1},  {1, 0x040, 721, 1},
      {1, 0x040, 720, 0},  {1, 0x102, 1920, 0},  // the other standard's variant is refused
      {0, 0x302, 1920, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.flags);
    simres_reset();
    simres_add("R", c.width, 600, c.flags);
    auto [r, w, h] = select("video/x-h264", "R", 0, c.standard);
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(w, c.result ? static_cast<gint>(c.width) : 0);
  }
}

// Standard 5 with H.264, in upper or lower case, tries 0x110, 0x010 and then 0x000, which accepts
// an entry of any class. JPEG under standard 5 and standards 2 and 3 skip 0x110, and standard 9
// goes straight to 0x000.
TEST_F(ResolutionTest, OtherStandards) {
  simres_add("QHD", 2560, 1440, 0x110);
  simres_add("QHD", 2688, 1512, 0x010);
  simres_add("VGA", 640, 480, 0x040);
  EXPECT_EQ(select("video/x-h264", "QHD", 0, 5), std::make_tuple(1, 2560, 1440));
  EXPECT_EQ(select("VIDEO/X-H264", "QHD", 0, 5), std::make_tuple(1, 2560, 1440));
  EXPECT_EQ(select("image/jpeg", "QHD", 0, 5), std::make_tuple(1, 2688, 1512));
  EXPECT_EQ(select("video/x-h264", "QHD", 0, 2), std::make_tuple(1, 2688, 1512));
  simres_reset();
  simres_add("VGA", 640, 480, 0x040);
  EXPECT_EQ(select("video/x-h264", "VGA", 0, 3), std::make_tuple(1, 640, 480));
  EXPECT_EQ(lookups(), (std::vector<uint32_t>{0x010, 0x000}));
  simres_reset();
  simres_add("VGA", 640, 480, 0x040);
  EXPECT_EQ(select("video/x-h264", "VGA", 0, 5), std::make_tuple(1, 640, 480));
  EXPECT_EQ(lookups(), (std::vector<uint32_t>{0x110, 0x010, 0x000}));
  simres_reset();
  simres_add("VGA", 640, 480, 0x040);
  EXPECT_EQ(select("video/x-h264", "VGA", 0, 9), std::make_tuple(1, 640, 480));
  EXPECT_EQ(lookups(), (std::vector<uint32_t>{0x000}));
  EXPECT_EQ(std::get<0>(select("video/x-h264", "nope", 0, 9)), 0);
}

// For 90 and 270 degrees the result is 0 although width and height are filled in, and not swapped.
// A caller must go by the result and not by the outputs.
TEST_F(ResolutionTest, RotationRefusedButOutputsWritten) {
  simres_add("HD", 1280, 720, 0x010);
  EXPECT_EQ(select("video/x-h264", "HD", 0, 2, 90), std::make_tuple(0, 1280, 720));
  EXPECT_EQ(select("video/x-h264", "HD", 0, 2, 270), std::make_tuple(0, 1280, 720));
  EXPECT_EQ(select("video/x-h264", "HD", 0, 2, 180), std::make_tuple(1, 1280, 720));
}

TEST_F(ResolutionTest, MissingAnswerRecordIsNotFound) {
  simres_add("HD", 1280, 720, 0x002);
  simres_set_no_record(1);
  // These values take the different lookup paths: the two analog standards, one starting at 0x010,
  // one at 0x110 and one going straight to 0x000. Each must turn the absent record into result 0
  // and size 0 x 0.
  for (gint standard : {0, 1, 2, 5, 9}) {
    SCOPED_TRACE(standard);
    EXPECT_EQ(select("video/x-h264", "HD", 0, standard), std::make_tuple(0, 0, 0));
  }
}

TEST(RotationTest, DegreesAndSupport) {
  const std::pair<guint, gint> degrees[] = {{0, 0},   {1, 90}, {2, 180},
                                            {3, 270}, {4, -1}, {G_MAXUINT, -1}};
  // Indexes 0 to 3 are quarter turns, index times 90; anything above gives -1.
  for (auto [index, deg] : degrees) EXPECT_EQ(gst_velkor_lib_rotation_d2degree(index), deg);
  gint w = 640, h = 480;
  const std::pair<gint, gint> supported[] = {{0, 1}, {90, 0}, {180, 1}, {270, 0}, {45, 0}};
  for (auto [deg, yes] : supported) EXPECT_EQ(gst_velkor_lib_rotation_supported(deg, &w, &h), yes);
  // The size pointers may be null, and the calls above must have left the values behind them
  // unchanged.
  EXPECT_EQ(gst_velkor_lib_rotation_supported(0, nullptr, nullptr), 1);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);
}

}  // namespace
