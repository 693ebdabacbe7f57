/* SPDX-License-Identifier: LGPL-2.1-or-later */
// velkorprivacymask fails closed: on the pixels that the simulated camera
// captures, every mask covers its area from the first frame, a value that
// does not parse or a driver without a free mask stops the pipeline before a
// frame passes, and masks replaced while frames are in flight leave no frame
// uncovered.
#include <gst/app/gstappsink.h>
#include <gst/video/video.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "camsim/camsim.h"
#include "velkor_mask_steps.h"
#include "velkor_pipeline.h"

namespace velkor::elements {
namespace {

// One captured RGB frame, as mapped.
struct Picture {
  const guint8 *data;
  int stride, width, height;
  const guint8 *at(int x, int y) const { return data + size_t(y) * stride + size_t(x) * 3; }
};

// Mask fills come out of the driver's palette exactly; the test picture
// never has a component below 10 or above 235, so it cannot pass for one.
bool black(const guint8 *p) {
  return p[0] <= 3 && p[1] <= 3 && p[2] <= 3;
}
bool red(const guint8 *p) {
  return p[0] >= 250 && p[1] <= 3 && p[2] <= 3;
}
bool grey(const guint8 *p) {
  return p[0] >= 147 && p[0] <= 153 && p[1] >= 147 && p[1] <= 153 && p[2] >= 147 && p[2] <= 153;
}
bool white(const guint8 *p) {
  return p[0] >= 252 && p[1] >= 252 && p[2] >= 252;
}
bool black_or_red(const guint8 *p) {
  return black(p) || red(p);
}

struct Rect {
  int x0, y0, x1, y1;  // half-open, in captured pixels
};

bool all(const Picture &f, Rect r, bool (*test)(const guint8 *)) {
  for (int y = r.y0; y < r.y1; y++)
    for (int x = r.x0; x < r.x1; x++)
      if (!test(f.at(x, y))) return false;
  return true;
}

struct BusMessage {
  GstMessageType type;
  std::string source;
  GQuark domain;
  int code;
  std::string text;
};

// A pipeline whose appsink "out" hands each RGB frame to a check, and whose
// velkorprivacymask is named "m".
class MaskPipeline {
 public:
  MaskPipeline(const std::string &description, std::function<bool(const Picture &)> check)
      : check_(std::move(check)) {
    GError *error = nullptr;
    pipeline_ = gst_parse_launch(description.c_str(), &error);
    EXPECT_EQ(error, nullptr) << description << ": " << (error ? error->message : "");
    g_clear_error(&error);
    mask_ = gst_bin_get_by_name(GST_BIN(pipeline_), "m");
    GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline_), "out");
    GstAppSinkCallbacks callbacks = {};
    callbacks.new_sample = on_sample;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, this, nullptr);
    g_object_set(sink, "sync", FALSE, NULL);
    gst_object_unref(sink);
  }
  ~MaskPipeline() {
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    gst_object_unref(mask_);
    gst_object_unref(pipeline_);
  }
  GstElement *mask() const { return mask_; }
  GstElement *pipeline() const { return pipeline_; }
  void play() { gst_element_set_state(pipeline_, GST_STATE_PLAYING); }
  bool wait_frames(int n) {
    std::unique_lock<std::mutex> g(lock_);
    return seen_.wait_for(g, std::chrono::seconds(30), [&] { return frames_ >= n; });
  }
  // Ends the stream when eos, then collects the bus until EOS or an ERROR
  // (60 s at most) and stops the pipeline.
  void finish(bool eos = false) {
    if (eos) gst_element_send_event(pipeline_, gst_event_new_eos());
    GstBus *bus = gst_element_get_bus(pipeline_);
    for (bool done = false; !done;) {
      GstMessage *msg = gst_bus_timed_pop_filtered(
          bus, 60 * GST_SECOND,
          static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR | GST_MESSAGE_WARNING));
      if (msg == nullptr) {
        ADD_FAILURE() << "neither EOS nor an error within 60 s";
        break;
      }
      BusMessage m{GST_MESSAGE_TYPE(msg), GST_OBJECT_NAME(GST_MESSAGE_SRC(msg)), 0, 0, ""};
      GError *e = nullptr;
      if (m.type == GST_MESSAGE_ERROR) gst_message_parse_error(msg, &e, nullptr);
      if (m.type == GST_MESSAGE_WARNING) gst_message_parse_warning(msg, &e, nullptr);
      if (e != nullptr) {
        m.domain = e->domain;
        m.code = e->code;
        m.text = e->message;
        g_error_free(e);
      }
      done = m.type != GST_MESSAGE_WARNING;
      messages.push_back(m);
      gst_message_unref(msg);
    }
    gst_object_unref(bus);
    gst_element_set_state(pipeline_, GST_STATE_NULL);
  }
  int frames() {
    std::lock_guard<std::mutex> g(lock_);
    return frames_;
  }
  int bad() {
    std::lock_guard<std::mutex> g(lock_);
    return bad_;
  }
  // The first message of the type from the mask element, or nullptr.
  const BusMessage *from_mask(GstMessageType type) const {
    for (const BusMessage &m : messages)
      if (m.type == type && m.source == "m") return &m;
    return nullptr;
  }

  std::vector<BusMessage> messages;

 private:
  static GstFlowReturn on_sample(GstAppSink *sink, gpointer data) {
    MaskPipeline *self = static_cast<MaskPipeline *>(data);
    GstSample *sample = gst_app_sink_pull_sample(sink);
    if (sample == nullptr) return GST_FLOW_ERROR;
    GstVideoInfo info;
    GstVideoFrame frame;
    bool ok = false;
    if (gst_video_info_from_caps(&info, gst_sample_get_caps(sample)) &&
        gst_video_frame_map(&frame, &info, gst_sample_get_buffer(sample), GST_MAP_READ)) {
      Picture p{static_cast<const guint8 *>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)),
                GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0), GST_VIDEO_FRAME_WIDTH(&frame),
                GST_VIDEO_FRAME_HEIGHT(&frame)};
      ok = self->check_(p);
      gst_video_frame_unmap(&frame);
    }
    gst_sample_unref(sample);
    {
      std::lock_guard<std::mutex> g(self->lock_);
      self->frames_++;
      self->bad_ += !ok;
    }
    self->seen_.notify_all();
    return GST_FLOW_OK;
  }

  std::function<bool(const Picture &)> check_;
  GstElement *pipeline_ = nullptr, *mask_ = nullptr;
  std::mutex lock_;
  std::condition_variable seen_;
  int frames_ = 0, bad_ = 0;
};

// Expected warnings and errors (the element's and the library's) are not
// failures while one of these lives.
class Quiet {
 public:
  Quiet() { set(GST_LEVEL_ERROR); }
  ~Quiet() { set(GST_LEVEL_WARNING); }

 private:
  static void set(GstDebugLevel level) {
    gst_debug_set_threshold_for_name("velkor*", level);
    gst_debug_set_threshold_for_name("default", level);
  }
};

int driver_masks() {
  CamsimMask held[32];
  return camsim_masks(held, 32);
}

std::vector<std::string> masks_of(GstElement *e) {
  GValue value = G_VALUE_INIT;
  g_value_init(&value, GST_TYPE_ARRAY);
  g_object_get_property(G_OBJECT(e), "masks", &value);
  std::vector<std::string> out;
  for (guint i = 0; i < gst_value_array_get_size(&value); i++)
    out.push_back(g_value_get_string(gst_value_array_get_value(&value, i)));
  g_value_unset(&value);
  return out;
}

void set_masks(GstElement *e, const std::vector<std::string> &entries) {
  GValue value = G_VALUE_INIT;
  g_value_init(&value, GST_TYPE_ARRAY);
  for (const std::string &s : entries) {
    GValue item = G_VALUE_INIT;
    g_value_init(&item, G_TYPE_STRING);
    g_value_set_string(&item, s.c_str());
    gst_value_array_append_and_take_value(&value, &item);
  }
  g_object_set_property(G_OBJECT(e), "masks", &value);
  g_value_unset(&value);
}

class VelkorPrivacyMaskTest : public ElementTest {
 protected:
  void SetUp() override {
    ElementTest::SetUp();
    camsim_reset();
  }
  void TearDown() override {
    EXPECT_EQ(driver_masks(), 0) << "masks left in the driver";
    ElementTest::TearDown();
  }
};

// The camera captures 192x108 (a tenth of the 1920x1080 maximum resolution
// the corners count in) as RGB behind a queue.  Mask corners scale by 1/10;
// the checked areas are inset by 2 pixels.
const char kSource[] = "velkorsrc is-live=false resolution=192x108";
const char kSink[] = " ! velkorprivacymask name=m ! video/x-raw,format=RGB ! appsink name=out";
const char kBlackMask[] = "100,100,500,400,black";  // 10,10 - 53,43
const Rect kBlackArea{12, 12, 48, 38};

// Holds the caps back on their way out of a queue, as a loaded machine may:
// meanwhile the source captures frames of the new size into the queue.
GstPadProbeReturn delay_caps(GstPad *, GstPadProbeInfo *info, gpointer) {
  if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_CAPS) g_usleep(100 * 1000);
  return GST_PAD_PROBE_OK;
}

// Every mask covers its area in every frame from the first on, although the
// capture size differs from the stream's size when the element starts and
// frames captured at the new size queue up before the caps reach the element.
// The driver has just one mask number per mask: drawing the masks again for
// the capture size needs no more.
TEST_F(VelkorPrivacyMaskTest, EveryFrameCoveredFromTheFirst) {
  MaskPipeline run(
      std::string(kSource) + " num-buffers=40 ! queue name=q max-size-buffers=50" + kSink,
      [](const Picture &f) {
        return f.width == 192 && all(f, kBlackArea, black) && all(f, {62, 12, 98, 38}, red) &&
               all(f, {12, 62, 48, 88}, grey) && all(f, {122, 62, 148, 98}, white) &&
               !all(f, {150, 0, 192, 10}, black);
      });
  camsim_set_mask_limit(4);
  GstElement *queue = gst_bin_get_by_name(GST_BIN(run.pipeline()), "q");
  GstPad *pad = gst_element_get_static_pad(queue, "src");
  gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, delay_caps, nullptr, nullptr);
  gst_object_unref(pad);
  gst_object_unref(queue);
  set_masks(run.mask(), {kBlackMask, "600,100,1000,400,Red", " 100 , 600 , 500 , 900 , grey ",
                         "1200,600,1500,1080,white"});
  EXPECT_EQ(masks_of(run.mask()),
            (std::vector<std::string>{kBlackMask, "600,100,1000,400,red", "100,600,500,900,grey",
                                      "1200,600,1500,1080,white"}));
  run.play();
  run.finish();
  EXPECT_EQ(run.frames(), 40);
  EXPECT_EQ(run.bad(), 0);
  ASSERT_EQ(run.messages.size(), 1u);
  EXPECT_EQ(run.messages[0].type, GST_MESSAGE_EOS);
}

// A value with one entry that does not parse is refused as a whole: the set
// in force reads back, and the start fails naming the entry and the reason
// before any frame reaches the sink.
TEST_F(VelkorPrivacyMaskTest, InvalidValueStopsBeforeAFrame) {
  struct Case {
    const char *name;
    std::vector<std::string> entries;
    const char *expected;      // in the error message
    bool frame_known = false;  // checked only when the element starts
  };
  const Case cases[] = {
      {"typo", {"0,0,10,10,black", "0,0,960,540,blak"}, "mask 1 \"0,0,960,540,blak\""},
      {"reversed corners", {"500,400,100,100,black"}, "out of order"},
      {"negative", {"-1,0,10,10,black"}, "X1 -1 is negative"},
      {"too few fields", {"1,2,3,black"}, "4 fields instead of 5"},
      {"too many fields", {"1,2,3,4,grey,"}, "6 fields instead of 5"},
      {"not a number", {"1,0x2,3,4,grey"}, "Y1 \"0x2\" is not a whole number"},
      {"wrapped number", {"4294967296,0,10,10,black"}, "X1 4294967296 is out of range"},
      {"outside the frame", {"0,0,1920,1081,red"}, "Y2 1081 lies outside the 1920x1080", true},
  };
  Quiet quiet;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    MaskPipeline run(std::string(kSource) + " num-buffers=5" + kSink,
                     [](const Picture &) { return true; });
    set_masks(run.mask(), {kBlackMask});
    set_masks(run.mask(), c.entries);
    EXPECT_EQ(masks_of(run.mask()),
              c.frame_known ? c.entries : std::vector<std::string>{kBlackMask});
    run.play();
    run.finish();
    EXPECT_EQ(run.frames(), 0);
    const BusMessage *error = run.from_mask(GST_MESSAGE_ERROR);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->domain, GST_RESOURCE_ERROR);
    EXPECT_EQ(error->code, GST_RESOURCE_ERROR_SETTINGS);
    EXPECT_NE(error->text.find(c.expected), std::string::npos) << error->text;
  }
}

// While playing, a bad value warns, naming the entry, and the masks in force
// stay on the pixels.
TEST_F(VelkorPrivacyMaskTest, BadValueWhilePlayingKeepsTheMasks) {
  MaskPipeline run(std::string(kSource) + " ! queue" + kSink,
                   [](const Picture &f) { return all(f, kBlackArea, black); });
  set_masks(run.mask(), {kBlackMask});
  run.play();
  ASSERT_TRUE(run.wait_frames(5));
  {
    Quiet quiet;
    set_masks(run.mask(), {"0,0,1920,1080,red", "0,0,960,540,purple"});
  }
  EXPECT_EQ(masks_of(run.mask()), std::vector<std::string>{kBlackMask});
  const int before = run.frames();
  ASSERT_TRUE(run.wait_frames(before + 20));
  run.finish(true);
  EXPECT_EQ(run.bad(), 0);
  const BusMessage *warning = run.from_mask(GST_MESSAGE_WARNING);
  ASSERT_NE(warning, nullptr);
  EXPECT_EQ(warning->domain, GST_RESOURCE_ERROR);
  EXPECT_EQ(warning->code, GST_RESOURCE_ERROR_SETTINGS);
  EXPECT_NE(warning->text.find("mask 1 \"0,0,960,540,purple\": unknown colour"), std::string::npos)
      << warning->text;
  EXPECT_EQ(run.messages.back().type, GST_MESSAGE_EOS);
}

// With a driver whose corners count in capture pixels, the frame to check a
// value in is the running stream's: once stopped, a value is checked again
// at the next start, in the size that start captures.  The library learns
// the driver type once a process, so this case runs in a process of its own
// (velkorprivacymask_driver_type2_test), before any other asks.
TEST_F(VelkorPrivacyMaskTest, DriverType2AStoppedElementChecksTheNextStartsFrame) {
  camsim_set_driver_type(2);
  ASSERT_EQ(gst_velkor_lib_get_driver_type(), 2) << "another case asked the driver type first";
  MaskPipeline run(
      "velkorsrc name=src is-live=false resolution=64x48 num-buffers=3" + std::string(kSink),
      [](const Picture &f) {
        return f.width == 64 || all(f, {0, 0, 100, 80}, black);
      });
  set_masks(run.mask(), {"0,0,10,10,black"});
  run.play();
  run.finish();
  const std::vector<std::string> larger{"0,0,100,80,black"};
  set_masks(run.mask(), larger);
  EXPECT_EQ(masks_of(run.mask()), larger);
  GstElement *src = gst_bin_get_by_name(GST_BIN(run.pipeline()), "src");
  g_object_set(src, "resolution", "192x108", NULL);
  gst_object_unref(src);
  run.play();
  run.finish();
  EXPECT_EQ(run.frames(), 6);
  EXPECT_EQ(run.bad(), 0);
  EXPECT_EQ(run.from_mask(GST_MESSAGE_ERROR), nullptr);
  EXPECT_EQ(run.messages.back().type, GST_MESSAGE_EOS);
}

// A driver that gives no mask (all numbers taken, or the request refused)
// or refuses the mask palette stops the pipeline with an error: at the
// start before any frame, while playing with every frame that passed still
// covered (by the old mask or the element's full-frame cover).
TEST_F(VelkorPrivacyMaskTest, DriverWithoutMasksStopsThePipeline) {
  const std::vector<std::string> three{kBlackMask, "600,100,1000,400,black",
                                       "1200,100,1600,400,black"};
  struct Case {
    const char *name;
    std::function<void()> driver;
    bool while_playing;
    int code = GST_RESOURCE_ERROR_NO_SPACE_LEFT;
    const char *text = "gave no privacy mask";
  };
  const Case cases[] = {
      {"two numbers for three masks", [] { camsim_set_mask_limit(2); }, false},
      {"add request refused", [] { camsim_fail_request(CAMSIM_REQ_ADD_GLOBAL_MASK, EIO); }, false},
      {"two numbers, three masks while playing", [] { camsim_set_mask_limit(2); }, true},
      {"palette refused", [] { camsim_fail_request(CAMSIM_REQ_SET_PALETTE_ENTRY, EIO); }, false,
       GST_RESOURCE_ERROR_SETTINGS, "refused the privacy mask palette"},
  };
  Quiet quiet;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    camsim_reset();
    c.driver();
    MaskPipeline run(std::string(kSource) + " ! queue" + kSink,
                     [](const Picture &f) { return all(f, kBlackArea, black); });
    set_masks(run.mask(), c.while_playing ? std::vector<std::string>{kBlackMask} : three);
    run.play();
    if (c.while_playing) {
      ASSERT_TRUE(run.wait_frames(5));
      set_masks(run.mask(), three);
    }
    run.finish();
    EXPECT_EQ(run.bad(), 0);
    if (!c.while_playing) {
      EXPECT_EQ(run.frames(), 0);
    }
    const BusMessage *error = run.from_mask(GST_MESSAGE_ERROR);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->domain, GST_RESOURCE_ERROR);
    EXPECT_EQ(error->code, c.code);
    EXPECT_NE(error->text.find(c.text), std::string::npos) << error->text;
  }
}

// Masks replaced every 2 ms while frames queue behind the source: every
// frame shows the whole old set or the whole new one.  Each set tiles the
// frame (stripes across and down), so a frame with a gap between the two
// sets shows the test picture somewhere.  With as many mask numbers as one
// set needs, the change goes by way of the full-frame cover.
// VELKOR_MASK_SOAK_FRAMES sets the frames of each case (default 3000).
TEST_F(VelkorPrivacyMaskTest, ReplacedMasksLeaveNoFrameUncovered) {
  const std::vector<std::string> full_black{"0,0,1920,1080,black"}, full_red{"0,0,1920,1080,red"};
  const std::vector<std::string> down{"0,0,640,1080,black", "640,0,1280,1080,black",
                                      "1280,0,1920,1080,black"};
  const std::vector<std::string> across{"0,0,1920,360,red", "0,360,1920,720,red",
                                        "0,720,1920,1080,red"};
  struct Case {
    const char *name;
    int limit;
    const std::vector<std::string> &a, &b;
  };
  const Case cases[] = {
      {"room for both", 16, full_black, full_red},
      {"room for one mask", 1, full_black, full_red},
      {"room for three of six", 3, down, across},
  };
  const char *env = std::getenv("VELKOR_MASK_SOAK_FRAMES");
  const int frames = env != nullptr ? std::atoi(env) : 3000;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The library warns of each mask number the full driver does not give.
    std::optional<Quiet> quiet;
    if (c.limit < 16) quiet.emplace();
    camsim_set_mask_limit(c.limit);
    MaskPipeline run("velkorsrc is-live=false resolution=96x54 num-buffers=" +
                         std::to_string(frames) + " ! queue max-size-buffers=64" + kSink,
                     [](const Picture &f) {
                       return all(f, {0, 0, f.width, f.height}, black_or_red);
                     });
    set_masks(run.mask(), c.a);
    run.play();
    std::atomic<bool> stop{false};
    int changes = 0;
    std::thread changer([&] {
      for (bool b = true; !stop; b = !b, changes++) {
        set_masks(run.mask(), b ? c.b : c.a);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
    run.finish();
    stop = true;
    changer.join();
    EXPECT_EQ(run.frames(), frames);
    EXPECT_EQ(run.bad(), 0);
    EXPECT_GT(changes, 10);
    EXPECT_EQ(run.messages.back().type, GST_MESSAGE_EOS);
  }
  camsim_reset();
}

// ---- single driver faults ----

// A mask value as rectangles in the 1920x1080 frame the corners count in.
struct Spec {
  int x1, y1, x2, y2;
  bool (*colour)(const guint8 *);
  const char *text;
};
const std::vector<Spec> kSetA{{100, 100, 500, 400, black, "100,100,500,400,black"},
                              {600, 100, 1000, 400, red, "600,100,1000,400,red"}};
const std::vector<Spec> kSetB{{1000, 500, 1800, 1000, black, "1000,500,1800,1000,black"},
                              {100, 600, 500, 1000, red, "100,600,500,1000,red"}};

std::vector<std::string> texts(const std::vector<Spec> &set) {
  std::vector<std::string> out;
  for (const Spec &s : set) out.push_back(s.text);
  return out;
}

// Every mask of the set covers its area, scaled to the frame (inset by 2
// pixels against rounding).
bool covered_by(const Picture &f, const std::vector<Spec> &set) {
  for (const Spec &s : set) {
    const Rect r{s.x1 * f.width / 1920 + 2, s.y1 * f.height / 1080 + 2, s.x2 * f.width / 1920 - 2,
                 s.y2 * f.height / 1080 - 2};
    if (!all(f, r, s.colour)) return false;
  }
  return true;
}

// A frame that leaves the element shows the whole old set, the whole new
// one, or the full-frame black cover.
bool covered(const Picture &f) {
  return covered_by(f, kSetA) || covered_by(f, kSetB) || all(f, {0, 0, f.width, f.height}, black);
}

// The source follows the capsfilter's size, so that the test can change the
// capture size while playing.
std::string fault_pipeline(const std::string &source_options = "") {
  return "velkorsrc is-live=false " + source_options +
         " ! capsfilter name=cf caps=video/x-raw,format=RGB,width=192,height=108 ! "
         "queue max-size-buffers=8 ! velkorprivacymask name=m ! appsink name=out";
}

void set_size(GstElement *pipeline, int width, int height) {
  GstElement *cf = gst_bin_get_by_name(GST_BIN(pipeline), "cf");
  GstCaps *caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "RGB", "width",
                                      G_TYPE_INT, width, "height", G_TYPE_INT, height, NULL);
  g_object_set(cf, "caps", caps, NULL);
  gst_caps_unref(caps);
  gst_object_unref(cf);
}

// One row a single driver fault: set before the start, or while playing
// just before the masks change or the capture size does.  For every row no
// frame leaves the element uncovered; a refusal at the start fails the start
// with an error that names the request and the system's error text; while
// playing the element either recovers by way of the full-frame cover or
// stops with such an error.
TEST_F(VelkorPrivacyMaskTest, NoSingleDriverFaultLetsAnUncoveredFrameThrough) {
  enum When { kStart, kCapsChange, kMaskChange };
  struct Row {
    std::string name;
    When when;
    std::function<void()> fault;
    const char *error;  // in the mask element's ERROR, or nullptr: none
    int err = 0;        // whose system text the ERROR carries
  };
  std::vector<Row> rows;
  for (int n = 1; n <= 6; n++)
    rows.push_back({"palette entry " + std::to_string(n - 1), kStart,
                    [n] { camsim_fail_request_nth(CAMSIM_REQ_SET_PALETTE_ENTRY, n, EIO); },
                    "set palette entry request failed for entry", EIO});
  rows.push_back({"stream configuration at the start", kStart,
                  [] { camsim_fail_request_nth(CAMSIM_REQ_STREAM_CONFIG, 1, EPERM); },
                  "the stream configuration request failed", EPERM});
  rows.push_back({"stream configuration at a caps change", kCapsChange,
                  [] { camsim_fail_request_nth(CAMSIM_REQ_STREAM_CONFIG, 1, EINTR); }, nullptr});
  rows.push_back({"every stream configuration from a caps change on", kCapsChange,
                  [] { camsim_fail_request(CAMSIM_REQ_STREAM_CONFIG, EPERM); },
                  "the stream configuration request failed", EPERM});
  rows.push_back({"draw at a caps change", kCapsChange,
                  [] { camsim_fail_request_nth(CAMSIM_REQ_MODIFY_GLOBAL_MASK, 2, EINTR); },
                  nullptr});
  rows.push_back({"stream configuration during a change of masks", kMaskChange,
                  [] { camsim_fail_request_nth(CAMSIM_REQ_STREAM_CONFIG, 1, EPERM); }, nullptr});
  rows.push_back({"draw at the start", kStart,
                  [] { camsim_fail_request_nth(CAMSIM_REQ_MODIFY_GLOBAL_MASK, 1, EINVAL); },
                  "the modify global mask request failed", EINVAL});
  rows.push_back({"draw during a change of masks", kMaskChange,
                  [] { camsim_fail_request_nth(CAMSIM_REQ_MODIFY_GLOBAL_MASK, 1, EINVAL); },
                  nullptr});
  rows.push_back({"second draw during a change of masks", kMaskChange,
                  [] { camsim_fail_request_nth(CAMSIM_REQ_MODIFY_GLOBAL_MASK, 2, EINVAL); },
                  nullptr});
  // Steps from here: the first mask's open and add, then its draw's open.
  rows.push_back({"device open of the draw during a change of masks", kMaskChange,
                  [] { camsim_fail_step(3, EACCES); }, nullptr});
  rows.push_back({"mask number at the start", kStart,
                  [] { camsim_fail_request_nth(CAMSIM_REQ_ADD_GLOBAL_MASK, 2, ENOSPC); },
                  "the add global mask request failed", ENOSPC});
  rows.push_back({"mask number during a change of masks", kMaskChange,
                  [] { camsim_fail_request_nth(CAMSIM_REQ_ADD_GLOBAL_MASK, 1, ENOSPC); }, nullptr});
  Quiet quiet;
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    camsim_reset();
    MaskPipeline run(fault_pipeline(), covered);
    set_masks(run.mask(), texts(kSetA));
    if (row.when == kStart) row.fault();
    run.play();
    if (row.when != kStart) {
      ASSERT_TRUE(run.wait_frames(5));
      row.fault();
      if (row.when == kCapsChange)
        set_size(run.pipeline(), 96, 54);
      else
        set_masks(run.mask(), texts(kSetB));
      if (row.error == nullptr) {
        const int before = run.frames();
        EXPECT_TRUE(run.wait_frames(before + 20));
        if (row.when == kMaskChange) {
          EXPECT_EQ(masks_of(run.mask()), texts(kSetB));
        }
      }
    }
    run.finish(row.error == nullptr);
    EXPECT_EQ(run.bad(), 0) << "of " << run.frames() << " frames";
    const BusMessage *error = run.from_mask(GST_MESSAGE_ERROR);
    if (row.error == nullptr) {
      EXPECT_EQ(error, nullptr) << error->text;
      EXPECT_EQ(run.messages.back().type, GST_MESSAGE_EOS);
      continue;
    }
    if (row.when == kStart) {
      EXPECT_EQ(run.frames(), 0);
    }
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->domain, GST_RESOURCE_ERROR);
    EXPECT_NE(error->text.find(row.error), std::string::npos) << error->text;
    EXPECT_NE(error->text.find(g_strerror(row.err)), std::string::npos) << error->text;
  }
}

// A device that does not open at any step of the start, up to the first
// mask's draw: the start fails (or nothing is uncovered).  The walk goes
// over the driver's steps one by one until the step that fails is the open
// of the first draw: after the mask number came, before any draw.
TEST_F(VelkorPrivacyMaskTest, NoDeviceOpenAtTheStartLetsAnUncoveredFrameThrough) {
  Quiet quiet;
  bool found = false;
  for (int step = 1; step <= 40 && !found; step++) {
    SCOPED_TRACE("step " + std::to_string(step));
    camsim_reset();
    MaskPipeline run(fault_pipeline("num-buffers=10"), covered);
    set_masks(run.mask(), texts(kSetA));
    camsim_fail_step(step, EACCES);
    run.play();
    run.finish();
    EXPECT_EQ(run.bad(), 0) << "of " << run.frames() << " frames";
    bool failed = false;
    found = velkor::testing::failed_at_first_draw_open(&failed);
    ASSERT_TRUE(failed) << "the start took fewer steps";
    if (found) {
      EXPECT_EQ(run.frames(), 0);
      const BusMessage *error = run.from_mask(GST_MESSAGE_ERROR);
      ASSERT_NE(error, nullptr);
      EXPECT_EQ(error->code, GST_RESOURCE_ERROR_OPEN_READ_WRITE);
      EXPECT_NE(error->text.find("the open of the camera device failed"), std::string::npos)
          << error->text;
      EXPECT_NE(error->text.find(g_strerror(EACCES)), std::string::npos) << error->text;
    }
  }
  EXPECT_TRUE(found);
}

// Channel 0 (the node of all channels) and channel 1 place the same corners
// on the same part of the picture at every capture size: the corners count
// in the 1920x1080 frame of the maximum on both.
TEST_F(VelkorPrivacyMaskTest, ChannelZeroMasksLandWhereChannelOnesDo) {
  for (int channel : {0, 1}) {
    for (auto [w, h] : {std::pair{320, 180}, std::pair{640, 360}, std::pair{1280, 720}}) {
      SCOPED_TRACE("channel " + std::to_string(channel) + " at " + std::to_string(w) + "x" +
                   std::to_string(h));
      camsim_reset();
      const std::string c = " channel=" + std::to_string(channel);
      MaskPipeline run(
          "velkorsrc is-live=false num-buffers=3" + c + " resolution=" + std::to_string(w) + "x" +
              std::to_string(h) + " ! velkorprivacymask name=m" + c +
              " ! video/x-raw,format=RGB ! appsink name=out",
          [w = w, h = h](const Picture &f) {
            // The bottom-right quarter, and nothing left of or above it.
            return f.width == w && all(f, {w / 2, h / 2, w, h}, black) &&
                   !all(f, {0, 0, w / 2 - 1, h}, black) && !all(f, {w / 2, 0, w, h / 2 - 1}, black);
          });
      set_masks(run.mask(), {"960,540,1920,1080,black"});
      run.play();
      run.finish();
      EXPECT_EQ(run.frames(), 3);
      EXPECT_EQ(run.bad(), 0);
      EXPECT_EQ(run.messages.back().type, GST_MESSAGE_EOS);
    }
  }
}

}  // namespace
}  // namespace velkor::elements
