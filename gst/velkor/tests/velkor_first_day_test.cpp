/* SPDX-License-Identifier: LGPL-2.1-or-later */
// What a new user meets first, each with its exact message: one ERROR for a
// start that fails, a caps error posted once, resolution names in any letter
// case, the frame rate the camera takes, a string where the masks want an
// array; and how the elements show themselves to GStreamer's tools (their
// Documentation URL, autovideosrc, the device monitor).
#include <gst/gst.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "camsim/camsim.h"
#include "velkor_pipeline.h"

namespace velkor::elements {
namespace {

class FirstDayTest : public ElementTest {};

// The ERRORs a pipeline posted, from whom, in order.
struct Posted {
  std::string element;
  std::string text;
};

struct Collector {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<Posted> errors;
  bool upstream_stopped = false;  // the element named "up" posted its ERROR
};

GstBusSyncReply collect(GstBus *, GstMessage *msg, gpointer data) {
  if (GST_MESSAGE_TYPE(msg) != GST_MESSAGE_ERROR) return GST_BUS_PASS;
  auto *c = static_cast<Collector *>(data);
  const std::string element = GST_OBJECT_NAME(GST_MESSAGE_SRC(msg));
  std::lock_guard<std::mutex> g(c->lock);
  c->errors.push_back({element, message_of(msg).text});
  c->upstream_stopped |= element == "up";
  c->changed.notify_all();
  return GST_BUS_PASS;
}

// Every ERROR the pipeline posts until it has stopped: at once when the
// state change fails, else once "up", the element whose thread streams
// into the rest, has posted its own (it is the last to know), or after 10 s.
std::vector<Posted> errors_of(const std::string &description,
                              const std::function<void(GstElement *)> &set_up = nullptr) {
  GstElement *pipeline = gst_parse_launch(description.c_str(), nullptr);
  EXPECT_NE(pipeline, nullptr) << description;
  if (pipeline == nullptr) return {};
  if (set_up) set_up(pipeline);
  Collector c;
  GstBus *bus = gst_element_get_bus(pipeline);
  gst_bus_set_sync_handler(bus, collect, &c, nullptr);
  if (gst_element_set_state(pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE) {
    std::unique_lock<std::mutex> g(c.lock);
    c.changed.wait_for(g, std::chrono::seconds(10), [&c] { return c.upstream_stopped; });
  }
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
  gst_object_unref(bus);
  gst_object_unref(pipeline);
  forget_logged();
  return c.errors;
}

// A Python str given where an array is wanted: PyGObject makes each of its
// characters an entry.
void masks_from_a_string(GstElement *pipeline) {
  GstElement *masks = gst_bin_get_by_name(GST_BIN(pipeline), "m");
  GValue array = G_VALUE_INIT;
  gst_value_array_init(&array, 0);
  for (const char *c = "160,600,560,880,black"; *c != '\0'; c++) {
    GValue item = G_VALUE_INIT;
    g_value_init(&item, G_TYPE_STRING);
    g_value_take_string(&item, g_strndup(c, 1));
    gst_value_array_append_and_take_value(&array, &item);
  }
  g_object_set_property(G_OBJECT(masks), "masks", &array);
  g_value_unset(&array);
  gst_object_unref(masks);
}

TEST_F(FirstDayTest, EachMistakeIsOneErrorThatSaysWhatToDo) {
  const std::string h264 = scratch("stream.h264");
  run_pipeline(
      "videotestsrc num-buffers=2 ! video/x-raw,format=I420,width=64,height=48,framerate=25/1 ! "
      "x264enc ! video/x-h264,stream-format=byte-stream ! filesink location=" +
      h264);
  const std::string internal = "Internal data stream error.";
  struct Case {
    const char *missing_node;  // taken away for the case
    std::string description;
    std::function<void(GstElement *)> set_up;
    std::vector<Posted> errors;
  };
  const std::vector<Case> cases = {
      // A start that fails: the element's ERROR alone, nothing generic behind it.
      {"/dev/cam0",
       "velkorsrc name=up ! fakesink",
       nullptr,
       {{"up", "Cannot identify device '/dev/cam0' of channel 1: No such file or directory."}}},
      {nullptr,
       "velkorsrc name=up channel=2 ! fakesink",
       nullptr,
       {{"up", "The camera has no channel 2: its channels are 0 (all channels) to 1."}}},
      {nullptr,
       "velkorsrc name=up resolution=foo ! fakesink",
       nullptr,
       {{"up",
         "Unknown resolution 'foo': give WIDTHxHEIGHT or a resolution name of the camera "
         "(1080p, 720p, 540p, 360p, 180p, VGA, QVGA, CIF, QCIF)."}}},
      {nullptr,
       "velkorsrc name=up framerate=1000/1 ! fakesink",
       nullptr,
       {{"up", "The camera cannot capture 1000/1 frames a second: it captures at most 60/1."}}},
      {nullptr,
       "velkorsrc name=up resolution=1080p framerate=61/1 ! fakesink",
       nullptr,
       {{"up", "The camera cannot capture 61/1 frames a second: it captures at most 60/1."}}},
      {nullptr,
       "videotestsrc name=up ! video/x-raw,format=I420,width=64,height=48 ! velkorjpegenc "
       "channel=2 ! fakesink",
       nullptr,
       {{"velkorjpegenc0",
         "The camera has no channel 2: its channels are 0 (all channels) to 1."}}},
      {nullptr,
       "videotestsrc name=up ! video/x-raw,width=64,height=48 ! velkoroverlay channel=2 ! "
       "fakesink",
       nullptr,
       {{"velkoroverlay0",
         "The camera has no channel 2: its channels are 0 (all channels) to 1."}}},
      // Caps refused once, not again for every buffer behind them.
      {nullptr,
       "filesrc location=" + h264 + " ! typefind name=up ! velkorstamp ! fakesink",
       nullptr,
       {{"velkorstamp0",
         "The H.264 stream gives no alignment: velkorstamp takes whole access units "
         "(alignment=au), as h264parse delivers them."},
        {"up", internal}}},
      {nullptr,
       "videotestsrc name=up ! video/x-raw,width=1920,height=1080 ! velkorprivacymask name=m ! "
       "fakesink",
       masks_from_a_string,
       {{"m",
         "Invalid privacy masks: mask 0 \"1\": 1 fields instead of 5 (X1,Y1,X2,Y2,COLOUR); the "
         "value is a string taken as an array of its characters: give an array of strings, one "
         "a mask (in Python a list or Gst.ValueArray, not a str)."}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.description);
    camsim_reset();
    if (c.missing_node != nullptr) camsim_set_node_present(c.missing_node, 0);
    const std::vector<Posted> errors = errors_of(c.description, c.set_up);
    ASSERT_EQ(errors.size(), c.errors.size()) << (errors.empty() ? "" : errors[0].text);
    for (size_t i = 0; i < errors.size(); i++) {
      EXPECT_EQ(errors[i].element, c.errors[i].element) << i;
      EXPECT_EQ(errors[i].text, c.errors[i].text) << i;
    }
    EXPECT_EQ(camsim_open_descriptors(), 0);
  }
  camsim_reset();
}

// The camera's resolution names in any letter case, as the table spells them
// or not.
TEST_F(FirstDayTest, ResolutionNamesIgnoreCase) {
  struct Case {
    const char *name;
    int width, height;
  };
  const Case cases[] = {
      {"vga", 640, 480},   {"VGA", 640, 480},  {"720P", 1280, 720},
      {"720p", 1280, 720}, {"qCif", 176, 144},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto out = run_pipeline(std::string("velkorsrc is-live=false num-buffers=1 resolution=") +
                            c.name + " ! appsink name=out");
    ASSERT_EQ(out["out"].size(), 1u);
    EXPECT_EQ(out["out"][0].width, c.width);
    EXPECT_EQ(out["out"][0].height, c.height);
  }
}

// Each element's Documentation URL is its page of the installed docs.
TEST_F(FirstDayTest, DocumentationUrlsNameTheirPage) {
  const std::pair<const char *, const char *> pages[] = {
      {"velkorsrc", "elements-source-overlay.md"},
      {"velkoroverlay", "elements-source-overlay.md"},
      {"velkorprivacymask", "elements-masks.md"},
      {"velkorjpegenc", "elements.md"},
      {"velkorstamp", "elements.md"},
  };
  for (const auto &[element, page] : pages) {
    SCOPED_TRACE(element);
    GstElementFactory *factory = gst_element_factory_find(element);
    ASSERT_NE(factory, nullptr);
    const std::string uri =
        gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_DOC_URI) ?: "";
    gst_object_unref(factory);
    EXPECT_EQ(uri, std::string("file://") + VELKOR_DOC_DIR + "/docs/" + page);
    EXPECT_TRUE(g_file_test((std::string(VELKOR_SOURCE_DIR) + "/docs/" + page).c_str(),
                            G_FILE_TEST_IS_REGULAR));
  }
}

// The first velkorsrc inside bin, or nullptr.
GstElement *velkorsrc_in(GstBin *bin) {
  GstElement *found = nullptr;
  GstIterator *it = gst_bin_iterate_recurse(bin);
  GValue item = G_VALUE_INIT;
  while (found == nullptr && gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    GstElement *e = GST_ELEMENT(g_value_get_object(&item));
    GstElementFactory *f = gst_element_get_factory(e);
    if (f != nullptr && g_strcmp0(GST_OBJECT_NAME(f), "velkorsrc") == 0)
      found = GST_ELEMENT(gst_object_ref(e));
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(it);
  return found;
}

// autovideosrc takes velkorsrc where the camera is, and passes over it where
// the node is missing (it tries its candidates in READY).
TEST_F(FirstDayTest, AutovideosrcTakesTheCameraOrPassesOverIt) {
  if (g_file_test("/dev/video0", G_FILE_TEST_EXISTS))
    GTEST_SKIP() << "a V4L2 device is here, which autovideosrc takes first";
  GstElementFactory *autodetect = gst_element_factory_find("autovideosrc");
  if (autodetect == nullptr) GTEST_SKIP() << "no autovideosrc (gstreamer1.0-plugins-good)";
  gst_object_unref(autodetect);
  for (const bool present : {true, false}) {
    SCOPED_TRACE(present ? "camera" : "no camera");
    camsim_reset();
    if (!present) camsim_set_node_present("/dev/cam0", 0);
    GstElement *pipeline =
        gst_parse_launch("autovideosrc name=auto ! fakesink num-buffers=1", nullptr);
    ASSERT_NE(pipeline, nullptr);
    GstBus *bus = gst_element_get_bus(pipeline);
    EXPECT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    GstMessage *msg = gst_bus_timed_pop_filtered(
        bus, 10 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_EOS));
    ASSERT_NE(msg, nullptr);
    EXPECT_EQ(GST_MESSAGE_TYPE(msg), GST_MESSAGE_EOS);
    gst_message_unref(msg);
    GstElement *src = velkorsrc_in(GST_BIN(pipeline));
    EXPECT_EQ(src != nullptr, present);
    if (src != nullptr) gst_object_unref(src);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(bus);
    gst_object_unref(pipeline);
    forget_logged();
  }
  camsim_reset();
}

// The device monitor lists the camera's channel with its sizes, and its
// element is a velkorsrc of that channel; without the node, nothing.
TEST_F(FirstDayTest, DeviceMonitorListsTheChannel) {
  for (const bool present : {true, false}) {
    SCOPED_TRACE(present ? "camera" : "no camera");
    camsim_reset();
    if (!present) camsim_set_node_present("/dev/cam0", 0);
    GstDeviceMonitor *monitor = gst_device_monitor_new();
    gst_device_monitor_add_filter(monitor, "Video/Source", nullptr);
    ASSERT_TRUE(gst_device_monitor_start(monitor));
    std::vector<GstDevice *> ours;
    GList *devices = gst_device_monitor_get_devices(monitor);
    for (GList *l = devices; l != nullptr; l = l->next) {
      GstStructure *props = gst_device_get_properties(GST_DEVICE(l->data));
      if (props != nullptr &&
          g_strcmp0(gst_structure_get_string(props, "device.api"), "velkor") == 0)
        ours.push_back(GST_DEVICE(l->data));
      if (props != nullptr) gst_structure_free(props);
    }
    ASSERT_EQ(ours.size(), present ? 1u : 0u);
    if (present) {
      GstDevice *device = ours[0];
      gchar *name = gst_device_get_display_name(device);
      EXPECT_STREQ(name, "Velkor camera channel 1");
      g_free(name);
      GstStructure *props = gst_device_get_properties(device);
      EXPECT_STREQ(gst_structure_get_string(props, "device.path"), "/dev/cam0");
      gst_structure_free(props);
      GstCaps *caps = gst_device_get_caps(device);
      ASSERT_NE(caps, nullptr);
      EXPECT_EQ(gst_caps_get_size(caps), 9u);  // the simulated camera's nine names
      for (const char *size : {"1920x1080", "640x480", "176x144"}) {
        int w = 0, h = 0;
        std::sscanf(size, "%dx%d", &w, &h);
        GstCaps *one = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", "width",
                                           G_TYPE_INT, w, "height", G_TYPE_INT, h, "framerate",
                                           GST_TYPE_FRACTION, 60, 1, nullptr);
        EXPECT_TRUE(gst_caps_is_subset(one, caps)) << size;
        gst_caps_unref(one);
      }
      gst_caps_unref(caps);
      GstElement *src = gst_device_create_element(device, "dev");
      ASSERT_NE(src, nullptr);
      EXPECT_STREQ(GST_OBJECT_NAME(gst_element_get_factory(src)), "velkorsrc");
      gint channel = -1;
      g_object_get(src, "channel", &channel, nullptr);
      EXPECT_EQ(channel, 1);
      gst_object_unref(gst_object_ref_sink(src));
    }
    g_list_free_full(devices, gst_object_unref);
    gst_device_monitor_stop(monitor);
    gst_object_unref(monitor);
    forget_logged();
  }
  camsim_reset();
}

}  // namespace
}  // namespace velkor::elements
