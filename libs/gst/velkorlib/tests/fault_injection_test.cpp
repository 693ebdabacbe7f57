/* SPDX-License-Identifier: LGPL-2.1-or-later */
// Every step of the library's work with the camera driver failing in turn:
// each open of a node, each request, each mapping and unmapping of overlay
// memory.  For each work the table lists its steps in order and what a
// failure of each gives: the result, the messages, which overlay slots are
// filled and how many masks the driver holds.  After every run no descriptor
// is left open and no overlay memory mapped.
#include <fcntl.h>
#include <gst/velkorlib/gstvelkorlib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "camsim/camsim.h"
#include "common/descriptors.h"
#include "common/overlay_file.h"
#include "velkor_log_capture.h"

namespace {

using velkor::testing::LogCapture;

constexpr int kErr = EIO;
constexpr unsigned long kNoCode = 0;

using velkor::tools::open_descriptors;

using Messages = std::vector<std::pair<GstDebugLevel, std::string>>;

std::string strerror_text(const char *prefix) {
  return std::string(prefix) + g_strerror(kErr);
}

// What the work gives when this step fails, or when none does.
struct Outcome {
  Outcome(int r, Messages m = {}, unsigned s = 0, int d = 0)
      : result(r), messages(std::move(m)), slots(s), driver_masks(d) {}
  int result;
  Messages messages;  // warnings and errors, in order
  unsigned slots;     // filled overlay slots, one bit per slot
  int driver_masks;
};

struct Step {
  CamsimStepKind kind;
  unsigned long code;  // requests only
  Outcome on_failure;
};

class FaultInjectionTest;

struct Work {
  const char *name;
  std::function<void(FaultInjectionTest &)> setup;
  std::function<int(FaultInjectionTest &)> run;
  Outcome without_fault;
  std::vector<Step> steps;
  // Further checks after a run in which step failed_step (1-based) failed, or
  // none did (0).
  std::function<void(size_t failed_step)> check = nullptr;
};

class FaultInjectionTest : public ::testing::Test {
 public:
  // One run of a work: fresh driver, an overlay record on the caller's
  // descriptor of "/dev/cam0", no masks.
  void begin() {
    camsim_reset();
    fd = open("/dev/cam0", O_RDWR);
    ASSERT_GE(fd, 0);
    prop = GstVelkorOverlayProp{};
    std::fill(std::begin(slots), std::end(slots), 0u);
    ASSERT_EQ(gst_velkor_lib_overlay_init(fd, &prop, nullptr, nullptr), 0);
    prop.frame_width = 640;
    prop.frame_height = 480;
    prop.image_x = 16;
    prop.image_y = 16;
    prop.text_size = 1;
    prop.text_color = 0;
    prop.bg_color = 4;  // semitransparent: the band has a transparency plane
    g_strlcpy(prop.text, "Entrance 1", sizeof prop.text);
    prop.image_file = const_cast<gchar *>(image_path.c_str());
  }

  void end() {
    camsim_fail_step(0, 0);
    for (guint32 slot = 0; slot < GST_VELKOR_OVERLAY_SLOTS; ++slot)
      gst_velkor_lib_remove_overlay(slots, slot, &prop);
    EXPECT_EQ(prop.allocated, 0);
    EXPECT_EQ(prop.text_conf, nullptr);
    for (GstVelkorImageMask *m : masks) gst_velkor_imagemask_free(m);
    for (GstVelkorImageMask *m : outside) gst_velkor_imagemask_free(m);
    masks.clear();
    outside.clear();
    close(fd);
  }

  void check_state(const Outcome &o) {
    unsigned filled = 0;
    for (int i = 0; i < GST_VELKOR_OVERLAY_SLOTS; ++i)
      if (slots[i] != 0) filled |= 1u << i;
    EXPECT_EQ(filled, o.slots);
    EXPECT_EQ(prop.allocated, std::popcount(filled));
    EXPECT_EQ(camsim_overlay_count(), std::popcount(filled));
    std::vector<CamsimMask> driver(32);
    driver.resize(size_t(camsim_masks(driver.data(), 32)));
    EXPECT_EQ(int(driver.size()), o.driver_masks);
    // Every live object stands for a mask the driver holds.
    std::set<gint32> numbers;
    for (const CamsimMask &m : driver) numbers.insert(m.number);
    for (const GstVelkorImageMask *m : masks) EXPECT_EQ(numbers.count(m->mask_index), 1u);
  }

  static Messages warnings(const LogCapture &log) {
    Messages out;
    for (const auto &r : log.records())
      if (r.level <= GST_LEVEL_WARNING) out.emplace_back(r.level, r.message);
    return out;
  }

  void walk(const Work &w) {
    for (size_t n = 1; n <= w.steps.size() + 1; ++n) {
      SCOPED_TRACE(std::string(w.name) + ", failing step " + std::to_string(n));
      begin();
      if (w.setup) w.setup(*this);
      const int descriptors = open_descriptors();
      int result;
      CamsimStep failed{};
      bool faulted;
      Messages messages;
      {
        LogCapture log;
        camsim_fail_step(int(n), kErr);
        result = w.run(*this);
        faulted = camsim_failed_step(&failed) != 0;
        messages = warnings(log);
      }
      const Outcome &expected = n <= w.steps.size() ? w.steps[n - 1].on_failure : w.without_fault;
      if (n <= w.steps.size()) {
        ASSERT_TRUE(faulted);
        EXPECT_EQ(failed.kind, w.steps[n - 1].kind);
        EXPECT_EQ(failed.code, w.steps[n - 1].code);
      } else {
        // The work takes exactly the listed steps.
        EXPECT_FALSE(faulted);
        EXPECT_EQ(camsim_step_count(), int(w.steps.size()));
      }
      EXPECT_EQ(result, expected.result);
      EXPECT_EQ(messages, expected.messages);
      check_state(expected);
      EXPECT_EQ(camsim_live_mappings(), 0);
      EXPECT_EQ(open_descriptors(), descriptors);
      if (w.check) w.check(n <= w.steps.size() ? n : 0);
      end();
      EXPECT_EQ(camsim_overlay_count(), 0);
    }
  }

  static void SetUpTestSuite() {
    image_path = ::testing::TempDir() + "velkor_fault_keyed.ovl";
    // A keyed 32x8 image: colour and transparency plane.
    ASSERT_TRUE(velkor::tools::OverlayFile(2, 32, 8)
                    .key(0x10)
                    .unread(0x40)
                    .pixels([](int, int) { return std::pair<guint8, guint8>(0x40, 0x40); })
                    .write(image_path));
  }

  gint fd = -1;
  GstVelkorOverlayProp prop{};
  guint32 slots[GST_VELKOR_OVERLAY_SLOTS] = {};
  std::vector<GstVelkorImageMask *> masks;
  // Objects whose driver masks a work takes away behind their back.
  std::vector<GstVelkorImageMask *> outside;
  static std::string image_path;
};

std::string FaultInjectionTest::image_path;

constexpr auto kOpen = CAMSIM_STEP_OPEN;
constexpr auto kRequest = CAMSIM_STEP_REQUEST;
constexpr auto kMmap = CAMSIM_STEP_MMAP;
constexpr auto kMunmap = CAMSIM_STEP_MUNMAP;
constexpr GstDebugLevel W = GST_LEVEL_WARNING, E = GST_LEVEL_ERROR;

const Messages kNone;
const Messages kOpenCamera = {{W, "Could not open camera"}};

int new_mask(FaultInjectionTest &t) {
  GstVelkorImageMask *m = gst_velkor_imagemask_create(TRUE, "black");
  if (m == nullptr) return 0;
  t.masks.push_back(m);
  return 1;
}

// The driver type is asked once per process, so its walk comes first: a
// failed query is not kept, and the next call asks again.
TEST_F(FaultInjectionTest, DriverTypeQueryFailsWithoutCaching) {
  walk({"driver type",
        nullptr,
        [](FaultInjectionTest &) { return gst_velkor_lib_get_driver_type(); },
        {1},
        {{kOpen, kNoCode, {-1}}, {kRequest, CAMSIM_REQ_DRIVER_TYPE, {-1}}}});
  camsim_fail_step(0, 0);
  EXPECT_EQ(gst_velkor_lib_get_driver_type(), 1);
  EXPECT_EQ(camsim_step_count(), 0);
}

TEST_F(FaultInjectionTest, EveryDriverStepFailsInTurn) {
  const std::string text_map = strerror_text("Failed to map text overlay: ");
  const std::string alpha_map = strerror_text("Failed to map text transparency: ");
  const std::vector<Work> works = {
      {"open device",
       nullptr,
       [](FaultInjectionTest &) {
         const int fd = gst_velkor_lib_open_device("video/x-h264", 1);
         if (fd >= 0) close(fd);
         return fd >= 0 ? 1 : -1;
       },
       {1},
       {{kOpen, kNoCode, {-1}}}},
      {"device available with an overlay",
       nullptr,
       [](FaultInjectionTest &t) {
         return gst_velkor_lib_device_available("video/x-h264", 1, GINT_TO_POINTER(1),
                                                t.image_path.c_str());
       },
       {1},
       {{kOpen, kNoCode, {0}}, {kRequest, CAMSIM_REQ_AVAILABILITY, {0}}}},
      {"default caps",
       nullptr,
       [](FaultInjectionTest &) {
         GstCaps *caps = gst_velkor_lib_get_default_caps("video/x-raw-yuv", 1);
         if (caps == nullptr) return 0;
         gst_caps_unref(caps);
         return 1;
       },
       {1},
       {{kOpen, kNoCode, {0}}, {kRequest, CAMSIM_REQ_STREAM_CONFIG, {0}}}},
      {"add overlay",
       nullptr,
       [](FaultInjectionTest &t) {
         return int(gst_velkor_lib_add_overlay(4096, t.slots, 0, &t.prop));
       },
       {1, kNone, 0b0001},
       {{kRequest, CAMSIM_REQ_OVERLAY_ALLOC, {0, {{W, "Failed to allocate overlay."}}}}}},
      {"remove overlay",
       [](FaultInjectionTest &t) { gst_velkor_lib_add_overlay(4096, t.slots, 0, &t.prop); },
       [](FaultInjectionTest &t) {
         return int(gst_velkor_lib_remove_overlay(t.slots, 0, &t.prop));
       },
       {0},
       {{kRequest, CAMSIM_REQ_OVERLAY_RELEASE, {1, {{W, "Failed to remove overlay"}}, 0b0001}}}},
      {"keyed image overlay",
       nullptr,
       [](FaultInjectionTest &t) {
         gst_velkor_lib_render_image_overlay(&t.prop, t.slots);
         return 0;
       },
       {0, kNone, 0b0011},
       {
           {kRequest, CAMSIM_REQ_OVERLAY_ALLOC, {0, {{W, "Failed to allocate overlay."}}}},
           {kMmap, kNoCode, {0, {{W, "Failed to memory map overlay memory."}}}},
           {kRequest, CAMSIM_REQ_OVERLAY_ALLOC, {0, {{W, "Failed to allocate overlay."}}, 0b0001}},
           {kMmap, kNoCode, {0, {{W, "Image transparency failed"}}, 0b0001}},
           {kMunmap, kNoCode, {0, {{W, "Failed to unmap alpha region."}}, 0b0011}},
           {kMunmap, kNoCode, {0, {{W, "Failed to unmap image region."}}, 0b0011}},
       }},
      {"text band on a semitransparent background",
       nullptr,
       [](FaultInjectionTest &t) {
         gst_velkor_lib_render_text_overlay(&t.prop, t.slots);
         return 0;
       },
       {0, kNone, 0b1100},
       {
           {kRequest,
            CAMSIM_REQ_OVERLAY_ALLOC,
            {0, {{W, "Failed to allocate overlay."}, {E, "Could not add text overlay"}}}},
           {kMmap, kNoCode, {0, {{E, text_map}}}},
           {kRequest,
            CAMSIM_REQ_OVERLAY_ALLOC,
            {0,
             {{W, "Failed to allocate overlay."}, {E, "Could not add text transparency overlay"}},
             0b0100}},
           {kMmap, kNoCode, {0, {{E, alpha_map}}, 0b0100}},
           {kMunmap, kNoCode, {0, {{W, "Failed to unmap alpha region."}}, 0b1100}},
           {kMunmap, kNoCode, {0, {{W, "Failed to unmap text region."}}, 0b1100}},
       }},
      {"create mask",
       nullptr,
       new_mask,
       {1, kNone, 0, 1},
       {{kOpen, kNoCode, {0, kOpenCamera}},
        {kRequest, CAMSIM_REQ_ADD_GLOBAL_MASK, {0, {{W, "Could not add global masks"}}}}}},
      // The result is the number of corners left in the list.
      // Corners in the 1920x1080 frame of the maximum resolution, drawn into a
      // 960x540 capture.
      {"draw mask",
       [](FaultInjectionTest &t) {
         camsim_set_stream_config("/dev/cam0", 0, 960, 540);
         new_mask(t);
         gst_velkor_imagemask_add_coordinate(t.masks[0], 100, 50);
         gst_velkor_imagemask_add_coordinate(t.masks[0], 300, 200);
       },
       [](FaultInjectionTest &t) {
         gst_velkor_imagemask_draw_global_privacymask(t.masks[0]);
         return int(g_slist_length(t.masks[0]->coordinates));
       },
       {0, kNone, 0, 1},
       {{kOpen, kNoCode, {2, kOpenCamera, 0, 1}},
        {kRequest, CAMSIM_REQ_STREAM_CONFIG, {0, kNone, 0, 1}},
        {kRequest,
         CAMSIM_REQ_MODIFY_GLOBAL_MASK,
         {0, {{W, "Could not modify privacy_mask 0"}}, 0, 1}}},
       [](size_t failed) {
         CamsimMask m{};
         ASSERT_EQ(camsim_masks(&m, 1), 1);
         // A refused open or modify request leaves the mask undrawn; without
         // the stream configuration the corners go unscaled.
         EXPECT_EQ(m.drawn, failed == 1 || failed == 3 ? 0 : 1);
         if (failed == 0) {
           EXPECT_EQ(m.top_left, 50u << 16 | 25u);
         } else if (failed == 2) {
           EXPECT_EQ(m.top_left, 100u << 16 | 50u);
         }
       }},
      // The driver keeps a mask whose removal failed: nothing tries again.
      {"free mask",
       [](FaultInjectionTest &t) { new_mask(t); },
       [](FaultInjectionTest &t) {
         gst_velkor_imagemask_free(t.masks[0]);
         t.masks.clear();
         return 0;
       },
       {0},
       {{kOpen, kNoCode, {0, kOpenCamera, 0, 1}},
        {kRequest,
         CAMSIM_REQ_REMOVE_GLOBAL_MASK,
         {0, {{W, "Could not remove global masks"}}, 0, 1}}}},
      {"remove all masks",
       [](FaultInjectionTest &t) {
         t.outside.push_back(gst_velkor_imagemask_create(TRUE, "red"));
         t.outside.push_back(gst_velkor_imagemask_create(TRUE, "grey"));
       },
       [](FaultInjectionTest &) {
         gst_velkor_imagemask_remove_all_global_privacymasks();
         return 0;
       },
       {0},
       {{kOpen, kNoCode, {0, kOpenCamera, 0, 2}},
        {kRequest, CAMSIM_REQ_REMOVE_ALL_GLOBAL_MASKS, {0, kNone, 0, 2}}}},
      // Every entry is sent; the result is the last one's.
      {"default palette",
       nullptr,
       [](FaultInjectionTest &t) { return gst_velkor_lib_set_default_palette(t.fd); },
       {0},
       {{kRequest, CAMSIM_REQ_SET_PALETTE_ENTRY, {0}},
        {kRequest, CAMSIM_REQ_SET_PALETTE_ENTRY, {0}},
        {kRequest, CAMSIM_REQ_SET_PALETTE_ENTRY, {0}},
        {kRequest, CAMSIM_REQ_SET_PALETTE_ENTRY, {0}},
        {kRequest, CAMSIM_REQ_SET_PALETTE_ENTRY, {0}},
        {kRequest, CAMSIM_REQ_SET_PALETTE_ENTRY, {-1}}},
       [](size_t failed) {
         guint8 record[9];
         for (int i = 0; i < 6; ++i)
           EXPECT_EQ(camsim_palette_entry(i, record), size_t(i + 1) == failed ? 0 : 1) << i;
       }},
  };
  for (const Work &w : works) walk(w);
}

}  // namespace
