/* SPDX-License-Identifier: LGPL-2.1-or-later */
// Global privacy masks on a driver of type 1 (the simulator's default): the
// modify records that drawing sends, corner scaling, colours, removal, the
// default palette, the driver's picture; and the chip-5 mask records.
#include <gst/velkorlib/gstvelkorlib.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "camsim/camsim.h"
#include "mask_test_support.h"
#include "resolution/resolution.h"
#include "velkor_log_capture.h"

using namespace mask_test;
using velkor::testing::LogCapture;

namespace {

// Creating the image mask also adds a mask to the driver, and freeing it takes that one away, so
// the caller must free the result with gst_velkor_imagemask_free. The points are added in the
// order given, and drawing takes them from the front in pairs. A failed creation comes back as
// nullptr for the test to assert on.
GstVelkorImageMask *new_mask(const char *color, gboolean enable, const Points &points) {
  GstVelkorImageMask *mask = gst_velkor_imagemask_create(enable, color);
  if (mask == nullptr) return nullptr;
  for (auto [x, y] : points) gst_velkor_imagemask_add_coordinate(mask, x, y);
  return mask;
}

// The simulator and the resolution library keep process-wide state, so both are reset before each
// test. Tests that loop over cases reset again themselves. A test that opens a descriptor must
// close it before it ends, or TearDown reports it.
class GlobalMaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    camsim_reset();
    simres_reset();
  }
  void TearDown() override {
    EXPECT_EQ(camsim_open_descriptors(), 0) << "descriptor left open";
    expect_sent_through_read_write_descriptors();
  }
};

// Must stay the first test of the program: the type is registered by the
// first call in the process.
TEST(Chip5MaskType, RegistersOnceWhenThreadsAskFirstAtOnce) {
  expect_one_boxed_type_from_threads(&gst_velkor5_imagemask_get_type, "GstVelkor5ImageMask");
  EXPECT_EQ(GST_TYPE_VELKOR5_IMAGEMASK, gst_velkor5_imagemask_get_type());
}

TEST_F(GlobalMaskTest, CreateGlobalPrivacymaskReturnsTheDriversNumbers) {
  EXPECT_EQ(gst_velkor_imagemask_create_global_privacymask(), 0);
  EXPECT_EQ(gst_velkor_imagemask_create_global_privacymask(), 1);
  const auto adds = requests(CAMSIM_REQ_ADD_GLOBAL_MASK);
  ASSERT_EQ(adds.size(), 2u);
  EXPECT_STREQ(adds[0].node, "/dev/cam0");
  EXPECT_EQ(driver_masks().size(), 2u);
}

struct Size {
  int width, height;
};

// The points are in the frame of the maximum size, and the expected corners are in the frame of
// the current size. For "half size", x 100 becomes 100 * 960 / 1920 = 50 and y 50 becomes 25. The
// far corner becomes 150, 100 and then gains 3 on both axes, giving 153, 103. Adding the margin
// before scaling would give 151 instead of 153.
struct DrawCase {
  const char *what;
  const char *color;
  gboolean enable;
  Points points;
  Size current;  // of /dev/cam0
  Size maximum;  // the resolution library's current maximum
  bool config_fails;
  Corner top_left, bot_right;
  uint32_t cfg;
};

TEST_F(GlobalMaskTest, DrawSendsTheModifyRecord) {
  // clang-format off
  const DrawCase cases[] = {
      {"half size", "black", TRUE, {{100, 50}, {300, 200}}, {960, 540}, {1920, 1080}, false,
       {50, 25}, {153, 103}, cfg(1, 1, 0)},
      {"equal sizes", "black", TRUE, {{100, 50}, {300, 200}}, {1920, 1080}, {1920, 1080}, false,
       {100, 50}, {303, 203}, cfg(1, 1, 0)},
      {"width alone differs", "white", TRUE, {{100, 50}, {300, 200}}, {960, 1080}, {1920, 1080},
       false, {50, 50}, {153, 203}, cfg(1, 0, 0)},
      {"larger than the maximum", "black", TRUE, {{100, 50}, {300, 200}}, {3840, 2160},
       {1920, 1080}, false, {200, 100}, {603, 403}, cfg(1, 1, 0)},
      {"red, disabled", "red", FALSE, {{10, 20}, {30, 40}}, {1920, 1080}, {1920, 1080}, false,
       {10, 20}, {33, 43}, cfg(0, 2, 0)},
      {"grey, enable 2 has low bit 0", "grey", 2, {{10, 20}, {30, 40}}, {1920, 1080},
       {1920, 1080}, false, {10, 20}, {33, 43}, cfg(0, 3, 0)},
      {"blurred", "blurred", TRUE, {{10, 20}, {30, 40}}, {1920, 1080}, {1920, 1080}, false,
       {10, 20}, {33, 43}, cfg(1, 0, 1)},
      {"14-bit fields", "black", TRUE, {{16384, 16385}, {16381, 20000}}, {1920, 1080},
       {1920, 1080}, false, {0, 1}, {0, 20003 & 0x3FFF}, cfg(1, 1, 0)},
      // Nothing to convert by: the corners stay as given.
      {"maximum width 0", "black", TRUE, {{100, 50}, {300, 200}}, {960, 540}, {0, 1080}, false,
       {100, 50}, {303, 203}, cfg(1, 1, 0)},
      {"maximum height 0", "black", TRUE, {{100, 50}, {300, 200}}, {960, 540}, {1920, 0}, false,
       {100, 50}, {303, 203}, cfg(1, 1, 0)},
      {"configuration read fails", "black", TRUE, {{100, 50}, {300, 200}}, {960, 540},
       {1920, 1080}, true, {100, 50}, {303, 203}, cfg(1, 1, 0)},
  };
  // clang-format on
  for (const DrawCase &c : cases) {
    SCOPED_TRACE(c.what);
    camsim_reset();
    simres_reset();
    camsim_set_stream_config("/dev/cam0", 0, c.current.width, c.current.height);
    simres_set_max(c.maximum.width, c.maximum.height);
    if (c.config_fails) camsim_fail_request(CAMSIM_REQ_STREAM_CONFIG, EIO);
    GstVelkorImageMask *mask = new_mask(c.color, c.enable, c.points);
    ASSERT_NE(mask, nullptr);
    camsim_clear_requests();
    LogCapture log;

    gst_velkor_imagemask_draw_global_privacymask(mask);

    EXPECT_TRUE(log.messages(GST_LEVEL_WARNING).empty());
    EXPECT_EQ(mask->coordinates, nullptr);
    const auto configs = requests(CAMSIM_REQ_STREAM_CONFIG);
    ASSERT_EQ(configs.size(), 1u);
    EXPECT_STREQ(configs[0].node, "/dev/cam0");
    if (!c.config_fails) {
      // The maximum is asked for library channel 1.
      EXPECT_EQ(reinterpret_cast<intptr_t>(simres_last_args(2)), 1);
    }
    const auto modifies = requests(CAMSIM_REQ_MODIFY_GLOBAL_MASK);
    ASSERT_EQ(modifies.size(), 1u);
    const CamsimRequest &r = modifies[0];
    EXPECT_STREQ(r.node, "/dev/cam0");
    ASSERT_EQ(r.data_len, 24u);
    EXPECT_EQ(static_cast<gint32>(word_at(r, 0)), mask->mask_index);
    EXPECT_EQ(corner(word_at(r, 4)), c.top_left);
    EXPECT_EQ(corner(word_at(r, 8)), c.bot_right);
    EXPECT_EQ(word_at(r, 4) & 0xC000C000u, 0u);
    EXPECT_EQ(word_at(r, 8) & 0xC000C000u, 0u);
    EXPECT_EQ(word_at(r, 12), c.cfg);
    EXPECT_EQ(word_at(r, 16), 0u);
    EXPECT_EQ(word_at(r, 20), 0u);  // capture channel 0
    const auto held = driver_masks();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_TRUE(held[0].drawn);
    EXPECT_EQ(held[0].cfg, c.cfg);
    gst_velkor_imagemask_free(mask);
  }
}

TEST_F(GlobalMaskTest, DrawConsumesTwoPointsAndKeepsTheRest) {
  struct Case {
    Points points;
    bool sent;
    Points left;
  };
  const Case cases[] = {
      {{{1, 2}, {3, 4}, {5, 6}}, true, {{5, 6}}},
      {{{1, 2}, {3, 4}, {5, 6}, {7, 8}}, true, {{5, 6}, {7, 8}}},
      {{{1, 2}}, false, {}},  // the lone point is consumed all the same
      {{}, false, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.points.size());
    camsim_reset();
    GstVelkorImageMask *mask = new_mask("black", TRUE, c.points);
    ASSERT_NE(mask, nullptr);
    LogCapture log;
    PreconditionCapture warnings;
    gst_velkor_imagemask_draw_global_privacymask(mask);
    EXPECT_EQ(points_of(mask), c.left);
    EXPECT_EQ(camsim_request_count(CAMSIM_REQ_MODIFY_GLOBAL_MASK), c.sent ? 1 : 0);
    EXPECT_TRUE(log.messages(GST_LEVEL_WARNING).empty());
    EXPECT_TRUE(warnings.warnings().empty());
    gst_velkor_imagemask_free(mask);
  }
}

TEST_F(GlobalMaskTest, DrawOnCaptureChannelSendsItAndUsesItsNode) {
  // Capture channel 0 is library channel 1, "/dev/cam0"; channel 1 would be
  // library channel 2, which the camera does not have.
  GstVelkorImageMask *mask = new_mask("black", TRUE, {{1, 2}, {3, 4}});
  ASSERT_NE(mask, nullptr);
  gst_velkor_imagemask_set_channel(mask, 1);
  LogCapture log;
  gst_velkor_imagemask_draw_global_privacymask(mask);
  EXPECT_EQ(log.messages(GST_LEVEL_WARNING), std::vector<std::string>{"Could not open camera"});
  EXPECT_EQ(points_of(mask), (Points{{1, 2}, {3, 4}}));
  EXPECT_EQ(camsim_request_count(CAMSIM_REQ_MODIFY_GLOBAL_MASK), 0);
  gst_velkor_imagemask_set_channel(mask, G_MAXUINT32);
  log.clear();
  gst_velkor_imagemask_draw_global_privacymask(mask);
  EXPECT_EQ(camsim_open_count("/dev/camquad"), 0);
  EXPECT_EQ(log.messages(GST_LEVEL_WARNING), std::vector<std::string>{"Could not open camera"});
  gst_velkor_imagemask_free(mask);
}

TEST_F(GlobalMaskTest, DrawRejectsColoursThatAreNoMaskColour) {
  const char *rejected[] = {"transparent", "semitransparent", "gray", "", nullptr};
  for (const char *color : rejected) {
    SCOPED_TRACE(color ? color : "(null)");
    camsim_reset();
    GstVelkorImageMask *mask = new_mask(color, TRUE, {{1, 2}, {3, 4}, {5, 6}});
    ASSERT_NE(mask, nullptr);
    LogCapture log;
    gst_velkor_imagemask_draw_global_privacymask(mask);
    const std::string shown = color ? color : "(null)";
    EXPECT_EQ(log.messages(GST_LEVEL_WARNING),
              std::vector<std::string>{"Unknown privacy mask color '" + shown + "'"});
    EXPECT_EQ(camsim_request_count(CAMSIM_REQ_MODIFY_GLOBAL_MASK), 0);
    EXPECT_EQ(points_of(mask), (Points{{5, 6}}));
    EXPECT_FALSE(driver_masks()[0].drawn);
    gst_velkor_imagemask_free(mask);
  }
}

// get_color_id edits a configuration word in place and returns 1, or returns 0 and leaves the word
// untouched. Names are case-sensitive, so "Black" is refused.
TEST_F(GlobalMaskTest, GetColorIdSetsPaletteAndBlurAndKeepsOtherBits) {
  struct Case {
    const char *color;
    gint result;
    guint32 palette_idx, blur;
  };
  const Case cases[] = {
      {"white", 1, 0, 0},       {"black", 1, 1, 0},   {"red", 1, 2, 0},
      {"grey", 1, 3, 0},        {"blurred", 1, 0, 1}, {"Black", 0, 0, 0},
      {"transparent", 0, 0, 0}, {"blue", 0, 0, 0},    {nullptr, 0, 0, 0},
  };
  // Bits 1 to 4 hold the palette index and bit 6 the blur flag; no other bit may change.
  const guint32 field_bits = 0x1Eu | 0x40u;
  // Starting from all ones shows that old field bits are cleared and not just ORed over: "white"
  // turns 0xFFFFFFFF into 0xFFFFFFA1. The mixed pattern catches changes to neighbouring bits in
  // either direction.
  for (guint32 start : {0u, 0xFFFFFFFFu, 0xA5A5A5A5u}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.color ? c.color : "(null)") + " from " + std::to_string(start));
      guint32 word = start;
      EXPECT_EQ(get_color_id(c.color, &word), c.result);
      if (c.result == 0) {
        EXPECT_EQ(word, start);
        continue;
      }
      EXPECT_EQ(word & ~field_bits, start & ~field_bits);
      EXPECT_EQ(word & field_bits, cfg(0, c.palette_idx, c.blur));
    }
  }
}

TEST_F(GlobalMaskTest, DriverFailuresAreLogged) {
  struct Case {
    const char *what;
    void (*fault)();
    void (*call)(GstVelkorImageMask *mask);
    std::string message;
  };
  const Case cases[] = {
      {"modify refused", [] { camsim_fail_request(CAMSIM_REQ_MODIFY_GLOBAL_MASK, EIO); },
       [](GstVelkorImageMask *m) { gst_velkor_imagemask_draw_global_privacymask(m); },
       "Could not modify privacy_mask "},
      {"mask gone from the driver", [] { gst_velkor_imagemask_remove_all_global_privacymasks(); },
       [](GstVelkorImageMask *m) { gst_velkor_imagemask_draw_global_privacymask(m); },
       "Could not modify privacy_mask "},
      {"draw without camera", [] { camsim_set_node_present("/dev/cam0", 0); },
       [](GstVelkorImageMask *m) { gst_velkor_imagemask_draw_global_privacymask(m); },
       "Could not open camera"},
      {"remove refused", [] { camsim_fail_request(CAMSIM_REQ_REMOVE_GLOBAL_MASK, EIO); },
       [](GstVelkorImageMask *m) { gst_velkor_imagemask_remove_global_privacymask(m); },
       "Could not remove global masks"},
      {"remove without camera", [] { camsim_set_node_present("/dev/cam0", 0); },
       [](GstVelkorImageMask *m) { gst_velkor_imagemask_remove_global_privacymask(m); },
       "Could not open camera"},
      {"remove all without camera", [] { camsim_set_node_present("/dev/cam0", 0); },
       [](GstVelkorImageMask *) { gst_velkor_imagemask_remove_all_global_privacymasks(); },
       "Could not open camera"},
      {"add without camera", [] { camsim_set_node_present("/dev/cam0", 0); },
       [](GstVelkorImageMask *) {
         EXPECT_EQ(gst_velkor_imagemask_create_global_privacymask(), -1);
       },
       "Could not open camera"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    camsim_reset();
    GstVelkorImageMask *mask = new_mask("black", TRUE, {{1, 2}, {3, 4}});
    ASSERT_NE(mask, nullptr);
    c.fault();
    std::string expected = c.message;
    if (expected.back() == ' ') expected += std::to_string(mask->mask_index);
    LogCapture log;
    c.call(mask);
    EXPECT_EQ(log.messages(GST_LEVEL_WARNING), std::vector<std::string>{expected});
    EXPECT_EQ(camsim_open_descriptors(), 0);
    camsim_reset();  // lifts the fault so that the mask can go
    LogCapture quiet;
    gst_velkor_imagemask_free(mask);
  }
}

TEST_F(GlobalMaskTest, RemoveTakesAwayOnlyThatMask) {
  GstVelkorImageMask *masks[3];
  for (auto *&m : masks) {
    m = new_mask("black", TRUE, {});
    ASSERT_NE(m, nullptr);
  }
  camsim_clear_requests();
  gst_velkor_imagemask_remove_global_privacymask(masks[1]);
  const auto removes = requests(CAMSIM_REQ_REMOVE_GLOBAL_MASK);
  ASSERT_EQ(removes.size(), 1u);
  EXPECT_STREQ(removes[0].node, "/dev/cam0");
  EXPECT_EQ(removes[0].arg, reinterpret_cast<uintptr_t>(&masks[1]->mask_index));
  EXPECT_EQ(static_cast<gint32>(word_at(removes[0], 0)), masks[1]->mask_index);
  const auto held = driver_masks();
  ASSERT_EQ(held.size(), 2u);
  EXPECT_EQ(held[0].number, masks[0]->mask_index);
  EXPECT_EQ(held[1].number, masks[2]->mask_index);

  PreconditionCapture warnings;
  gst_velkor_imagemask_remove_global_privacymask(nullptr);
  warnings.expect_one("gst_velkor_imagemask_remove_global_privacymask", "mask");
  EXPECT_EQ(camsim_request_count(CAMSIM_REQ_REMOVE_GLOBAL_MASK), 1);

  camsim_clear_requests();
  LogCapture log;
  gst_velkor_imagemask_remove_all_global_privacymasks();
  const auto all = requests();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].code, CAMSIM_REQ_REMOVE_ALL_GLOBAL_MASKS);
  EXPECT_STREQ(all[0].node, "/dev/cam0");
  EXPECT_EQ(static_cast<uint32_t>(all[0].arg), 0u);
  EXPECT_TRUE(driver_masks().empty());
  camsim_fail_request(CAMSIM_REQ_REMOVE_ALL_GLOBAL_MASKS, EIO);
  gst_velkor_imagemask_remove_all_global_privacymasks();
  EXPECT_TRUE(log.messages(GST_LEVEL_WARNING).empty()) << "its result is not examined";
  for (auto *m : masks) gst_velkor_imagemask_free(m);
}

TEST_F(GlobalMaskTest, DrawPreconditionNamesTheExpression) {
  PreconditionCapture warnings;
  gst_velkor_imagemask_draw_global_privacymask(nullptr);
  // GLib prints the text of the checked expression, so rewording the check in the library changes
  // this message even if its meaning stays the same.
  warnings.expect_one("gst_velkor_imagemask_draw_global_privacymask", "image_mask != NULL");
  // The null check comes before the camera is opened.
  EXPECT_EQ(camsim_open_count("/dev/cam0"), 0);
}

TEST_F(GlobalMaskTest, DefaultPaletteSendsSixEntriesInOrderOnTheCallersDescriptor) {
  // index, 0, Y, Cb, Cr, opacity, 0, 0, 0
  const uint8_t expected[6][9] = {
      {0, 0, 255, 128, 128, 7, 0, 0, 0}, {1, 0, 0, 128, 128, 7, 0, 0, 0},
      {2, 0, 76, 84, 255, 7, 0, 0, 0},   {3, 0, 150, 128, 128, 7, 0, 0, 0},
      {4, 0, 0, 128, 128, 4, 0, 0, 0},   {5, 0, 0, 128, 128, 0, 0, 0, 0},
  };
  struct Case {
    const char *what;
    int refused;  // 0: none, else the nth palette request
    int result;
  };
  const Case cases[] = {{"all accepted", 0, 0}, {"first refused", 1, 0}, {"last refused", 6, -1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    camsim_reset();
    int fd = gst_velkor_lib_open_device("video/x-raw-rgb", 1);
    ASSERT_GE(fd, 0);
    if (c.refused) camsim_fail_request_nth(CAMSIM_REQ_SET_PALETTE_ENTRY, c.refused, EIO);
    LogCapture log;
    EXPECT_EQ(gst_velkor_lib_set_default_palette(fd), c.result);
    EXPECT_TRUE(log.messages(GST_LEVEL_WARNING).empty());
    EXPECT_EQ(camsim_open_descriptors(), 1) << "the caller's descriptor stays open";
    EXPECT_EQ(camsim_open_count("/dev/cam0"), 1);
    close(fd);
    const auto sent = requests();
    ASSERT_EQ(sent.size(), 6u);
    for (int i = 0; i < 6; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(sent[i].code, CAMSIM_REQ_SET_PALETTE_ENTRY);
      ASSERT_EQ(sent[i].data_len, 9u);
      EXPECT_EQ(std::vector<uint8_t>(sent[i].data, sent[i].data + 9),
                std::vector<uint8_t>(expected[i], expected[i] + 9));
      EXPECT_EQ(sent[i].result, i + 1 == c.refused ? -1 : 0);
      uint8_t entry[9];
      EXPECT_EQ(camsim_palette_entry(i, entry), i + 1 == c.refused ? 0 : 1);
    }
  }
}

// ---- what the driver shows ----

std::vector<uint8_t> read_png(const std::string &path, int *width, int *height) {
  // libpng's simplified interface requires a zeroed structure with the version filled in before
  // reading begins.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
  // The format has to be chosen between the two read calls: it makes libpng convert to three bytes
  // per pixel, and PNG_IMAGE_SIZE computes the buffer size from it. The row stride of 0 below
  // means tightly packed rows, which Picture::at relies on.
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return {};
  *width = static_cast<int>(image.width);
  *height = static_cast<int>(image.height);
  return rgb;
}

struct Picture {
  std::vector<uint8_t> rgb;
  int width = 0, height = 0;
  // Pixels are stored row by row, three bytes each: in a picture 960 wide, (100, 100) starts at
  // byte (100 * 960 + 100) * 3 = 288300. There is no range check, so x and y must lie inside the
  // picture. Returning ints makes a failed comparison print numbers.
  std::vector<int> at(int x, int y) const {
    const uint8_t *p = &rgb[(size_t(y) * width + x) * 3];
    return {p[0], p[1], p[2]};
  }
};

Picture picture_of_cam0(const char *name) {
  // The process id keeps test programs running at the same time from overwriting each other's
  // pictures, and the file is deleted as soon as it has been read.
  const std::string path = std::string(g_get_tmp_dir()) + "/gstvelkor5mask_test-" +
                           std::to_string(getpid()) + "-" + name + ".png";
  Picture p;
  EXPECT_EQ(camsim_write_picture("/dev/cam0", path.c_str()), 0);
  p.rgb = read_png(path, &p.width, &p.height);
  std::remove(path.c_str());
  return p;
}

TEST_F(GlobalMaskTest, DriverPictureShowsMasksWhereTheyWereDrawn) {
  // Corners in the 1920x1080 frame of the maximum, shown at half size.
  camsim_set_stream_config("/dev/cam0", 0, 960, 540);
  simres_set_max(1920, 1080);
  const Picture before = picture_of_cam0("before");
  ASSERT_EQ(before.width, 960);
  ASSERT_EQ(before.height, 540);

  int fd = gst_velkor_lib_open_device("video/x-raw-rgb", 1);
  ASSERT_GE(fd, 0);
  // The driver keeps the palette, so it outlasts this descriptor and applies to the masks drawn
  // later through others.
  gst_velkor_lib_set_default_palette(fd);
  close(fd);
  struct Drawn {
    const char *color;
    gboolean enable;
    Points points;
  };
  const Drawn drawn[] = {
      {"black", TRUE, {{200, 200}, {600, 500}}},      // [100, 303) x [100, 253)
      {"red", TRUE, {{1000, 100}, {1400, 400}}},      // [500, 703) x [50, 203)
      {"blurred", TRUE, {{600, 600}, {1400, 1000}}},  // [300, 703) x [300, 503)
      {"black", FALSE, {{1500, 600}, {1800, 900}}},   // disabled: not shown
  };
  std::vector<GstVelkorImageMask *> masks;
  for (const Drawn &d : drawn) {
    masks.push_back(new_mask(d.color, d.enable, d.points));
    ASSERT_NE(masks.back(), nullptr);
    gst_velkor_imagemask_draw_global_privacymask(masks.back());
  }
  const Picture after = picture_of_cam0("after");
  ASSERT_EQ(after.width, 960);

  // Red is 254 and not 255 because palette entry 2 is stored as Y, Cb, Cr 76, 84, 255, and
  // converting that back gives 76 + 1.402 * 127, about 254.
  const std::vector<int> black{0, 0, 0}, red{254, 0, 0};
  EXPECT_EQ(after.at(200, 175), black);
  EXPECT_EQ(after.at(100, 100), black);
  // This is the last covered pixel. The far corner 600, 500 is sent as 303, 253 and is itself
  // outside, so column 303 and row 253 must match the earlier picture.
  EXPECT_EQ(after.at(302, 252), black);
  EXPECT_EQ(after.at(99, 175), before.at(99, 175));
  EXPECT_EQ(after.at(303, 175), before.at(303, 175));
  EXPECT_EQ(after.at(200, 253), before.at(200, 253));
  EXPECT_EQ(after.at(600, 120), red);
  EXPECT_EQ(after.at(703, 120), before.at(703, 120));
  // The colour bars change every 120 pixels; blurring smears the edge at 360.
  EXPECT_NE(after.at(360, 400), before.at(360, 400));
  EXPECT_NE(after.at(359, 400), before.at(359, 400));
  EXPECT_EQ(after.at(360, 299), before.at(360, 299));
  // The disabled mask would cover columns 750 to 902 and rows 300 to 452, so this pixel would be
  // black if the enable bit were ignored.
  EXPECT_EQ(after.at(850, 400), before.at(850, 400));

  for (auto *m : masks) gst_velkor_imagemask_free(m);
  // Freeing the image masks removes them from the driver, so the whole picture must return to its
  // earlier state, not just the probed pixels.
  EXPECT_EQ(picture_of_cam0("removed").rgb, before.rgb);
}

TEST_F(GlobalMaskTest, SemitransparentPaletteEntryBlendsWithThePicture) {
  // No mask colour names entry 4; a chip-5 element's record can, and the
  // driver blends it at opacity 4 of 7.
  const Picture before = picture_of_cam0("plain");
  int fd = gst_velkor_lib_open_device("video/x-raw-rgb", 1);
  ASSERT_GE(fd, 0);
  gst_velkor_lib_set_default_palette(fd);
  struct {
    gint32 number;
    uint32_t top_left, bot_right, cfg, reserved, channel;
  } record{gst_velkor_imagemask_create_global_privacymask(),
           10u << 16 | 10,
           50u << 16 | 50,
           cfg(1, 4, 0),
           0,
           0};
  ASSERT_EQ(ioctl(fd, CAMSIM_REQ_MODIFY_GLOBAL_MASK, &record), 0);
  close(fd);
  const Picture after = picture_of_cam0("blended");
  for (int c = 0; c < 3; ++c) EXPECT_EQ(after.at(20, 20)[c], (before.at(20, 20)[c] * 3 + 3) / 7);
  EXPECT_EQ(after.at(50, 20), before.at(50, 20));
  gst_velkor_imagemask_remove_all_global_privacymasks();
}

// ---- chip-5 mask records ----

struct Chip5Case {
  const char *what;
  const char *color;
  gboolean enable;
  Points points;
  Corner top_left, bot_right;
  uint32_t cfg;
};

// Unlike drawing, this neither scales nor adds a margin: {30, 40} stays {30, 40}. An unknown or
// missing colour falls back to palette entry 1 instead of being rejected, and "blurred" is one of
// those, with no blur bit set. A coordinate of -1 keeps its low 14 bits, 0x3FFF.
TEST_F(GlobalMaskTest, Chip5RecordTakesTheFirstTwoCornersColourAndFlag) {
  // clang-format off
  const Chip5Case cases[] = {
      {"grey", "grey", TRUE, {{10, 20}, {30, 40}}, {10, 20}, {30, 40}, cfg(1, 3, 0)},
      {"transparent", "transparent", TRUE, {{10, 20}, {30, 40}}, {10, 20}, {30, 40},
       cfg(1, 5, 0)},
      {"semitransparent", "semitransparent", TRUE, {{10, 20}, {30, 40}}, {10, 20}, {30, 40},
       cfg(1, 4, 0)},
      {"red, disabled", "red", FALSE, {{10, 20}, {30, 40}}, {10, 20}, {30, 40}, cfg(0, 2, 0)},
      {"enable 2 has low bit 0", "white", 2, {{10, 20}, {30, 40}}, {10, 20}, {30, 40},
       cfg(0, 0, 0)},
      {"blurred is no colour code", "blurred", TRUE, {{10, 20}, {30, 40}}, {10, 20}, {30, 40},
       cfg(1, 1, 0)},
      {"no colour", nullptr, TRUE, {{10, 20}, {30, 40}}, {10, 20}, {30, 40}, cfg(1, 1, 0)},
      {"14-bit fields", "black", TRUE, {{16384, 16385}, {-1, 3}}, {0, 1}, {0x3FFF, 3},
       cfg(1, 1, 0)},
      {"three points", "black", TRUE, {{1, 2}, {3, 4}, {5, 6}}, {1, 2}, {3, 4}, cfg(1, 1, 0)},
  };
  // clang-format on
  for (const Chip5Case &c : cases) {
    SCOPED_TRACE(c.what);
    camsim_reset();
    GstVelkorImageMask *mask = new_mask(c.color, c.enable, c.points);
    ASSERT_NE(mask, nullptr);
    camsim_clear_requests();
    GstVelkor5ImageMask *rec = gst_velkor5_imagemask_create(mask);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(corner(rec->top_left), c.top_left);
    EXPECT_EQ(corner(rec->bot_right), c.bot_right);
    EXPECT_EQ(rec->top_left & 0xC000C000u, 0u);
    EXPECT_EQ(rec->bot_right & 0xC000C000u, 0u);
    EXPECT_EQ(rec->cfg, c.cfg);
    // The points are only read, so the same image mask can still be drawn or converted again.
    EXPECT_EQ(points_of(mask), c.points) << "the image mask keeps its points";
    EXPECT_TRUE(requests().empty());
    gst_velkor5_imagemask_free(rec);
    gst_velkor_imagemask_free(mask);
  }
}

struct FunctionCapture {
  std::vector<std::string> functions;
  // GStreamer calls back through a C function pointer, so this is static and receives the object
  // as user data. It records the name of the logging function, which the tests otherwise compare
  // only for precondition warnings.
  static void on_log(GstDebugCategory *, GstDebugLevel level, const gchar *, const gchar *function,
                     gint, GObject *, GstDebugMessage *, gpointer self) {
    if (level == GST_LEVEL_LOG) static_cast<FunctionCapture *>(self)->functions.push_back(function);
  }
};

TEST_F(GlobalMaskTest, Chip5RecordIsLoggedFieldByField) {
  GstVelkorImageMask *mask = new_mask("grey", TRUE, {{10, 20}, {30, 40}});
  ASSERT_NE(mask, nullptr);
  LogCapture log;
  FunctionCapture functions;
  gst_debug_add_log_function(&FunctionCapture::on_log, &functions, nullptr);
  GstVelkor5ImageMask *rec = gst_velkor5_imagemask_create(mask);
  // The log function is removed before the assertion below, because a failed ASSERT returns at
  // once and would leave GStreamer holding a pointer to a destroyed local.
  gst_debug_remove_log_function_by_data(&functions);
  ASSERT_NE(rec, nullptr);
  char address[32];
  std::snprintf(address, sizeof address, "%p", static_cast<void *>(rec));
  const std::vector<std::string> lines{std::string("mask: ") + address, "mask.top_left.x = 10",
                                       "mask.top_left.y = 20",          "mask.bot_right.x = 30",
                                       "mask.bot_right.y = 40",         "mask.cfg.en = 1",
                                       "mask.cfg.palette_idx = 3",      "done"};
  EXPECT_EQ(log.messages(GST_LEVEL_LOG), lines);
  // This rules out messages at other levels, which the comparison above would not see.
  EXPECT_EQ(log.records().size(), lines.size());
  EXPECT_EQ(functions.functions,
            std::vector<std::string>(lines.size(), "gst_velkor5_imagemask_print"));
  gst_velkor5_imagemask_free(rec);
  gst_velkor_imagemask_free(mask);
}

// One point and no point are treated differently: a lone point gives a quiet nullptr and stays in
// the list, while an empty list fails a precondition, since its pointer is null.
TEST_F(GlobalMaskTest, Chip5RecordNeedsTwoCorners) {
  GstVelkorImageMask *one = new_mask("black", TRUE, {{1, 2}});
  GstVelkorImageMask *none = new_mask("black", TRUE, {});
  ASSERT_NE(one, nullptr);
  ASSERT_NE(none, nullptr);
  {
    LogCapture log;
    PreconditionCapture warnings;
    EXPECT_EQ(gst_velkor5_imagemask_create(one), nullptr);
    EXPECT_TRUE(log.records().empty());
    EXPECT_TRUE(warnings.warnings().empty());
    EXPECT_EQ(points_of(one), (Points{{1, 2}}));
  }
  struct Case {
    const char *function, *expression;
    void (*call)(GstVelkorImageMask *none);
  };
  const Case cases[] = {
      {"gst_velkor5_imagemask_create", "oldmask",
       [](GstVelkorImageMask *) { EXPECT_EQ(gst_velkor5_imagemask_create(nullptr), nullptr); }},
      {"gst_velkor5_imagemask_create", "oldmask->coordinates",
       [](GstVelkorImageMask *m) { EXPECT_EQ(gst_velkor5_imagemask_create(m), nullptr); }},
      {"gst_velkor5_imagemask_copy", "src",
       [](GstVelkorImageMask *) { EXPECT_EQ(gst_velkor5_imagemask_copy(nullptr), nullptr); }},
      {"gst_velkor5_imagemask_free", "ptr",
       [](GstVelkorImageMask *) { gst_velkor5_imagemask_free(nullptr); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.function) + " " + c.expression);
    LogCapture log;
    PreconditionCapture warnings;
    c.call(none);
    warnings.expect_one(c.function, c.expression);
    // Precondition failures go through GLib's logging, so GStreamer's debug log stays empty.
    EXPECT_TRUE(log.records().empty());
  }
  gst_velkor_imagemask_free(one);
  gst_velkor_imagemask_free(none);
}

TEST_F(GlobalMaskTest, Chip5RecordCopiesAndFreesWithoutDriverRequests) {
  GstVelkorImageMask *mask = new_mask("red", TRUE, {{100, 50}, {300, 200}});
  ASSERT_NE(mask, nullptr);
  GstVelkor5ImageMask *rec = gst_velkor5_imagemask_create(mask);
  ASSERT_NE(rec, nullptr);
  camsim_clear_requests();
  const int opens = camsim_open_count("/dev/cam0");

  GValue value = G_VALUE_INIT;
  g_value_init(&value, GST_TYPE_VELKOR5_IMAGEMASK);
  // The value takes ownership of rec, so the test must not free it; unsetting the value does.
  // g_value_copy goes through the type's registered copy function, which brings the boxed type
  // itself under test.
  g_value_take_boxed(&value, rec);
  GValue other = G_VALUE_INIT;
  g_value_init(&other, GST_TYPE_VELKOR5_IMAGEMASK);
  g_value_copy(&value, &other);
  const auto *copied = static_cast<const GstVelkor5ImageMask *>(g_value_get_boxed(&other));
  ASSERT_NE(copied, nullptr);
  EXPECT_NE(copied, rec);
  // Comparing raw bytes works because the record is three 32-bit words, 12 bytes in all, with no
  // padding that could differ.
  EXPECT_EQ(std::memcmp(copied, rec, sizeof *rec), 0);
  EXPECT_EQ(sizeof *rec, 12u);

  // The record holds no global mask number: releasing it must not take away
  // the driver mask of the image mask it came from, nor any other.
  LogCapture log;
  g_value_unset(&other);
  g_value_unset(&value);
  EXPECT_TRUE(requests().empty());
  EXPECT_EQ(camsim_open_count("/dev/cam0"), opens);
  EXPECT_TRUE(log.records().empty());
  ASSERT_EQ(driver_masks().size(), 1u);
  EXPECT_EQ(driver_masks()[0].number, mask->mask_index);
  gst_velkor_imagemask_free(mask);
}

}  // namespace
