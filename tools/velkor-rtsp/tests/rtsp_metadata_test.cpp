/* SPDX-License-Identifier: LGPL-2.1-or-later */
// The metadata stream's documents: well-formed whatever the trigger data
// holds, and, fed from velkorjpegenc in this process, one a frame with the
// time and trigger data of that frame's COM segments.
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "metadata_document.h"
#include "metadata_pay.h"
#include "metadata_reader.h"
#include "metadata_stream.h"
#include "velkor_pipeline.h"

namespace {

using velkor::rtsp::read_xml;
using velkor::rtsp::utc_ms;
using velkor::rtsp::XmlDocument;
using velkor::server::FrameRecord;
using velkor::server::metadata_document;
using velkor::server::TriggerEvent;

// The sample camera of the element tests: hardware id 1A2, release 5.51,
// build 44, serial number 0A1B2C3D4E5F.
const guint8 kIdentity[11] = {0x01, 0xA2, 0x05, 0x33, 0x2C, 0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};

FrameRecord record(const char *trigger, gint64 utc_us = 1799109625455353) {
  FrameRecord r;
  r.channel = 1;
  std::memcpy(r.identity, kIdentity, sizeof r.identity);
  r.utc_us = utc_us;
  r.trigger = trigger;
  return r;
}

// Trigger data is outside input: whatever it holds, the document parses and
// gives it back, the characters that XML 1.0 cannot carry as U+FFFD.
TEST(MetadataDocument, TriggerDataReadsBackFromAWellFormedDocument) {
  struct Case {
    const char *trigger, *read_back;
  } cases[] = {
      {"door 1 open", "door 1 open"},
      {"<a href=\"x\">&amp;'</a> ]]>", "<a href=\"x\">&amp;'</a> ]]>"},
      {"line\nbreak\ttab\rreturn", "line\nbreak\ttab\rreturn"},
      {"bell\x07 nul-less\x1F", "bell\xEF\xBF\xBD nul-less\xEF\xBF\xBD"},
      {"bad \xFF byte", "bad \xEF\xBF\xBD byte"},
      {"Zone \xC3\xBC \xF0\x9F\x9A\xAA", "Zone \xC3\xBC \xF0\x9F\x9A\xAA"},
      {"", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.trigger);
    const std::string text = metadata_document(record(c.trigger), TriggerEvent::kChanged);
    ASSERT_TRUE(g_utf8_validate(text.data(), gssize(text.size()), nullptr));
    const XmlDocument doc = read_xml(text);
    ASSERT_EQ(doc.error, "");
    EXPECT_EQ(doc.attribute("vk:UserData", "Trigger"), c.read_back);
    EXPECT_EQ(doc.attribute("tt:Message", "PropertyOperation"), "Changed");
    // The Source item names the channel, the Data item holds the text.
    std::vector<std::string> items;
    for (const auto &e : doc.elements)
      if (e.name == "tt:SimpleItem")
        items.push_back(e.attributes.at("Name") + "=" + e.attributes.at("Value"));
    EXPECT_EQ(items, (std::vector<std::string>{"Channel=1", std::string("Text=") + c.read_back}));
  }
}

TEST(MetadataDocument, FrameCarriesTimeAndIdentityAndEventsOnlyWhenAsked) {
  const XmlDocument plain = read_xml(metadata_document(record(nullptr), TriggerEvent::kNone));
  ASSERT_EQ(plain.error, "");
  ASSERT_FALSE(plain.elements.empty());
  EXPECT_EQ(plain.elements[0].name, "tt:MetadataStream");
  EXPECT_EQ(plain.attribute("tt:MetadataStream", "xmlns:tt"), "http://www.onvif.org/ver10/schema");
  EXPECT_EQ(plain.attribute("tt:Frame", "UtcTime"), "2027-01-05T00:40:25.455Z");
  EXPECT_EQ(plain.attribute("vk:UserData", "Channel"), "1");
  EXPECT_EQ(plain.attribute("vk:UserData", "HardwareId"), "01A2");
  EXPECT_EQ(plain.attribute("vk:UserData", "Release"), "5.51");
  EXPECT_EQ(plain.attribute("vk:UserData", "Build"), "44");
  EXPECT_EQ(plain.attribute("vk:UserData", "SerialNumber"), "0A1B2C3D4E5F");
  EXPECT_EQ(plain.attribute("vk:UserData", "Trigger"), "(none)");
  EXPECT_EQ(plain.find("tt:Event"), nullptr);

  FrameRecord unknown = record(nullptr);
  unknown.identity[2] = unknown.identity[3] = 0xFF;
  const XmlDocument first = read_xml(metadata_document(unknown, TriggerEvent::kInitialized));
  EXPECT_EQ(first.attribute("vk:UserData", "Release"), "(none)");
  EXPECT_EQ(first.attribute("tt:Message", "PropertyOperation"), "Initialized");
  EXPECT_EQ(first.attribute("tt:Message", "UtcTime"), "2027-01-05T00:40:25.455Z");
  EXPECT_EQ(first.attribute("wsnt:Topic", "Dialect"),
            "http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet");
  // No trigger data: the Data item is left out.
  EXPECT_EQ(first.attribute("tt:Data", "x"), "(none)");
  size_t items = 0;
  for (const auto &e : first.elements) items += e.name == "tt:SimpleItem";
  EXPECT_EQ(items, 1u);
}

// Milliseconds are cut as the user data's hundredths are, so that a
// document's time falls in its frame's hundredth.
TEST(MetadataDocument, UtcTimeIsCutToMilliseconds) {
  struct Case {
    gint64 us;
    const char *text;
  } cases[] = {{0, "1970-01-01T00:00:00.000Z"},
               {1799109625455353, "2027-01-05T00:40:25.455Z"},
               {951782399999999, "2000-02-28T23:59:59.999Z"},
               {951782400000999, "2000-02-29T00:00:00.000Z"}};
  for (const Case &c : cases) {
    EXPECT_EQ(velkor::server::utc_time(c.us), c.text);
    EXPECT_EQ(utc_ms(c.text), c.us / 1000);
  }
}

}  // namespace

namespace velkor::elements {
namespace {

using MetadataFeedTest = ElementTest;

Bytes pull(GstElement *sink, GstClockTime *pts = nullptr) {
  GstSample *sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 10 * GST_SECOND);
  if (sample == nullptr) return {};
  GstBuffer *buffer = gst_sample_get_buffer(sample);
  GstMapInfo map;
  gst_buffer_map(buffer, &map, GST_MAP_READ);
  Bytes out(map.data, map.data + map.size);
  gst_buffer_unmap(buffer, &map);
  if (pts != nullptr) *pts = GST_BUFFER_PTS(buffer);
  gst_sample_unref(sample);
  return out;
}

// Frames pushed into src come out of velkorjpegenc into jpeg, and their
// documents into out.
struct JpegFeed {
  GstElement *pipeline, *src, *jpeg, *out;
  JpegFeed(int width, int height) {
    const std::string launch =
        "appsrc name=src format=time caps=video/x-raw,format=I420,width=" + std::to_string(width) +
        ",height=" + std::to_string(height) +
        ",framerate=25/1 ! velkorjpegenc name=enc ! appsink name=jpeg sync=false"
        " appsrc name=documents format=time caps=application/x-velkor-metadata"
        " ! appsink name=out sync=false";
    pipeline = gst_parse_launch(launch.c_str(), nullptr);
    src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
    jpeg = gst_bin_get_by_name(GST_BIN(pipeline), "jpeg");
    out = gst_bin_get_by_name(GST_BIN(pipeline), "out");
    GstElement *enc = gst_bin_get_by_name(GST_BIN(pipeline), "enc");
    GstElement *documents = gst_bin_get_by_name(GST_BIN(pipeline), "documents");
    velkor::server::feed_documents(enc, documents, 1);
    gst_object_unref(enc);
    gst_object_unref(documents);
  }
  ~JpegFeed() {
    gst_element_set_state(pipeline, GST_STATE_NULL);
    for (GstElement *e : {src, jpeg, out}) gst_object_unref(e);
    gst_object_unref(pipeline);
  }
  JpegFeed(const JpegFeed &) = delete;
  JpegFeed &operator=(const JpegFeed &) = delete;
  bool playing() {
    return gst_element_set_state(pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
  }
};

// Each frame that velkorjpegenc stamps gets a document at its running time
// whose time falls in the hundredth of the frame's time item and whose
// trigger data is its trigger item's; a change, set between two frames,
// shows in the next one's document, with its event.
TEST_F(MetadataFeedTest, EveryJpegFrameHasADocumentWithItsComItems) {
  JpegFeed feed(32, 32);
  ASSERT_TRUE(feed.playing());

  const char *const triggers[] = {nullptr,  nullptr, "door <1> & \"open\"", "door <1> & \"open\"",
                                  "second", nullptr};
  const char *last = nullptr;
  static GstCaps *const unix_caps = gst_caps_new_empty_simple("timestamp/x-unix");
  for (size_t i = 0; i < G_N_ELEMENTS(triggers); i++) {
    SCOPED_TRACE("frame " + std::to_string(i));
    set_trigger(triggers[i]);
    const GstClockTime pts = i * 40 * GST_MSECOND;
    GstBuffer *frame = gst_buffer_new_allocate(nullptr, 32 * 32 * 3 / 2, nullptr);
    gst_buffer_memset(frame, 0, 0x80, 32 * 32 * 3 / 2);
    GST_BUFFER_PTS(frame) = pts;
    GST_BUFFER_DURATION(frame) = 40 * GST_MSECOND;
    gst_buffer_add_reference_timestamp_meta(frame, unix_caps, unix_time(pts), GST_CLOCK_TIME_NONE);
    ASSERT_EQ(gst_app_src_push_buffer(GST_APP_SRC(feed.src), frame), GST_FLOW_OK);

    const auto comments = jpeg_comments(pull(feed.jpeg));
    GstClockTime doc_pts = GST_CLOCK_TIME_NONE;
    const Bytes text = pull(feed.out, &doc_pts);
    ASSERT_FALSE(text.empty()) << "no document";
    EXPECT_EQ(doc_pts, pts);
    const velkor::rtsp::XmlDocument doc =
        velkor::rtsp::read_xml(std::string(text.begin(), text.end()));
    ASSERT_EQ(doc.error, "");

    ASSERT_GE(comments.size(), 2u);
    const Bytes &time = comments[0];  // 0A 01, seconds (4 bytes), hundredths
    const gint64 hundredths =
        gint64(guint32(time[2]) << 24 | guint32(time[3]) << 16 | guint32(time[4]) << 8 | time[5]) *
            100 +
        time[6];
    EXPECT_EQ(velkor::rtsp::utc_ms(doc.attribute("tt:Frame", "UtcTime")) / 10, hundredths);
    EXPECT_EQ(velkor::rtsp::utc_ms(doc.attribute("tt:Frame", "UtcTime")),
              gint64(unix_time(pts) / GST_MSECOND));
    const std::string trigger =
        comments.size() == 3 ? std::string(comments[2].begin() + 2, comments[2].end()) : "(none)";
    EXPECT_EQ(trigger, triggers[i] != nullptr ? triggers[i] : "(none)");
    EXPECT_EQ(doc.attribute("vk:UserData", "Trigger"), trigger);
    const bool changed = i > 0 && (last == nullptr) != (triggers[i] == nullptr);
    const bool text_changed =
        i > 0 && last != nullptr && triggers[i] != nullptr && std::strcmp(last, triggers[i]) != 0;
    EXPECT_EQ(doc.attribute("tt:Message", "PropertyOperation"), i == 0 ? "Initialized"
                                                                : changed || text_changed
                                                                    ? "Changed"
                                                                    : "(none)");
    last = triggers[i];
  }
}

// Trigger data that change all the time, from another thread, as a client's
// command does: each frame's document still has the trigger data that the
// encoder wrote into that frame.
TEST_F(MetadataFeedTest, ADocumentHasItsFramesTriggerDataWhileTheyChange) {
  JpegFeed feed(640, 480);
  ASSERT_TRUE(feed.playing());

  std::atomic<bool> done{false};
  std::atomic<int> changes{0};
  std::thread changer([&] {
    const char *const texts[] = {"first", nullptr, "second"};
    for (int n = 0; !done; n++) {
      velkor::server::set_trigger_data(texts[n % 3], 1);
      changes++;
      g_usleep(200);
    }
  });
  static GstCaps *const unix_caps = gst_caps_new_empty_simple("timestamp/x-unix");
  const gsize size = 640 * 480 * 3 / 2;
  int differ = 0;
  for (int i = 0; i < 60; i++) {
    const GstClockTime pts = GstClockTime(i) * 40 * GST_MSECOND;
    GstBuffer *frame = gst_buffer_new_allocate(nullptr, size, nullptr);
    GstMapInfo map;
    gst_buffer_map(frame, &map, GST_MAP_WRITE);
    for (gsize b = 0; b < size; b++) map.data[b] = guint8(b * 7 + i);
    gst_buffer_unmap(frame, &map);
    GST_BUFFER_PTS(frame) = pts;
    GST_BUFFER_DURATION(frame) = 40 * GST_MSECOND;
    gst_buffer_add_reference_timestamp_meta(frame, unix_caps, unix_time(pts), GST_CLOCK_TIME_NONE);
    ASSERT_EQ(gst_app_src_push_buffer(GST_APP_SRC(feed.src), frame), GST_FLOW_OK);
    const auto comments = jpeg_comments(pull(feed.jpeg));
    const Bytes text = pull(feed.out);
    ASSERT_FALSE(text.empty()) << "no document";
    const velkor::rtsp::XmlDocument doc =
        velkor::rtsp::read_xml(std::string(text.begin(), text.end()));
    const std::string trigger =
        comments.size() == 3 ? std::string(comments[2].begin() + 2, comments[2].end()) : "(none)";
    if (doc.attribute("vk:UserData", "Trigger") != trigger) differ++;
  }
  done = true;
  changer.join();
  EXPECT_EQ(differ, 0) << "of 60 documents, with " << changes << " changes";
  EXPECT_GT(changes, 60);
  set_trigger(nullptr);
}

}  // namespace
}  // namespace velkor::elements
