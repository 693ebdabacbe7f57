/* SPDX-License-Identifier: LGPL-2.1-or-later */
// The checked global privacy mask calls against every single refusal of the
// simulated driver: each names the step that failed and the system's error,
// and a draw that cannot convert its corners sends nothing.
#include <gst/velkorlib/gstvelkorlib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

#include "camsim/camsim.h"
#include "mask_test_support.h"
#include "resolution/resolution.h"
#include "velkor_log_capture.h"

using namespace mask_test;
using velkor::testing::LogCapture;

namespace {

class CheckedMaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    camsim_reset();
    simres_reset();
  }
  void TearDown() override { EXPECT_EQ(camsim_open_descriptors(), 0) << "descriptor left open"; }
};

GstVelkorImageMask *mask_with(const char *color, gint32 x1, gint32 y1, gint32 x2, gint32 y2) {
  GstVelkorImageMask *mask = gst_velkor_imagemask_create(TRUE, color);
  if (mask == nullptr) return nullptr;
  gst_velkor_imagemask_add_coordinate(mask, x1, y1);
  gst_velkor_imagemask_add_coordinate(mask, x2, y2);
  return mask;
}

// Must stay the first test of the program: the library asks the driver type
// until a request has been answered, and keeps the answer from then on.
TEST_F(CheckedMaskTest, RefusedDriverTypeSendsNoRecord) {
  GstVelkorImageMask *mask = mask_with("black", 100, 50, 300, 200);
  ASSERT_NE(mask, nullptr);
  camsim_fail_request_nth(CAMSIM_REQ_DRIVER_TYPE, 1, EPERM);
  camsim_clear_requests();
  gint error = -1;
  EXPECT_EQ(gst_velkor_imagemask_draw_global_privacymask_checked(mask, 1, &error),
            GST_VELKOR_MASK_REFUSED_DRIVER_TYPE);
  EXPECT_EQ(error, EPERM);
  EXPECT_TRUE(requests(CAMSIM_REQ_MODIFY_GLOBAL_MASK).empty());
  EXPECT_EQ(mask->coordinates, nullptr) << "the corners are taken whatever the result";
  gst_velkor_imagemask_free(mask);
}

// One row a single refusal; a refusal before the modify request sends none,
// so the driver's mask keeps the record it had.
TEST_F(CheckedMaskTest, DrawNamesTheStepThatFailed) {
  struct Case {
    const char *what;
    std::function<void()> fault;
    GstVelkorMaskRefusal refusal;
    int error;
    bool modify_sent;
  };
  const Case cases[] = {
      {"all answered", [] {}, GST_VELKOR_MASK_DONE, 0, true},
      {"device open", [] { camsim_fail_step(1, EACCES); }, GST_VELKOR_MASK_REFUSED_OPEN, EACCES,
       false},
      {"device missing", [] { camsim_set_node_present("/dev/cam0", 0); },
       GST_VELKOR_MASK_REFUSED_OPEN, ENOENT, false},
      {"stream configuration", [] { camsim_fail_request_nth(CAMSIM_REQ_STREAM_CONFIG, 1, EIO); },
       GST_VELKOR_MASK_REFUSED_STREAM_CONFIG, EIO, false},
      {"maximum resolution zero", [] { simres_set_max(0, 1080); },
       GST_VELKOR_MASK_REFUSED_MAX_RESOLUTION, 0, false},
      {"modify", [] { camsim_fail_request_nth(CAMSIM_REQ_MODIFY_GLOBAL_MASK, 1, EINVAL); },
       GST_VELKOR_MASK_REFUSED_MODIFY, EINVAL, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    camsim_reset();
    simres_reset();
    camsim_set_stream_config("/dev/cam0", 0, 960, 540);
    GstVelkorImageMask *mask = mask_with("red", 100, 50, 300, 200);
    ASSERT_NE(mask, nullptr);
    camsim_clear_requests();
    c.fault();
    LogCapture log;
    gint error = -1;
    EXPECT_EQ(gst_velkor_imagemask_draw_global_privacymask_checked(mask, 1, &error), c.refusal);
    EXPECT_EQ(error, c.error);
    EXPECT_TRUE(log.messages(GST_LEVEL_WARNING).empty());
    EXPECT_EQ(requests(CAMSIM_REQ_MODIFY_GLOBAL_MASK).size(), c.modify_sent ? 1u : 0u);
    const auto held = driver_masks();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].drawn, c.refusal == GST_VELKOR_MASK_DONE);
    if (c.refusal == GST_VELKOR_MASK_DONE) {
      EXPECT_EQ(corner(held[0].top_left), (Corner{50, 25}));
      EXPECT_EQ(corner(held[0].bot_right), (Corner{153, 103}));
      EXPECT_EQ(held[0].cfg, cfg(1, 2, 0));
      EXPECT_EQ(held[0].channel, 0u);
    }
    EXPECT_NE(std::string(gst_velkor_mask_refusal_name(c.refusal)), "");
    gst_velkor_imagemask_free(mask);
  }
}

// The same record as the unchecked draw when everything answers, and the
// library's own refusals (corners, colour) before anything goes to the
// driver.
TEST_F(CheckedMaskTest, DrawSendsWhatTheUncheckedDrawSends) {
  camsim_set_stream_config("/dev/cam0", 0, 1280, 720);
  GstVelkorImageMask *a = mask_with("blurred", 300, 150, 900, 600);
  GstVelkorImageMask *b = mask_with("blurred", 300, 150, 900, 600);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  camsim_clear_requests();
  gst_velkor_imagemask_draw_global_privacymask(a);
  EXPECT_EQ(gst_velkor_imagemask_draw_global_privacymask_checked(b, 1, nullptr),
            GST_VELKOR_MASK_DONE);
  const auto sent = requests(CAMSIM_REQ_MODIFY_GLOBAL_MASK);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(std::vector<uint8_t>(sent[0].data + 4, sent[0].data + 24),
            std::vector<uint8_t>(sent[1].data + 4, sent[1].data + 24));

  camsim_clear_requests();
  const int opens = camsim_open_count("/dev/cam0");
  gst_velkor_imagemask_add_coordinate(a, 1, 2);
  gint error = -1;
  EXPECT_EQ(gst_velkor_imagemask_draw_global_privacymask_checked(a, 1, &error),
            GST_VELKOR_MASK_REFUSED_CORNERS);
  EXPECT_EQ(error, 0);
  gst_velkor_imagemask_add_coordinate(a, 1, 2);
  gst_velkor_imagemask_add_coordinate(a, 3, 4);
  gst_velkor_imagemask_set_color(a, "purple");
  EXPECT_EQ(gst_velkor_imagemask_draw_global_privacymask_checked(a, 1, &error),
            GST_VELKOR_MASK_REFUSED_COLOR);
  EXPECT_EQ(camsim_open_count("/dev/cam0"), opens);
  EXPECT_TRUE(requests().empty());
  gst_velkor_imagemask_free(a);
  gst_velkor_imagemask_free(b);
}

// On channel 0 the corners are converted to what the node of all channels
// captures, so they land where the same corners land on channel 1.
TEST_F(CheckedMaskTest, ChannelZeroConvertsToItsOwnCaptureSize) {
  for (auto [w, h] : {std::pair{640, 360}, std::pair{1280, 720}, std::pair{3840, 2160}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    camsim_reset();
    camsim_set_stream_config("/dev/camquad", 0, w, h);
    camsim_set_stream_config("/dev/cam0", 0, w, h);
    GstVelkorImageMask *quad = mask_with("black", 960, 540, 1920, 1080);
    GstVelkorImageMask *one = mask_with("black", 960, 540, 1920, 1080);
    ASSERT_NE(quad, nullptr);
    ASSERT_NE(one, nullptr);
    camsim_clear_requests();
    ASSERT_EQ(gst_velkor_imagemask_draw_global_privacymask_checked(quad, 0, nullptr),
              GST_VELKOR_MASK_DONE);
    ASSERT_EQ(gst_velkor_imagemask_draw_global_privacymask_checked(one, 1, nullptr),
              GST_VELKOR_MASK_DONE);
    const auto sent = requests(CAMSIM_REQ_MODIFY_GLOBAL_MASK);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_STREQ(sent[0].node, "/dev/camquad");
    EXPECT_STREQ(sent[1].node, "/dev/cam0");
    EXPECT_EQ(corner(word_at(sent[0], 4)), (Corner{uint32_t(w / 2), uint32_t(h / 2)}));
    EXPECT_EQ(corner(word_at(sent[0], 8)), (Corner{uint32_t(w + 3), uint32_t(h + 3)}));
    EXPECT_EQ(std::vector<uint8_t>(sent[0].data + 4, sent[0].data + 24),
              std::vector<uint8_t>(sent[1].data + 4, sent[1].data + 24));
    gst_velkor_imagemask_free(quad);
    gst_velkor_imagemask_free(one);
  }
}

// Each palette entry refused in turn: the refused entry is named, the others
// still go to the driver.  The unchecked call answers only for the last.
TEST_F(CheckedMaskTest, PaletteNamesEveryRefusedEntry) {
  for (int nth = 0; nth <= 6; ++nth) {
    SCOPED_TRACE(nth);
    camsim_reset();
    int fd = gst_velkor_lib_open_device("video/x-raw-rgb", 1);
    ASSERT_GE(fd, 0);
    if (nth > 0) camsim_fail_request_nth(CAMSIM_REQ_SET_PALETTE_ENTRY, nth, EIO);
    guint32 refused = 0xFFFF;
    gint error = -1;
    EXPECT_EQ(gst_velkor_lib_set_default_palette_checked(fd, &refused, &error), nth > 0 ? 1 : 0);
    EXPECT_EQ(refused, nth > 0 ? 1u << (nth - 1) : 0u);
    EXPECT_EQ(error, nth > 0 ? EIO : 0);
    for (int i = 0; i < 6; ++i) {
      uint8_t entry[9];
      EXPECT_EQ(camsim_palette_entry(i, entry), i + 1 == nth ? 0 : 1) << i;
    }
    close(fd);
  }
  camsim_reset();
  int fd = gst_velkor_lib_open_device("video/x-raw-rgb", 1);
  ASSERT_GE(fd, 0);
  camsim_fail_request(CAMSIM_REQ_SET_PALETTE_ENTRY, ENOMEM);
  guint32 refused = 0;
  EXPECT_EQ(gst_velkor_lib_set_default_palette_checked(fd, &refused, nullptr), 6);
  EXPECT_EQ(refused, 0x3Fu);
  close(fd);
}

// A mask number that the driver does not give, or does not take back, says
// why; a refused removal leaves the mask where it was.
TEST_F(CheckedMaskTest, MaskNumberRequestsNameTheStepThatFailed) {
  enum Call { kCreate, kRemove };
  struct Case {
    const char *what;
    Call call;
    std::function<void()> fault;
    GstVelkorMaskRefusal refusal;
    int error;
  };
  const Case cases[] = {
      {"given", kCreate, [] {}, GST_VELKOR_MASK_DONE, 0},
      {"device open for the number", kCreate, [] { camsim_fail_step(1, EMFILE); },
       GST_VELKOR_MASK_REFUSED_OPEN, EMFILE},
      {"add refused", kCreate, [] { camsim_fail_request_nth(CAMSIM_REQ_ADD_GLOBAL_MASK, 1, EIO); },
       GST_VELKOR_MASK_REFUSED_ADD, EIO},
      {"no number left", kCreate, [] { camsim_set_mask_limit(0); }, GST_VELKOR_MASK_REFUSED_ADD,
       ENOSPC},
      {"removed", kRemove, [] {}, GST_VELKOR_MASK_DONE, 0},
      {"device open for the removal", kRemove, [] { camsim_fail_step(1, EMFILE); },
       GST_VELKOR_MASK_REFUSED_OPEN, EMFILE},
      {"remove refused", kRemove,
       [] { camsim_fail_request_nth(CAMSIM_REQ_REMOVE_GLOBAL_MASK, 1, EBUSY); },
       GST_VELKOR_MASK_REFUSED_REMOVE, EBUSY},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    camsim_reset();
    GstVelkorImageMask *mask = c.call == kRemove ? mask_with("black", 10, 10, 20, 20) : nullptr;
    c.fault();
    LogCapture log;
    GstVelkorMaskRefusal refusal = GST_VELKOR_MASK_REFUSED_ARGUMENTS;
    gint error = -1;
    if (c.call == kCreate) {
      mask = gst_velkor_imagemask_create_checked(TRUE, "Grey", &refusal, &error);
      EXPECT_EQ(mask != nullptr, c.refusal == GST_VELKOR_MASK_DONE);
      if (mask != nullptr) {
        EXPECT_STREQ(mask->color, "grey");
      }
    } else {
      ASSERT_NE(mask, nullptr);
      refusal = gst_velkor_imagemask_remove_global_privacymask_checked(mask, &error);
    }
    EXPECT_EQ(refusal, c.refusal);
    EXPECT_EQ(error, c.error);
    EXPECT_TRUE(log.messages(GST_LEVEL_WARNING).empty());
    const bool held = (c.call == kCreate) == (c.refusal == GST_VELKOR_MASK_DONE);
    EXPECT_EQ(driver_masks().size(), held ? 1u : 0u);
    if (mask != nullptr && c.call == kCreate) gst_velkor_imagemask_free(mask);
    if (mask != nullptr && c.call == kRemove) {
      // The object keeps its number; freeing it asks for the removal again.
      LogCapture quiet;
      gst_velkor_imagemask_free(mask);
    }
    EXPECT_TRUE(driver_masks().empty());
  }
}

}  // namespace
