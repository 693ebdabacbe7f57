/* SPDX-License-Identifier: LGPL-2.1-or-later */
// Overlay slots, image overlays from files and text bands, against the
// simulated camera driver and the text overlay library stand-in.
#include <fcntl.h>
#include <gst/velkorlib/gstvelkorlib.h>
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "camsim/camsim.h"
#include "common/descriptors.h"
#include "common/overlay_file.h"
#include "ovlregion.h"
#include "textoverlay/textoverlay.h"
#include "velkor_death_test.h"
#include "velkor_log_capture.h"

namespace {

// Luma that marks a pixel as transparent. write_ovl stores it in header byte 10, and the expected
// transparency planes compare luma against it.
constexpr guint8 kKey = 16;

using velkor::testing::LogCapture;

using velkor::tools::open_descriptors;

using PixelFn = velkor::tools::OverlayFile::PixelFn;

// The luma runs from 32 to 231 and so never equals kKey: a gradient image has no transparent
// pixels of its own. The chroma wraps at 8 bits, so x = 127 gives 255 and x = 128 gives 1 again.
// Pixel (63, 47) is chroma 127, luma 142.
std::pair<guint8, guint8> gradient(int x, int y) {
  return {static_cast<guint8>(x * 2 + 1), static_cast<guint8>(32 + (x + y) % 200)};
}

// Writes an overlay file of kind, w0 x h0 pixels; keep < 0 keeps all bytes,
// else only the first keep bytes.
std::string write_ovl(const std::string &name, guint8 kind, guint16 w0, guint16 h0,
                      const PixelFn &pixel = gradient, long keep = -1, guint8 magic0 = 'o') {
  velkor::tools::OverlayFile file(kind, w0, h0);
  file.key(kKey).pixels(pixel).magic(magic0, 'g');
  if (keep >= 0) file.length(size_t(keep));
  std::string path = ::testing::TempDir() + "velkor_ovl_" + name;
  EXPECT_TRUE(file.write(path));
  return path;
}

// Rewrites the height field of an overlay file and leaves its pixel rows.
std::string with_height(const std::string &path, guint16 h0) {
  // Mode "r+b" changes bytes in place; "wb" would empty the file and lose the rows. The result is
  // a file whose header promises more rows than it holds, without writing gigabytes to disk.
  FILE *f = std::fopen(path.c_str(), "r+b");
  const guint8 bytes[2] = {static_cast<guint8>(h0 & 0xFF), static_cast<guint8>(h0 >> 8)};
  // Offset 8 is where write_ovl puts the low byte of the height.
  std::fseek(f, 8, SEEK_SET);
  std::fwrite(bytes, 1, sizeof bytes, f);
  std::fclose(f);
  return path;
}

// Each byte is widened to guint32 before its shift, since a byte of 128 or more shifted left by 24
// would not fit a signed int.
guint32 le32(const guint8 *p) {
  return guint32(p[0]) | guint32(p[1]) << 8 | guint32(p[2]) << 16 | guint32(p[3]) << 24;
}

// Copy of one overlay's memory: 32 header bytes, then the pixels. The tests read the words at 0
// and 4 as left and top, at 8 and 12 as the horizontal and vertical extent, and at 24 as the
// plane: 1 for colour, 2 for transparency.
struct RegionView {
  std::vector<guint8> header = std::vector<guint8>(32);
  std::vector<guint8> data;
  // The word is returned signed because an image may start left of or above the frame, with
  // positions such as -8.
  gint32 word(int offset) const { return static_cast<gint32>(le32(&header[offset])); }
};

// The size the driver reports does not count the header, so the pixels are read from offset 32
// over that full size. EXPECT is used since googletest's ASSERT macros need a function that
// returns void.
RegionView region(guint32 handle) {
  RegionView r;
  r.data.resize(camsim_overlay_size(handle));
  EXPECT_EQ(camsim_overlay_read(handle, 0, r.header.data(), 32), 0);
  EXPECT_EQ(camsim_overlay_read(handle, 32, r.data.data(), r.data.size()), 0);
  return r;
}

// Returns a copy of the counters as they are now; later calls into the text library do not change
// it, so a test that needs fresh numbers calls this again.
SimTextOverlayStats text_stats() {
  SimTextOverlayStats s;
  simtext_stats(&s);
  return s;
}

class OverlayTest : public ::testing::Test {
 public:
  void SetUp() override {
    camsim_reset();
    simtext_reset();
    fd_ = open("/dev/cam0", O_RDWR);
    ASSERT_GE(fd_, 0);
    // The record is zeroed before the init call because that call leaves several fields alone,
    // among them text_conf, bg_color and frame_width. A leftover text_conf would otherwise look
    // like a live configuration.
    prop_ = GstVelkorOverlayProp{};
    ASSERT_EQ(gst_velkor_lib_overlay_init(fd_, &prop_, nullptr, nullptr), 0);
    prop_.frame_width = 640;
    prop_.frame_height = 480;
    // Counted last, so that the open camera descriptor is part of the number TearDown compares
    // with.
    descriptors_ = open_descriptors();
  }

  void TearDown() override {
    EXPECT_EQ(open_descriptors(), descriptors_) << "a file was left open";
    EXPECT_EQ(camsim_live_mappings(), 0) << "a mapping was left";
    camsim_fail_request(CAMSIM_REQ_OVERLAY_RELEASE, 0);
    camsim_fail_munmap(0);
    release_all();
    EXPECT_EQ(prop_.allocated, 0);
    EXPECT_EQ(prop_.text_conf, nullptr);
    EXPECT_EQ(camsim_overlay_count(), 0);
    EXPECT_EQ(text_stats().live, 0) << "a text configuration was not freed";
    close(fd_);
  }

  // Empty slots are visited too, and that matters: removing an empty slot while no overlay is
  // allocated still frees a text configuration that a failed render left behind.
  void release_all() {
    for (guint32 i = 0; i < GST_VELKOR_OVERLAY_SLOTS; ++i)
      gst_velkor_lib_remove_overlay(slots_, i, &prop_);
  }

  // Renders with render and checks that exactly the messages were logged at
  // WARNING level and above, and that no mapping outlived the call; then
  // lifts the mapping faults.
  void render_and_expect(void (*render)(GstVelkorOverlayProp *, guint32 *),
                         const std::vector<std::pair<GstDebugLevel, std::string>> &messages) {
    // Capturing down to INFO while filtering below means that INFO messages are tolerated here but
    // not compared.
    LogCapture log(GST_LEVEL_INFO);
    render(&prop_, slots_);
    std::vector<std::pair<GstDebugLevel, std::string>> got;
    // GStreamer numbers its levels from severe to verbose, so "<=" keeps ERROR and WARNING and
    // drops INFO.
    for (const velkor::testing::LogRecord &r : log.records())
      if (r.level <= GST_LEVEL_WARNING) got.emplace_back(r.level, r.message);
    // Comparing whole vectors also fixes the order of the messages and rejects additional ones.
    EXPECT_EQ(got, messages);
    EXPECT_EQ(camsim_live_mappings(), 0);
    camsim_fail_mmap(0);
    camsim_fail_munmap(0);
  }

  // The record's count matches its slots and the driver's overlays.
  void expect_slots(const std::vector<bool> &filled) {
    // n counts the slots expected to be filled while i walks the slots. filled has one entry per
    // slot in slot order and must not be longer than slots_, which it indexes.
    int n = 0, i = 0;
    for (bool f : filled) {
      EXPECT_EQ(slots_[i] != 0, f) << "slot " << i;
      n += f;
      ++i;
    }
    // The record's own count and the driver's count are checked separately, so a handle dropped
    // without a release shows up even when the record looks consistent.
    EXPECT_EQ(prop_.allocated, n);
    EXPECT_EQ(camsim_overlay_count(), n);
    for (guint32 j = 0; j < GST_VELKOR_OVERLAY_SLOTS; ++j)
      if (slots_[j] != 0) {
        EXPECT_TRUE(camsim_overlay_guard_intact(slots_[j])) << "slot " << j;
      }
  }

  // The record holds a bare pointer to the file name, so the path is first copied into the
  // fixture: callers pass temporaries that are gone when the render runs. An empty path gives an
  // empty name, not a null pointer.
  void set_image(const std::string &path, gint32 x = 0, gint32 y = 0) {
    image_path_ = path;
    prop_.image_file = image_path_.data();
    prop_.image_x = x;
    prop_.image_y = y;
  }

  // Size is a step, not a row count: the band has 16 + 8 * size rows, so 0 gives 16, 2 gives 32
  // and 7 gives 72. Position 0 is the top of the frame. text_outside is left as it was, so a test
  // that changes it sets it in each case.
  void set_text(const char *text, guint8 size = 0, guint8 bg = 1, guint32 position = 0) {
    g_strlcpy(prop_.text, text, sizeof prop_.text);
    prop_.text_size = size;
    prop_.text_color = 0;
    prop_.bg_color = bg;
    prop_.position = position;
  }

  int fd_ = -1;
  // Number of open descriptors after SetUp, the level each render must return to.
  int descriptors_ = 0;
  GstVelkorOverlayProp prop_{};
  // Slots 0 and 1 hold the image's colour and transparency planes, slots 2 and 3 those of the text
  // band. 0 means empty.
  guint32 slots_[GST_VELKOR_OVERLAY_SLOTS] = {};
  // Owns the characters that prop_.image_file points to, so it must change only together with that
  // pointer, as set_image does.
  std::string image_path_;
};

// ---- predicates, initialisation, slots ----

TEST(OverlayPredicateTest, EnabledAndOverrideChanged) {
  // A null name and an empty one both mean that no overlay is wanted; one character is enough to
  // enable it, and no file needs to exist.
  EXPECT_FALSE(gst_velkor_lib_overlay_enabled(nullptr));
  EXPECT_FALSE(gst_velkor_lib_overlay_enabled(""));
  EXPECT_TRUE(gst_velkor_lib_overlay_enabled("x"));
  EXPECT_TRUE(gst_velkor_lib_overlay_enabled("/etc/overlay.ovl"));
  // TRUE is expected where a has text and b is empty. Replacing one text with another, "old" with
  // "new", does not count as a change, and neither does going from a text to none.
  struct Case {
    const char *a, *b;
    gboolean changed;
  } cases[] = {{"new", "", TRUE},
               {"n", "", TRUE},
               {"new", "old", FALSE},
               {"", "", FALSE},
               {"", "old", FALSE}};
  for (const Case &c : cases)
    EXPECT_EQ(gst_velkor_lib_text_override_changed(c.a, c.b), c.changed) << c.a << "|" << c.b;
}

TEST_F(OverlayTest, InitResetsItsFieldsOnlyAndHandsOnTheLibraryAnswer) {
  GstVelkorOverlayProp p;
  // The fill byte makes untouched fields recognisable: whatever still reads 0x5A after the call
  // was not written by it.
  std::memset(&p, 0x5A, sizeof p);
  p.text_conf = &p;  // stays as it was
  // SetUp has already called the library's init once. Without this reset the count checked below
  // would be 2.
  simtext_reset();
  char missing_font[] = "/nonexistent/font.ttf";
  int reserved = 0;
  // The descriptor number is only expected to be stored. The -1 comes from the text library, which
  // cannot load the font, and the fields are still reset in spite of it.
  EXPECT_EQ(gst_velkor_lib_overlay_init(7, &p, missing_font, &reserved), -1);
  EXPECT_EQ(p.fd, 7);
  EXPECT_EQ(p.position, 0u);
  EXPECT_EQ(p.allocated, 0);
  EXPECT_EQ(p.text[0], '\0');
  EXPECT_EQ(p.second_text[0], '\0');
  EXPECT_EQ(p.image_moved, 0);
  EXPECT_EQ(p.aux_flag, 0);
  EXPECT_EQ(p.text_conf, &p);
  EXPECT_EQ(p.bg_color, 0x5A);
  EXPECT_EQ(p.frame_width, 0x5A5A5A5A);
  // Only the first character of the text is cleared, which is enough to make it an empty string.
  EXPECT_EQ(p.text[1], 0x5A);
  const SimTextOverlayStats s = text_stats();
  EXPECT_EQ(s.inits, 1);
  // The arguments are compared as pointers: the font and the last argument must arrive as the
  // caller's own addresses in the third and fourth place, with null in the first two.
  EXPECT_EQ(s.init_args[0], nullptr);
  EXPECT_EQ(s.init_args[1], nullptr);
  EXPECT_EQ(s.init_args[2], missing_font);
  EXPECT_EQ(s.init_args[3], &reserved);
  // The default font again for the tests that follow.
  EXPECT_EQ(gst_velkor_lib_overlay_init(fd_, &prop_, nullptr, nullptr), 0);
}

TEST_F(OverlayTest, AddAndRemoveKeepTheCount) {
  LogCapture log;
  EXPECT_EQ(gst_velkor_lib_add_overlay(1000, slots_, 0, &prop_), 1);
  EXPECT_EQ(gst_velkor_lib_add_overlay(2000, slots_, 2, &prop_), 2);
  EXPECT_NE(slots_[0], 0u);
  EXPECT_EQ(camsim_overlay_size(slots_[0]), 1000u);
  EXPECT_EQ(camsim_overlay_size(slots_[2]), 2000u);
  // A refused allocation answers 0, not the count of the other slots.
  camsim_fail_request_nth(CAMSIM_REQ_OVERLAY_ALLOC, 1, ENOMEM);
  EXPECT_EQ(gst_velkor_lib_add_overlay(3000, slots_, 1, &prop_), 0);
  EXPECT_EQ(log.count(GST_LEVEL_WARNING, "Failed to allocate overlay."), 1);
  expect_slots({true, false, true, false});

  prop_.text_conf = textoverlay_new(640, 20, 16, 0, 1);
  ASSERT_NE(prop_.text_conf, nullptr);
  EXPECT_EQ(gst_velkor_lib_remove_overlay(slots_, 3, &prop_), 2);  // empty slot
  EXPECT_NE(prop_.text_conf, nullptr);
  // A refused release keeps handle, count and configuration for a retry.
  camsim_fail_request(CAMSIM_REQ_OVERLAY_RELEASE, EBUSY);
  const guint32 handle = slots_[0];
  EXPECT_EQ(gst_velkor_lib_remove_overlay(slots_, 0, &prop_), 2);
  EXPECT_EQ(log.count(GST_LEVEL_WARNING, "Failed to remove overlay"), 1);
  EXPECT_EQ(slots_[0], handle);
  EXPECT_NE(prop_.text_conf, nullptr);
  camsim_fail_request(CAMSIM_REQ_OVERLAY_RELEASE, 0);

  EXPECT_EQ(gst_velkor_lib_remove_overlay(slots_, 0, &prop_), 1);
  EXPECT_NE(prop_.text_conf, nullptr);
  EXPECT_EQ(gst_velkor_lib_remove_overlay(slots_, 2, &prop_), 0);
  EXPECT_EQ(prop_.text_conf, nullptr);
  EXPECT_EQ(text_stats().live, 0);
  expect_slots({false, false, false, false});

  // Sizes and handles go to the driver as integers.
  std::vector<CamsimRequest> sent(16);
  sent.resize(std::min(camsim_requests(sent.data(), 16), 16));
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent[0].code, CAMSIM_REQ_OVERLAY_ALLOC);
  EXPECT_EQ(sent[0].arg, 1000u);
  EXPECT_EQ(sent[1].arg, 2000u);
  EXPECT_EQ(sent.back().code, CAMSIM_REQ_OVERLAY_RELEASE);
  EXPECT_NE(sent.back().arg, handle);
  EXPECT_EQ(sent[sent.size() - 2].arg, handle);
}

TEST_F(OverlayTest, ReleasingAnEmptySlotWithNoneAllocatedFreesTheConfiguration) {
  EXPECT_EQ(gst_velkor_lib_remove_overlay(slots_, 1, &prop_), 0);  // no configuration: fine
  prop_.text_conf = textoverlay_new(640, 20, 16, 0, 1);
  EXPECT_EQ(gst_velkor_lib_remove_overlay(slots_, 1, &prop_), 0);
  EXPECT_EQ(prop_.text_conf, nullptr);
  EXPECT_EQ(text_stats().frees, 2);
  EXPECT_EQ(camsim_request_count(CAMSIM_REQ_OVERLAY_RELEASE), 0);
}

using OverlayDeathTest = OverlayTest;

// Suites whose name ends in DeathTest are run by googletest ahead of the others. Each statement
// runs in a child process, so the aborts leave this process's record and slots as they were.
TEST_F(OverlayDeathTest, MisuseStopsTheProcess) {
  velkor::testing::select_death_test_style();
  // Slot 0 looks filled while the record counts no overlays. Adding to it hits the check for an
  // empty slot, and removing it hits the check that something is allocated.
  guint32 full[4] = {4096, 0, 0, 0};
  // Each message names the C function, not its C++ signature.
  EXPECT_DEATH(gst_velkor_lib_add_overlay(16, full, 0, &prop_),
               ":gst_velkor_lib_add_overlay: assertion failed: \\(overlay\\[this\\] == NULL\\)");
  EXPECT_DEATH(gst_velkor_lib_remove_overlay(full, 0, &prop_),
               ":gst_velkor_lib_remove_overlay: assertion failed: \\(prop->allocated\\)");
  // A type that is neither the text nor the image overlay, so the dispatcher has no branch for it.
  prop_.overlay_type = 1;
  EXPECT_DEATH(gst_velkor_lib_render_overlay(&prop_, slots_),
               ":gst_velkor_lib_render_overlay: code should not be reached");
}

// ---- keeping an image clear of the text band ----

TEST_F(OverlayTest, AvoidTextBand) {
  // At the top an image that starts inside the band moves to band + 4 rows: 20 + 4 = 24. An image
  // already at row 20 does not overlap and stays, without the gap. At the bottom the room ends at
  // 480 - 40 = 440, so 100 rows go to 340; 500 rows start at 0 and are cut to 440.
  struct Case {
    guint32 position, text_outside;
    gint32 band, image_y;
    guint32 image_height;
    bool has_text, has_image;
    gint32 want_y;
    guint32 want_height;
    bool moved;
  } cases[] = {
      {0, 0, 20, 10, 100, true, true, 24, 100, true},   // under the band at the top
      {0, 0, 20, 20, 100, true, true, 20, 100, false},  // starts right at row h
      {0, 0, 20, -5, 100, true, true, 24, 100, true},
      {1, 0, 40, 400, 100, true, true, 340, 100, true},   // pushed up above the band
      {1, 0, 40, 400, 500, true, true, 0, 440, true},     // taller than the room: cut
      {1, 0, 40, 340, 100, true, true, 340, 100, false},  // ends right at the band
      {0, 1, 20, 10, 100, true, true, 10, 100, false},    // band outside the frame
      {1, 1, 40, 400, 500, true, true, 400, 500, false},
      {2, 0, 40, 0, 500, true, true, 0, 500, false},     // no such position
      {0, 0, 20, 10, 100, false, true, 10, 100, false},  // no text
      {0, 0, 20, 10, 100, true, false, 10, 100, false},  // no image
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("position " + std::to_string(c.position) + " y " + std::to_string(c.image_y) +
                 " h " + std::to_string(c.image_height));
    // A record of its own per case, separate from the fixture's, so its configuration has to be
    // freed by hand at the end of the loop.
    GstVelkorOverlayProp p{};
    p.frame_width = 640;
    p.frame_height = 480;
    p.position = c.position;
    p.text_outside = c.text_outside;
    p.image_y = c.image_y;
    p.image_x = 12;
    p.image_width = 64;
    p.image_height = c.image_height;
    // No such file is written: a name that is not empty is enough for the image to count as
    // present.
    char file[] = "image.ovl";
    char none[] = "";
    p.image_file = c.has_image ? file : none;
    g_strlcpy(p.text, c.has_text ? "text" : "", sizeof p.text);
    // A configuration whose last render drew a bitmap of c.band rows.
    p.text_conf = textoverlay_new(640, c.band + 4, c.band, 0, 1);
    // The buffer has room for the tallest band, whatever c.band is. The drawing itself is not
    // looked at; it is needed because the bitmap height comes from the last render.
    std::vector<guint8> band(640 * TEXTOVERLAY_MAX_ROWS);
    textoverlay_render(p.text_conf, band.data(), nullptr, "text");
    ASSERT_EQ(textoverlay_get_bitmap_height(p.text_conf), c.band);
    velkor::ovl::avoid_text_band(&p);
    EXPECT_EQ(p.image_y, c.want_y);
    EXPECT_EQ(p.image_height, c.want_height);
    EXPECT_EQ(p.image_moved, c.moved ? 1 : 0);
    // The image only ever gives way vertically here; its column and width must survive each case.
    EXPECT_EQ(p.image_x, 12);
    EXPECT_EQ(p.image_width, 64u);
    textoverlay_conf_free(p.text_conf);
  }
}

// ---- image overlays ----

TEST_F(OverlayTest, ImagePlacementAndHeader) {
  struct Case {
    gint32 x, y;
    gint32 want_x, want_y, left, top;
  } cases[] = {
      {10, 10, 10, 10, 8, 8},
      {600, 10, 576, 10, 576, 8},
      {10, 470, 10, 432, 8, 432},
      {-10, -6, -10, -6, -8, -4},
      {576, 432, 576, 432, 576, 432},
      {579, 435, 579, 435, 576, 432},  // rounded down, the overlay still fits
  };
  const std::string path = write_ovl("64x48", 1, 64, 48);
  for (const Case &c : cases) {
    SCOPED_TRACE("at " + std::to_string(c.x) + "," + std::to_string(c.y));
    set_image(path, c.x, c.y);
    gst_velkor_lib_render_image_overlay(&prop_, slots_);
    expect_slots({true, false, false, false});
    EXPECT_EQ(camsim_overlay_size(slots_[0]), 64u * 48 * 2);
    EXPECT_EQ(prop_.image_x, c.want_x);
    EXPECT_EQ(prop_.image_y, c.want_y);
    EXPECT_EQ(prop_.image_width, 64u);
    EXPECT_EQ(prop_.image_height, 48u);
    const RegionView r = region(slots_[0]);
    EXPECT_EQ(r.word(0), c.left);
    EXPECT_EQ(r.word(4), c.top);
    EXPECT_EQ(r.word(8), 60);
    EXPECT_EQ(r.word(12), 44);
    EXPECT_EQ(r.word(24), 1);
    EXPECT_EQ(le32(&r.header[16]), 0xCDCDCDCDu) << "unwritten words stay";
    EXPECT_EQ(le32(&r.header[28]), 0xCDCDCDCDu);
    for (int i = 0; i < 64 * 48; ++i) {
      auto [chroma, luma] = gradient(i % 64, i / 64);
      ASSERT_EQ(r.data[i * 2], chroma) << i;
      ASSERT_EQ(r.data[i * 2 + 1], luma) << i;
    }
  }
  EXPECT_EQ(camsim_request_count(CAMSIM_REQ_OVERLAY_ALLOC), 1) << "the slot is reused";
}

TEST_F(OverlayTest, PaddingGetsKeyPixelsAndATransparencyPlane) {
  // Some of the file's own pixels have the key luma: they turn transparent too.
  auto pixel = [](int x, int y) -> std::pair<guint8, guint8> {
    // Pixels on every seventh diagonal carry the key luma, starting with (0, 0); the others have
    // 100.
    return {200, static_cast<guint8>((x + y) % 7 == 0 ? kKey : 100)};
  };
  set_image(write_ovl("100x50", 1, 100, 50, pixel), 20, 20);
  gst_velkor_lib_render_image_overlay(&prop_, slots_);
  expect_slots({true, true, false, false});
  // The width is rounded up to a multiple of 16 and the height to a multiple of 4: 100 x 50
  // becomes 112 x 52. At two bytes per pixel each plane takes 11648 bytes.
  const guint32 n = 112 * 52 * 2;
  EXPECT_EQ(camsim_overlay_size(slots_[0]), n);
  EXPECT_EQ(camsim_overlay_size(slots_[1]), n);
  const RegionView c = region(slots_[0]), a = region(slots_[1]);
  EXPECT_EQ(c.word(8), 108);
  EXPECT_EQ(c.word(12), 48);
  // The first 16 header bytes are position and extents. Both planes must agree on them, or the
  // transparency would lie beside the pixels it belongs to.
  EXPECT_EQ(std::memcmp(a.header.data(), c.header.data(), 16), 0);
  EXPECT_EQ(a.word(24), 2);
  for (int y = 0; y < 52; ++y)
    for (int x = 0; x < 112; ++x) {
      const size_t i = (size_t(y) * 112 + x) * 2;
      const bool from_file = x < 100 && y < 50;
      if (from_file) {
        ASSERT_EQ(c.data[i], 200) << x << "," << y;
        ASSERT_EQ(c.data[i + 1], pixel(x, y).second) << x << "," << y;
      } else {
        ASSERT_EQ(c.data[i], 0x00) << x << "," << y;
        ASSERT_EQ(c.data[i + 1], kKey) << x << "," << y;
      }
      // The expectation is taken from the luma found in the colour plane, so padding and the
      // file's own key pixels are covered by one rule. Both bytes of a transparency pixel hold the
      // same value.
      const guint8 want = c.data[i + 1] == kKey ? 0x00 : 0xFF;
      ASSERT_EQ(a.data[i], want) << x << "," << y;
      ASSERT_EQ(a.data[i + 1], want) << x << "," << y;
    }
}

// A padded file that ends inside its rows (past the first batch of rows that
// one read takes): the rows before the short one are read and padded, the
// short row holds what arrived, and nothing after it is written.
TEST_F(OverlayTest, PaddedFileEndingEarlyKeepsTheRowsReadSoFar) {
  // The cut file holds 66 rows of 200 bytes and 7 bytes of row 66, which is three whole pixels and
  // the chroma of the fourth.
  constexpr int kRows = 66, kExtra = 7;
  set_image(write_ovl("cut100x70", 1, 100, 70, gradient, 78 + 200 * kRows + kExtra), 0, 0);
  gst_velkor_lib_render_image_overlay(&prop_, slots_);
  // The read failure comes before the transparency plane is made, so slot 1 stays empty although a
  // padded image would normally fill it.
  expect_slots({true, false, false, false});
  const RegionView c = region(slots_[0]);
  ASSERT_EQ(c.data.size(), size_t(112) * 72 * 2);
  // The last byte lies in row 71, far behind the end of the file's data, and so still has the
  // value the memory had before the render.
  const guint8 untouched = c.data.back();
  for (int y = 0; y < 72; ++y)
    for (int x = 0; x < 112; ++x) {
      const size_t i = (size_t(y) * 112 + x) * 2;
      for (size_t b = 0; b < 2; ++b) {
        const size_t row_byte = size_t(x) * 2 + b;
        guint8 want = untouched;
        // Complete rows hold file pixels and then key padding. The short row holds its 7 bytes and
        // gets no padding, so the rest of it and all rows below must equal the untouched byte.
        if (y < kRows && x < 100)
          want = b == 0 ? gradient(x, y).first : gradient(x, y).second;
        else if (y < kRows)
          want = b == 0 ? 0x00 : kKey;
        else if (y == kRows && row_byte < kExtra)
          want = b == 0 ? gradient(x, y).first : gradient(x, y).second;
        ASSERT_EQ(c.data[i + b], want) << x << "," << y << " byte " << b;
      }
    }
}

// A file without columns, shown in the overlay that an image before it left,
// still needs padding rows: its empty rows all count as read.
TEST_F(OverlayTest, FileOfNoColumnsIsPaddedWithoutReading) {
  // This image fills slot 0, so the next render finds an overlay to reuse instead of asking the
  // driver for one of 0 bytes.
  set_image(write_ovl("before", 1, 64, 48), 0, 0);
  gst_velkor_lib_render_image_overlay(&prop_, slots_);
  LogCapture log;
  set_image(write_ovl("nocolumns", 1, 0, 1), 0, 0);
  gst_velkor_lib_render_image_overlay(&prop_, slots_);
  // A row of 0 columns means reading 0 bytes, which must not be mistaken for a file that ended
  // early.
  EXPECT_FALSE(log.has(GST_LEVEL_WARNING, "Failed to read data from overlay file."));
  EXPECT_EQ(prop_.image_width, 0u);
  // The single row is rounded up to 4, while a width of 0 is already a multiple of 16.
  EXPECT_EQ(prop_.image_height, 4u);
}

TEST_F(OverlayTest, KeyedImageWithoutKeyPixelsIsOpaqueEverywhere) {
  // Kind 2 gets a transparency plane even without padding; the same pixels as kind 1 would fill
  // slot 0 only.
  set_image(write_ovl("keyed", 2, 64, 48), 0, 0);  // luma never 16
  gst_velkor_lib_render_image_overlay(&prop_, slots_);
  expect_slots({true, true, false, false});
  const RegionView a = region(slots_[1]);
  EXPECT_EQ(a.data, std::vector<guint8>(64 * 48 * 2, 0xFF));
}

TEST_F(OverlayTest, MonochromeNeutralisesEveryChromaSample) {
  // Only the value 1 replaces the chroma; 2 is the counter-example that must leave it alone. The
  // second pass reuses the overlays of the first, so it also shows that the neutral chroma is
  // overwritten again.
  for (guint32 monochrome : {1u, 2u}) {
    SCOPED_TRACE(monochrome);
    prop_.monochrome = monochrome;
    set_image(write_ovl("mono", 1, 100, 50), 0, 0);
    gst_velkor_lib_render_image_overlay(&prop_, slots_);
    const RegionView c = region(slots_[0]);
    for (int y = 0; y < 52; ++y)
      for (int x = 0; x < 112; ++x) {
        const size_t i = (size_t(y) * 112 + x) * 2;
        const bool from_file = x < 100 && y < 50;
        const guint8 luma = from_file ? gradient(x, y).second : kKey;
        // With monochrome set to 1 even the padding's chroma changes from 0x00 to 0x80. Luma is
        // never touched, which keeps the key recognisable.
        const guint8 chroma = monochrome == 1 ? 0x80 : from_file ? gradient(x, y).first : 0x00;
        ASSERT_EQ(c.data[i], chroma) << x << "," << y;
        ASSERT_EQ(c.data[i + 1], luma) << x << "," << y;
      }
    // Key pixels stay transparent, by their luma.
    const RegionView a = region(slots_[1]);
    // Pixel (111, 51) is the last one and lies in the padding, while pixel 0 comes from the file
    // with luma 32.
    EXPECT_EQ(a.data[(51 * 112 + 111) * 2], 0x00);
    EXPECT_EQ(a.data[0], 0xFF);
  }
}

TEST_F(OverlayTest, KindOneWithoutPaddingLeavesAnOldTransparencyPlane) {
  // Each pixel has the key luma, so the first render fills the transparency plane with 0x00, a
  // value the second image's pixels would not produce.
  set_image(write_ovl("keyed64", 2, 64, 48, [](int, int) -> std::pair<guint8, guint8> {
    return {128, kKey};
  }));
  gst_velkor_lib_render_image_overlay(&prop_, slots_);
  set_image(write_ovl("plain64", 1, 64, 48));
  gst_velkor_lib_render_image_overlay(&prop_, slots_);
  expect_slots({true, true, false, false});
  // The second image neither rewrites nor releases slot 1: all bytes still come from the first
  // one.
  EXPECT_EQ(region(slots_[1]).data, std::vector<guint8>(64 * 48 * 2, 0x00));
}

// One row of the failure table: how to build the file, what to break, and the exact messages and
// filled slots expected afterwards.
struct ImageFailure {
  const char *name;
  // A function and not a path, so the file is written when its row is run and not while the table
  // is built.
  std::function<std::string()> file;       // overlay file to render
  std::function<void(OverlayTest &)> arm;  // faults and record changes
  // In the order of logging. An empty list means that the failure is silent at WARNING level and
  // above.
  std::vector<std::pair<GstDebugLevel, std::string>> messages;
  std::vector<bool> slots;
};

class ImageFailureTest : public OverlayTest {
 public:
  void render_and_check(const ImageFailure &f) {
    SCOPED_TRACE(f.name);
    // The path is set before the faults are armed, so that arm can still override it, as the row
    // with a null file name does.
    set_image(f.file(), 8, 8);
    if (f.arm) f.arm(*this);
    render_and_expect(gst_velkor_lib_render_image_overlay, f.messages);
    // Checked here as well as in TearDown, so that a leaked descriptor is reported with the row
    // that caused it.
    EXPECT_EQ(open_descriptors(), descriptors_) << "the file was left open";
    expect_slots(f.slots);
  }
};

TEST_F(ImageFailureTest, EveryFailureReportsAndCleansUp) {
  const auto w = GST_LEVEL_WARNING;
  const auto plain = [] { return write_ovl("plain", 1, 64, 48); };
  const auto padded = [] { return write_ovl("padded", 1, 100, 50); };
  const ImageFailure cases[] = {
      {"missing file",
       [] { return std::string("/nonexistent/image.ovl"); },
       nullptr,
       {},
       {false, false, false, false}},
      {"no file name",
       [] { return std::string(); },
       [](OverlayTest &t) { t.prop_.image_file = nullptr; },
       {},
       {false, false, false, false}},
      {"short header",
       [] { return write_ovl("short", 1, 64, 48, gradient, 77); },
       nullptr,
       {},
       {false, false, false, false}},
      {"invalid header",
       [] { return write_ovl("bad", 1, 64, 48, gradient, -1, 'g'); },
       nullptr,
       {},
       {false, false, false, false}},
      {"width past 16 bits when rounded",
       [] { return write_ovl("wide", 1, 65530, 1); },
       nullptr,
       {},
       {false, false, false, false}},
      // 65520 x 32780 pixels need more than the 32 bits of the allocation
      // size; the file holds the rows that the wrapped size would cover.
      {"data size past 32 bits",
       [] { return with_height(write_ovl("tall", 1, 65520, 4), 32780); },
       nullptr,
       {},
       {false, false, false, false}},
      {"keyed data size past 32 bits",
       [] { return with_height(write_ovl("tallkeyed", 2, 65520, 4), 32780); },
       nullptr,
       {},
       {false, false, false, false}},
      {"palette file",
       [] { return write_ovl("palette", 0, 64, 48); },
       nullptr,
       {{w, "Trying to load an unsupported palette overlay."}},
       {false, false, false, false}},
      // A palette file is refused with its warning whatever its size.
      {"palette file of a width past 16 bits when rounded",
       [] { return write_ovl("widepalette", 0, 65530, 1); },
       nullptr,
       {{w, "Trying to load an unsupported palette overlay."}},
       {false, false, false, false}},
      {"palette file of a data size past 32 bits",
       [] { return with_height(write_ovl("tallpalette", 0, 65520, 4), 32780); },
       nullptr,
       {{w, "Trying to load an unsupported palette overlay."}},
       {false, false, false, false}},
      {"colour allocation refused",
       plain,
       [](OverlayTest &) { camsim_fail_request_nth(CAMSIM_REQ_OVERLAY_ALLOC, 1, ENOMEM); },
       {{w, "Failed to allocate overlay."}},
       {false, false, false, false}},
      {"transparency allocation refused",
       padded,
       [](OverlayTest &) { camsim_fail_request_nth(CAMSIM_REQ_OVERLAY_ALLOC, 2, ENOMEM); },
       {{w, "Failed to allocate overlay."}},
       {true, false, false, false}},
      {"colour mapping refused",
       plain,
       [](OverlayTest &) { camsim_fail_mmap(ENOMEM); },
       {{w, "Failed to memory map overlay memory."}},
       {false, false, false, false}},
      {"transparency mapping refused",
       padded,
       // A transparency overlay too small for this image: its mapping is refused.
       [](OverlayTest &t) { gst_velkor_lib_add_overlay(64, t.slots_, 1, &t.prop_); },
       {{w, "Image transparency failed"}},
       {true, false, false, false}},
      {"file ends in the pixels",
       [] { return write_ovl("cut", 1, 64, 48, gradient, 78 + 1000); },
       nullptr,
       {{w, "Failed to read data from overlay file."}},
       {true, false, false, false}},
      {"padded file ends in the pixels",
       [] { return write_ovl("cutpad", 2, 100, 50, gradient, 78 + 200 * 30 + 7); },
       nullptr,
       {{w, "Failed to read data from overlay file."}},
       {true, false, false, false}},
      {"frame of width 0",
       plain,
       [](OverlayTest &t) { t.prop_.frame_width = 0; },
       {{w, "Image overlay is placed outside the image area."}},
       {false, false, false, false}},
      {"frame of height 0",
       plain,
       [](OverlayTest &t) { t.prop_.frame_height = 0; },
       {{w, "Image overlay is placed outside the image area."}},
       {false, false, false, false}},
      {"unmapping fails",
       padded,
       [](OverlayTest &) { camsim_fail_munmap(EINVAL); },
       {{w, "Failed to unmap alpha region."}, {w, "Failed to unmap image region."}},
       {true, true, false, false}},
      {"unmapping fails outside the frame",
       plain,
       [](OverlayTest &t) {
         t.prop_.frame_width = 0;
         camsim_fail_munmap(EINVAL);
       },
       {{w, "Image overlay is placed outside the image area."},
        {w, "Failed to unmap image region."}},
       {false, false, false, false}},
  };
  for (const ImageFailure &f : cases) {
    render_and_check(f);
    release_all();
    prop_.frame_width = 640;
    prop_.frame_height = 480;
  }
}

// The driver refuses the allocation through a caller's descriptor that was
// not opened for writing, and the mapping through one not opened for
// reading; an overlay allocated before the refused mapping is released.
TEST_F(OverlayTest, DescriptorWithoutReadWriteAccessIsRefusedAndCleanedUp) {
  const std::string path = write_ovl("plain", 1, 64, 48);
  const struct {
    int flags;
    const char *message;
  } cases[] = {
      {O_RDONLY, "Failed to allocate overlay."},
      {O_WRONLY, "Failed to memory map overlay memory."},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.message);
    const int fd = open("/dev/cam0", c.flags);
    ASSERT_GE(fd, 0);
    // The library works through the descriptor stored in the record, so swapping it is enough to
    // change the access rights.
    prop_.fd = fd;
    set_image(path);
    render_and_expect(gst_velkor_lib_render_image_overlay, {{GST_LEVEL_WARNING, c.message}});
    expect_slots({false, false, false, false});
    // The fixture's descriptor goes back before the other is closed, so that TearDown does not
    // release through a closed one.
    prop_.fd = fd_;
    close(fd);
  }
}

TEST_F(OverlayTest, FileGrownWithTheSlotKeptIsRefusedAndReleased) {
  const std::string path = ::testing::TempDir() + "velkor_ovl_grown";
  // The image is copied to a fixed path so that its contents can be replaced while the name in the
  // record stays the same. Overwriting is allowed because copy_file otherwise fails on a file left
  // by an earlier run.
  std::filesystem::copy_file(write_ovl("small", 1, 64, 48), path,
                             std::filesystem::copy_options::overwrite_existing);
  set_image(path, 0, 0);
  gst_velkor_lib_render_image_overlay(&prop_, slots_);
  expect_slots({true, false, false, false});
  // The overlay allocated next lies right behind the image's memory.
  ASSERT_EQ(gst_velkor_lib_add_overlay(4096, slots_, 3, &prop_), 2);
  ASSERT_GT(slots_[3], slots_[0]);
  // Taken before the second render, to show later that nothing was written past the end of the
  // image's memory.
  const RegionView neighbour = region(slots_[3]);

  // The new contents need 128 * 96 * 2 = 24576 bytes, but the overlay kept in slot 0 was allocated
  // for 64 * 48 * 2 = 6144.
  std::filesystem::copy_file(write_ovl("large", 1, 128, 96), path,
                             std::filesystem::copy_options::overwrite_existing);
  LogCapture log;
  gst_velkor_lib_render_image_overlay(&prop_, slots_);
  EXPECT_TRUE(log.has(GST_LEVEL_WARNING, "Failed to memory map overlay memory."));
  // The image's overlay is given back after the refused mapping; the neighbour in slot 3 must
  // survive that cleanup.
  expect_slots({false, false, false, true});
  const RegionView after = region(slots_[3]);
  EXPECT_EQ(after.header, neighbour.header);
  EXPECT_EQ(after.data, neighbour.data);
  EXPECT_EQ(prop_.image_width, 64u) << "nothing was taken from the grown file";
}

// ---- text bands ----

TEST_F(OverlayTest, FirstTextRenderAllocatesTheBandAndWritesItsHeader) {
  set_text("Camera 1", 0, 1, 0);
  gst_velkor_lib_render_text_overlay(&prop_, slots_);
  expect_slots({false, false, true, false});
  // A band takes one byte per pixel and gets memory for 72 rows, the tallest text size, though
  // this text uses 16. Later size changes then fit without a new allocation.
  EXPECT_EQ(camsim_overlay_size(slots_[2]), 640u * 72);
  const RegionView r = region(slots_[2]);
  EXPECT_EQ(r.word(0), 0);
  EXPECT_EQ(r.word(4), 0);
  EXPECT_EQ(r.word(8), 639);
  EXPECT_EQ(r.word(12), 15);
  EXPECT_EQ(r.word(24), 1);
  const SimTextOverlayStats s = text_stats();
  EXPECT_EQ(s.news, 1);
  // Width, bitmap rows plus 4, bitmap rows, text colour, background colour.
  const int want_new[5] = {640, 20, 16, 0, 1};
  EXPECT_EQ(std::memcmp(s.new_args, want_new, sizeof want_new), 0);
  EXPECT_EQ(s.renders, 1);
  EXPECT_EQ(s.render_had_alpha, 0);
  EXPECT_STREQ(s.render_text, "Camera 1");
  EXPECT_NE(prop_.text_conf, nullptr);
  // For this short text the result lies between 0 and the band width; a text that fills the band
  // reports the full width.
  EXPECT_GT(prop_.text_result, 0u);
  EXPECT_LT(prop_.text_result, 640u);
  // The text is drawn in the band's 16 rows: background black, text white.
  int text_pixels = 0;
  for (int i = 0; i < 640 * 16; ++i) {
    // The bytes are colour numbers: 0 for the text and 1 for the background, as set_text chose
    // them.
    ASSERT_TRUE(r.data[i] == 0 || r.data[i] == 1) << i;
    text_pixels += r.data[i] == 0;
  }
  EXPECT_GT(text_pixels, 20);
  // Rows 16 to 71 are allocated but not drawn, so they keep the driver's fill byte.
  for (int i = 640 * 16; i < 640 * 72; ++i) ASSERT_EQ(r.data[i], 0xCD) << "row " << i / 640;
}

TEST_F(OverlayTest, TextBandTopRow) {
  struct Case {
    guint32 position, outside;
    guint8 size;
    gint32 top, extent_y;
  } cases[] = {
      {0, 0, 0, 0, 15},
      {1, 0, 0, 464, 15},
      {7, 0, 0, 464, 15},
      {1, 0, 7, 408, 71},
      {0, 1, 0, 480 + 128 * 16, 15},
      {1, 1, 3, 480 + 128 * 40, 39},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("position " + std::to_string(c.position) + " size " + std::to_string(c.size));
    set_text("T", c.size, 1, c.position);
    prop_.text_outside = c.outside;
    gst_velkor_lib_render_text_overlay(&prop_, slots_);
    const RegionView r = region(slots_[2]);
    EXPECT_EQ(r.word(4), c.top);
    EXPECT_EQ(r.word(12), c.extent_y);
    EXPECT_TRUE(camsim_overlay_guard_intact(slots_[2]));
  }
  EXPECT_EQ(camsim_request_count(CAMSIM_REQ_OVERLAY_ALLOC), 1) << "size changes need no new memory";
}

TEST_F(OverlayTest, SeeThroughBackgroundGetsATransparencyPlane) {
  // Background 5 is fully transparent and 4 about half; the opaque backgrounds 0 and 1 get no
  // transparency plane at all.
  struct Case {
    guint8 bg;
    guint8 background_opacity;
  } cases[] = {{5, 0}, {4, 128}};
  for (const Case &c : cases) {
    SCOPED_TRACE(int(c.bg));
    set_text("Camera 1", 1, c.bg, 1);
    gst_velkor_lib_render_text_overlay(&prop_, slots_);
    expect_slots({false, false, true, true});
    const RegionView colour = region(slots_[2]), alpha = region(slots_[3]);
    EXPECT_EQ(alpha.data.size(), 640u * 72);
    EXPECT_EQ(std::memcmp(alpha.header.data(), colour.header.data(), 16), 0);
    EXPECT_EQ(colour.word(4), 480 - 24);
    EXPECT_EQ(alpha.word(24), 2);
    EXPECT_EQ(text_stats().render_had_alpha, 1);
    int opaque = 0;
    for (int i = 0; i < 640 * 24; ++i) {
      // Text pixels, colour 0, stay opaque whatever the background is. The plane uses one byte per
      // pixel, in step with the colour plane.
      const guint8 want = colour.data[i] == 0 ? 255 : c.background_opacity;
      ASSERT_EQ(alpha.data[i], want) << i;
      opaque += want == 255;
    }
    EXPECT_GT(opaque, 20);
    // Both planes are removed so that the next background starts with a new band and a new
    // configuration.
    gst_velkor_lib_remove_overlay(slots_, 2, &prop_);
    gst_velkor_lib_remove_overlay(slots_, 3, &prop_);
  }
}

TEST_F(OverlayTest, LaterRendersUpdateWithoutNewMemoryAndLeaveTheImage) {
  struct Case {
    guint8 first_bg, later_bg;
    std::vector<bool> slots;
  } cases[] = {
      {1, 0, {false, false, true, false}},
      // Once filled, the transparency plane stays in use with an opaque background.
      {5, 1, {false, false, true, true}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(int(c.first_bg));
    simtext_reset();
    camsim_clear_requests();
    set_image(write_ovl("img", 1, 64, 48), 8, 8);
    set_text("Camera 1", 0, c.first_bg, 0);
    gst_velkor_lib_render_text_overlay(&prop_, slots_);
    // The new band moved the image below itself.
    EXPECT_EQ(prop_.image_moved, 1);
    EXPECT_EQ(prop_.image_y, 16 + 4);
    prop_.image_moved = 0;
    prop_.image_y = 8;

    LogCapture log;
    gst_velkor_lib_render_text_overlay(&prop_, slots_);  // nothing changed
    EXPECT_FALSE(log.has(GST_LEVEL_INFO, "text overlay size and/or color was updated"));
    prop_.text_color = 2;
    prop_.bg_color = c.later_bg;
    gst_velkor_lib_render_text_overlay(&prop_, slots_);
    EXPECT_EQ(log.count(GST_LEVEL_INFO, "text overlay size and/or color was updated"), 1);
    prop_.text_size = 2;
    gst_velkor_lib_render_text_overlay(&prop_, slots_);
    EXPECT_EQ(log.count(GST_LEVEL_INFO, "text overlay size and/or color was updated"), 2);
    const int want_update[5] = {640, 36, 32, 2, c.later_bg};
    EXPECT_EQ(std::memcmp(text_stats().update_args, want_update, sizeof want_update), 0);
    EXPECT_EQ(text_stats().render_had_alpha, c.slots[3] ? 1 : 0);
    EXPECT_EQ(camsim_request_count(CAMSIM_REQ_OVERLAY_ALLOC), c.slots[3] ? 2 : 1);
    EXPECT_EQ(text_stats().news, 1);
    EXPECT_EQ(prop_.image_moved, 0);
    EXPECT_EQ(prop_.image_y, 8);
    EXPECT_EQ(region(slots_[2]).word(12), 31);
    expect_slots(c.slots);
    gst_velkor_lib_remove_overlay(slots_, 2, &prop_);
    gst_velkor_lib_remove_overlay(slots_, 3, &prop_);
  }
}

TEST_F(OverlayTest, DispatcherRendersTheNamedOverlay) {
  set_image(write_ovl("img", 1, 64, 48), 8, 8);
  set_text("Camera 1", 0, 1, 0);
  prop_.overlay_type = GST_VELKOR_OVERLAY_TYPE_TEXT;
  gst_velkor_lib_render_overlay(&prop_, slots_);
  expect_slots({false, false, true, false});
  EXPECT_EQ(prop_.image_moved, 1);
  prop_.overlay_type = GST_VELKOR_OVERLAY_TYPE_IMAGE;
  // Put back into the band on purpose, so that the image render has to move it to 16 + 4 = 20 by
  // itself.
  prop_.image_y = 0;
  gst_velkor_lib_render_overlay(&prop_, slots_);
  expect_slots({true, false, true, false});
  EXPECT_EQ(prop_.image_y, 20) << "the image render keeps clear of the band";
  EXPECT_EQ(region(slots_[0]).word(4), 20);
  // The text render had set the flag to announce a move that was not drawn yet. The image has now
  // been drawn at its new row, so the flag is clear again.
  EXPECT_EQ(prop_.image_moved, 0);
}

TEST_F(OverlayTest, BandReallocatedForANarrowerFrameStaysInItsMemory) {
  // The image keeps the record's configuration alive while the band is
  // released for a change of frame width.
  set_image(write_ovl("img", 1, 64, 48), 0, 100);
  // Row 100 is below the tallest band of 72 rows, so the image is not moved. Its slot keeps the
  // count at 1 when both text planes are removed.
  gst_velkor_lib_render_image_overlay(&prop_, slots_);
  set_text("A long line of text that runs across the whole band", 7, 5, 0);
  gst_velkor_lib_render_text_overlay(&prop_, slots_);
  gst_velkor_lib_remove_overlay(slots_, 2, &prop_);
  gst_velkor_lib_remove_overlay(slots_, 3, &prop_);
  ASSERT_NE(prop_.text_conf, nullptr);
  // The surviving configuration was made for 640 columns while the new band has room for 320. It
  // has to be updated before drawing, or the rows would run past the new memory.
  prop_.frame_width = 320;
  gst_velkor_lib_render_text_overlay(&prop_, slots_);
  expect_slots({true, false, true, true});
  EXPECT_EQ(camsim_overlay_size(slots_[2]), 320u * 72);
  EXPECT_EQ(text_stats().update_args[0], 320);
  EXPECT_EQ(prop_.text_result, 320u) << "the text was drawn for the new width";
  const RegionView colour = region(slots_[2]), alpha = region(slots_[3]);
  EXPECT_EQ(colour.word(8), 319);
  EXPECT_EQ(colour.word(24), 1);
  EXPECT_EQ(alpha.word(24), 2);
}

// One row of the text failure table. Unlike in the image table, arm runs before the text is set.
struct TextFailure {
  const char *name;
  // Decides whether a transparency plane is asked for: 4 and 5 need one, 0 and 1 do not.
  guint8 bg;
  std::function<void(OverlayTest &)> arm;
  std::vector<std::pair<GstDebugLevel, std::string>> messages;
  std::vector<bool> slots;
  // Whether the drawing itself took place. Failures before it must not reach the library's
  // renderer, while a failed unmapping comes too late to prevent it.
  bool rendered;
};

using TextFailureTest = OverlayTest;

TEST_F(TextFailureTest, EveryFailureReportsAndCleansUp) {
  const auto e = GST_LEVEL_ERROR, w = GST_LEVEL_WARNING;
  const std::string einval = g_strerror(EINVAL), enomem = g_strerror(ENOMEM);
  const TextFailure cases[] = {
      {"band allocation refused",
       1,
       [](OverlayTest &) { camsim_fail_request_nth(CAMSIM_REQ_OVERLAY_ALLOC, 1, ENOMEM); },
       {{w, "Failed to allocate overlay."}, {e, "Could not add text overlay"}},
       {false, false, false, false},
       false},
      {"no configuration",
       1,
       [](OverlayTest &t) {
         char font[] = "/nonexistent/font.ttf";
         gst_velkor_lib_overlay_init(t.fd_, &t.prop_, font, nullptr);
         t.prop_.frame_width = 640;
       },
       {{e, "Could not allocate text overlay configuration"}},
       {false, false, false, false},
       false},
      {"band mapping refused",
       1,
       [](OverlayTest &) { camsim_fail_mmap(ENOMEM); },
       {{e, "Failed to map text overlay: " + enomem}},
       {false, false, false, false},
       false},
      {"transparency allocation refused",
       5,
       [](OverlayTest &) { camsim_fail_request_nth(CAMSIM_REQ_OVERLAY_ALLOC, 2, ENOMEM); },
       {{w, "Failed to allocate overlay."}, {e, "Could not add text transparency overlay"}},
       {false, false, true, false},
       false},
      {"transparency mapping refused",
       1,
       // A transparency overlay too small for the band: its mapping is refused,
       // and a filled slot is rendered whatever the background.
       [](OverlayTest &t) { gst_velkor_lib_add_overlay(64, t.slots_, 3, &t.prop_); },
       {{e, "Failed to map text transparency: " + einval}},
       {false, false, true, false},
       false},
      {"unmapping fails",
       4,
       [](OverlayTest &) { camsim_fail_munmap(EINVAL); },
       {{w, "Failed to unmap alpha region."}, {w, "Failed to unmap text region."}},
       {false, false, true, true},
       true},
      {"unmapping fails, opaque band",
       0,
       [](OverlayTest &) { camsim_fail_munmap(EINVAL); },
       {{w, "Failed to unmap text region."}},
       {false, false, true, false},
       true},
      // Refused before any allocation: 59652324 x 72 bytes would wrap to a
      // band of 32 bytes in the 32-bit allocation size.
      {"frame width 0",
       5,
       [](OverlayTest &t) { t.prop_.frame_width = 0; },
       {{e, "Could not add text overlay"}},
       {false, false, false, false},
       false},
      {"negative frame width",
       5,
       [](OverlayTest &t) { t.prop_.frame_width = -640; },
       {{e, "Could not add text overlay"}},
       {false, false, false, false},
       false},
      {"band size past 32 bits",
       5,
       [](OverlayTest &t) { t.prop_.frame_width = 59652324; },
       {{e, "Could not add text overlay"}},
       {false, false, false, false},
       false},
      {"widest frame",
       1,
       [](OverlayTest &t) { t.prop_.frame_width = G_MAXINT32; },
       {{e, "Could not add text overlay"}},
       {false, false, false, false},
       false},
  };
  for (const TextFailure &f : cases) {
    SCOPED_TRACE(f.name);
    simtext_reset();
    f.arm(*this);
    set_text("Camera 1", 0, f.bg, 0);
    render_and_expect(gst_velkor_lib_render_text_overlay, f.messages);
    EXPECT_EQ(text_stats().renders, f.rendered ? 1 : 0);
    expect_slots(f.slots);
    if (f.slots[2]) {
      EXPECT_EQ(region(slots_[2]).word(24), 1) << "header written";
    }
    release_all();
    ASSERT_EQ(gst_velkor_lib_overlay_init(fd_, &prop_, nullptr, nullptr), 0);
    prop_.frame_width = 640;
  }
}

// ---- the stand-ins: text overlay library and the driver's picture ----

TEST(TextOverlayStandInTest, DrawsWithinTheBandAndReportsChanges) {
  // 80 rows are asked for, and the bitmap height reported after drawing shows that they were cut
  // to TEXTOVERLAY_MAX_ROWS.
  void *conf = textoverlay_new(100, 84, 80, 2, 3);  // taller than a band may be
  ASSERT_NE(conf, nullptr);
  // The 64 extra bytes hold a pattern that differs from both colours, so drawing past the last
  // permitted row would show.
  std::vector<guint8> band(100 * TEXTOVERLAY_MAX_ROWS + 64, 0xEE);
  // The last character is an e with an acute accent, two bytes in UTF-8, which the renderer has to
  // accept.
  EXPECT_GT(textoverlay_render(conf, band.data(), nullptr, "Wg\xC3\xA9"), 0);
  EXPECT_EQ(textoverlay_get_bitmap_height(conf), TEXTOVERLAY_MAX_ROWS);
  int red = 0;
  for (size_t i = 0; i < 100 * TEXTOVERLAY_MAX_ROWS; ++i) {
    ASSERT_TRUE(band[i] == 2 || band[i] == 3) << i;
    red += band[i] == 2;
  }
  EXPECT_GT(red, 50);
  for (size_t i = 100 * TEXTOVERLAY_MAX_ROWS; i < band.size(); ++i) ASSERT_EQ(band[i], 0xEE);
  // Equal settings give 0 and a change gives another value; each call compares with the settings
  // of the one before. That is why the second differs in the background alone and the third in the
  // height.
  EXPECT_EQ(textoverlay_update(conf, 100, 84, 80, 2, 3), 0);
  EXPECT_NE(textoverlay_update(conf, 100, 84, 80, 2, 4), 0);
  EXPECT_NE(textoverlay_update(conf, 100, 20, 16, 2, 4), 0);
  EXPECT_EQ(textoverlay_get_bitmap_height(nullptr), 0);
  textoverlay_conf_free(conf);
  textoverlay_conf_free(nullptr);
  // A width of 0 has nothing to draw into and yields no configuration.
  EXPECT_EQ(textoverlay_new(0, 20, 16, 0, 1), nullptr);
}

TEST(TextOverlayStandInTest, FontComesFromTheSetting) {
  simtext_reset();
  ASSERT_EQ(setenv("TEXTOVERLAY_FONT", "/nonexistent/font.ttf", 1), 0);
  EXPECT_EQ(textoverlay_init(nullptr, nullptr, nullptr, nullptr), -1);
  // After the failed init there is no font, and a configuration cannot be made without one.
  EXPECT_EQ(textoverlay_new(64, 20, 16, 0, 1), nullptr);
  ASSERT_EQ(setenv("TEXTOVERLAY_FONT", "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", 1),
            0);
  // This succeeds without another init call, so the changed setting is looked up when the
  // configuration is made.
  void *conf = textoverlay_new(64, 20, 16, 0, 1);
  EXPECT_NE(conf, nullptr);
  textoverlay_conf_free(conf);
  // The environment and the library's font outlive this test, so both go back to the default for
  // those that run after it.
  unsetenv("TEXTOVERLAY_FONT");
  EXPECT_EQ(textoverlay_init(nullptr, nullptr, nullptr, nullptr), 0);
}

// Decoded picture with three bytes per pixel and no gap between rows, which is what at() relies
// on. Coordinates are not checked against the size.
struct Picture {
  png_uint_32 width = 0, height = 0;
  std::vector<guint8> rgb;
  const guint8 *at(int x, int y) const { return &rgb[(size_t(y) * width + x) * 3]; }
};

Picture read_picture(const std::string &path) {
  Picture p;
  // libpng's simplified reader needs the structure zeroed and the version set before the first
  // call.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  EXPECT_TRUE(png_image_begin_read_from_file(&image, path.c_str()));
  // Chosen before the size is computed, because PNG_IMAGE_SIZE depends on the format. A row stride
  // of 0 in the final read means tightly packed rows.
  image.format = PNG_FORMAT_RGB;
  p.width = image.width;
  p.height = image.height;
  p.rgb.resize(PNG_IMAGE_SIZE(image));
  EXPECT_TRUE(png_image_finish_read(&image, nullptr, p.rgb.data(), 0, nullptr));
  return p;
}

TEST_F(OverlayTest, DriverPictureShowsBandAndImageWithTheirTransparency) {
  camsim_set_stream_config("/dev/cam0", 0, 640, 480);
  const std::string before = ::testing::TempDir() + "velkor_overlay_before.png";
  const std::string after = ::testing::TempDir() + "velkor_overlay_after.png";
  // Taken without overlays as the reference; the blending is judged by the difference between the
  // two pictures.
  ASSERT_EQ(camsim_write_picture("/dev/cam0", before.c_str()), 0);
  // A white frame around a keyed centre, 100 x 50 (padded to 112 x 52).
  set_image(write_ovl("framed", 2, 100, 50,
                      [](int x, int y) -> std::pair<guint8, guint8> {
                        // Four pixels of white on each side, luma 235 with neutral chroma, around
                        // 92 x 42 pixels of key luma.
                        const bool border = x < 4 || y < 4 || x >= 96 || y >= 46;
                        return {128, static_cast<guint8>(border ? 235 : kKey)};
                      }),
            200, 0);
  set_text("Camera", 2, 4, 0);  // 32 rows over a semitransparent background
  // The band is rendered first, so the image requested at row 0 ends up at 32 + 4 = 36. The sample
  // points below rely on that row.
  gst_velkor_lib_render_text_overlay(&prop_, slots_);
  gst_velkor_lib_render_image_overlay(&prop_, slots_);
  ASSERT_EQ(prop_.image_y, 36);
  ASSERT_EQ(camsim_write_picture("/dev/cam0", after.c_str()), 0);
  const Picture a = read_picture(before), b = read_picture(after);
  ASSERT_EQ(b.width, 640u);
  ASSERT_EQ(b.height, 480u);
  auto same = [&](int x, int y) { return std::memcmp(a.at(x, y), b.at(x, y), 3) == 0; };
  // Band background: the picture at half strength.
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(b.at(630, 20)[c], a.at(630, 20)[c] / 2, 2);
  // Image frame white, its keyed centre and padding show the picture.
  for (int c = 0; c < 3; ++c) EXPECT_GE(b.at(202, 38)[c], 250);
  // Column 250, row 60 is the image's pixel (50, 24), inside the keyed centre. Column 305 is its
  // column 105, past the file's 100, and row 87 is its row 51, past the file's 50.
  EXPECT_TRUE(same(250, 60));
  EXPECT_TRUE(same(305, 60));  // padding column
  EXPECT_TRUE(same(250, 87));  // padding row
  EXPECT_TRUE(same(400, 300));
  // Pixel (2, 2) of the image is part of the white frame; it must differ, or the equal pixels
  // above would prove nothing.
  EXPECT_FALSE(same(202, 38));
  // Some text pixels are white.
  int white = 0;
  // The search covers the band's 32 rows and its first 200 columns. Red and blue at full value are
  // taken as white, which the half-strength background does not reach.
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 200; ++x) white += b.at(x, y)[0] == 255 && b.at(x, y)[2] == 255;
  EXPECT_GT(white, 30);
}

}  // namespace
