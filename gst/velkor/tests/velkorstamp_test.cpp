/* SPDX-License-Identifier: LGPL-2.1-or-later */
// velkorstamp behind x264enc, avenc_mpeg4 and jpegenc: the streams play to
// EOS and their user data reads back, through GStreamer's parsers and
// libjpeg, as the store held it.
#define GST_USE_UNSTABLE_API
#include <gst/check/gstharness.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>

#include "camsim/camsim.h"
#include "velkor_pipeline.h"
#include "velkor_user_data.h"

namespace velkor::elements {
namespace {

using StampTest = ElementTest;

constexpr int kFrames = 8;
constexpr GstClockTime kFrameDuration = 40 * GST_MSECOND;  // 25 frames/s
const char *const kTrigger = "door 1 open";

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes bytes(std::initializer_list<int> values) {
  Bytes out;
  for (int v : values) out.push_back(static_cast<uint8_t>(v));
  return out;
}

Bytes text(const char *s) {
  return Bytes(s, s + strlen(s));
}

// The time blocks of the frames' capture times, for frames that come back
// in another order.
std::set<Bytes> expected_times() {
  std::set<Bytes> times;
  for (int i = 0; i < kFrames; i++) times.insert(store_items(i * kFrameDuration).time);
  return times;
}

// The bars with a moving ball, or the camera's own moving picture.
std::string source(const char *encoder, bool camera = false) {
  return std::string(camera ? "velkorsrc is-live=false resolution=160x120"
                            : "videotestsrc pattern=ball") +
         " num-buffers=" + std::to_string(kFrames) +
         " ! video/x-raw,format=I420,width=160,height=120,framerate=25/1 ! " + encoder;
}

// The decoded stream: every frame through decodebin and through ffmpeg.
void expect_plays(const std::string &file) {
  auto decoded = run_pipeline("filesrc location=" + file + " ! decodebin ! appsink name=raw");
  EXPECT_EQ(decoded["raw"].size(), static_cast<size_t>(kFrames));
  EXPECT_TRUE(ffmpeg_decodes(file));
}

// velkorsrc -> x264enc -> velkorstamp -> h264parse -> mp4mux, in both stream formats the
// stamper takes; the MP4 plays and every frame's SEI holds the store's items.
TEST_F(StampTest, H264UserDataReadsBackFromTheMp4) {
  struct Case {
    const char *stream_format;
    bool full;
    const char *trigger;  // nullptr: none
    bool twice = false;   // through two stampers: the second replaces the first's set
  };
  const Case cases[] = {
      {"byte-stream", true, kTrigger},      {"avc", true, nullptr},   {"avc", false, kTrigger},
      {"byte-stream", false, nullptr},      {"avc3", true, kTrigger}, {"avc", true, kTrigger, true},
      {"byte-stream", true, nullptr, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.stream_format) + (c.full ? " full" : " trigger only") +
                 (c.trigger ? " with trigger data" : "") + (c.twice ? " twice" : ""));
    std::string file = scratch("stream.mp4");
    set_trigger(nullptr);
    std::string trigger = c.trigger ? std::string(" trigger-data=\"") + c.trigger + "\"" : "";
    // h264parse gives the stamper the stream format of the case, avc3 too.
    run_pipeline(
        source("x264enc name=enc key-int-max=4 ! h264parse ! video/x-h264,stream-format=", true) +
            c.stream_format + (c.twice ? " ! velkorstamp" : "") +
            " ! velkorstamp name=stamp full=" + (c.full ? "true" : "false") + trigger +
            " ! h264parse ! mp4mux ! filesink location=" + file,
        {"enc"});
    expect_plays(file);

    auto demuxed =
        run_pipeline("filesrc location=" + file + " ! qtdemux ! video/x-h264 ! appsink name=au");
    ASSERT_EQ(demuxed["au"].size(), static_cast<size_t>(kFrames));
    StoreItems store = store_items(0);
    std::set<Bytes> times = expected_times(), seen;
    velkor::testing::H264Reader reader;  // the avc stream's NAL units have 4-byte lengths
    for (const Frame &au : demuxed["au"]) {
      bool parsed = false;
      auto units = reader.user_data(au.data, 4, &parsed);
      EXPECT_TRUE(parsed);
      if (!c.full && c.trigger == nullptr) {
        EXPECT_TRUE(units.empty());
        continue;
      }
      ASSERT_EQ(units.size(), 1u);
      const Bytes &payload = units[0];
      Bytes trigger_item;
      if (c.trigger != nullptr)
        trigger_item = concat({bytes({0, int(strlen(c.trigger)) + 2, 0x0A, 3}), text(c.trigger)});
      if (!c.full) {
        EXPECT_EQ(payload, trigger_item);
        continue;
      }
      // Identity, then time, then trigger data: 2-byte length, 0A, kind.
      ASSERT_GE(payload.size(), 30u);
      EXPECT_EQ(Bytes(payload.begin(), payload.begin() + 15),
                concat({bytes({0, 13, 0x0A, 0}), store.identity}));
      EXPECT_EQ(Bytes(payload.begin() + 15, payload.begin() + 19), bytes({0, 13, 0x0A, 1}));
      Bytes time(payload.begin() + 19, payload.begin() + 30);
      EXPECT_TRUE(times.count(time)) << "a time of no frame";
      EXPECT_TRUE(seen.insert(time).second) << "a time twice";
      EXPECT_EQ(Bytes(payload.begin() + 30, payload.end()), trigger_item);
    }
  }
}

// avenc_mpeg4 -> velkorstamp -> mp4mux (mpeg4videoparse loses avenc_mpeg4's
// PTS even without the stamper, and mp4mux refuses them): every frame with
// configuration or group of VOP headers (the key frames) carries the items.
TEST_F(StampTest, Mpeg4UserDataReadsBackFromTheMp4) {
  for (bool full : {true, false}) {
    SCOPED_TRACE(full ? "full, through two stampers" : "trigger only, through two stampers");
    std::string file = scratch("stream.mp4");
    // The second stamper replaces the first one's set (full) or takes it out.
    run_pipeline(source("avenc_mpeg4 name=enc gop-size=3 ! velkorstamp ! velkorstamp name=stamp "
                        "trigger-data=\"") +
                     kTrigger + "\" full=" + (full ? "true" : "false") +
                     " ! mp4mux ! filesink location=" + file,
                 {"enc"});
    expect_plays(file);

    auto demuxed = run_pipeline("filesrc location=" + file + " ! qtdemux ! appsink name=vop");
    ASSERT_EQ(demuxed["vop"].size(), static_cast<size_t>(kFrames));
    std::set<Bytes> times;
    for (int i = 0; i < kFrames; i++) {
      GstVelkorUserData copy;
      GstVelkorTimeVal tv = time_val(i * kFrameDuration);
      gst_velkor_lib_user_data_get(&copy, &tv, 1);
      guint8 form[12];
      ASSERT_EQ(mpeg_create_header_timestamp(form, &copy), 12);
      times.insert(Bytes(form, form + 12));
      gst_velkor_lib_user_data_free(&copy);
    }
    StoreItems store = store_items(0);
    int key_frames = 0;
    for (const Frame &f : demuxed["vop"]) {
      bool before_vop = false;
      auto packets = velkor::testing::mpeg4_user_data(f.data, &before_vop);
      if (f.delta || !full) {
        EXPECT_TRUE(packets.empty()) << "a frame without headers, or trigger only";
        continue;
      }
      key_frames++;
      EXPECT_TRUE(before_vop);
      ASSERT_EQ(packets.size(), 3u);
      EXPECT_EQ(packets[0], concat({bytes({0x0A, 0}), store.identity}));
      ASSERT_EQ(packets[1].size(), 14u);
      EXPECT_EQ(Bytes(packets[1].begin(), packets[1].begin() + 2), bytes({0x0A, 1}));
      EXPECT_TRUE(times.count(Bytes(packets[1].begin() + 2, packets[1].end())));
      EXPECT_EQ(packets[2], concat({bytes({0x0A, 3}), text(kTrigger)}));
    }
    if (full) {
      EXPECT_EQ(key_frames, (kFrames + 2) / 3);
    }
  }
}

// jpegenc -> velkorstamp: the COM segments stand behind the JFIF segment and
// the frames still decode.
TEST_F(StampTest, JpegCommentsFollowTheJfifSegment) {
  auto out = run_pipeline(
      source("jpegenc name=enc ! velkorstamp name=stamp full=false trigger-data=\"") + kTrigger +
          "\" ! tee name=t ! queue ! appsink name=jpeg "
          "t. ! queue ! jpegdec ! appsink name=raw",
      {"enc"});
  ASSERT_EQ(out["jpeg"].size(), static_cast<size_t>(kFrames));
  EXPECT_EQ(out["raw"].size(), static_cast<size_t>(kFrames));
  for (const Frame &f : out["jpeg"]) {
    size_t first = 0;
    auto comments = jpeg_comments(f.data, &first);
    StoreItems store = store_items(f.pts);
    EXPECT_EQ(first, 20u);
    ASSERT_EQ(comments.size(), 3u);
    EXPECT_EQ(comments[0], concat({bytes({0x0A, 1}), store.time}));
    EXPECT_EQ(comments[1], concat({bytes({0x0A, 0}), store.identity}));
    EXPECT_EQ(comments[2], concat({bytes({0x0A, 3}), text(kTrigger)}));
    Frame decoded = libjpeg_decode(f.data);
    EXPECT_EQ(decoded.width, 160);
  }
  ffmpeg_decode(out["jpeg"][0].data, scratch("frame.jpg"));
}

// Bad inputs stop the pipeline before its first buffer with an error that
// names the cause, and leave nothing in the driver.  Caps that GStreamer's
// negotiation refuses get its own not-negotiated error, from upstream.
TEST_F(StampTest, BadInputsNameTheirCause) {
  // An H.264 byte stream in a file: typefind gives it no alignment.
  const std::string h264 = scratch("stream.h264");
  run_pipeline(
      "videotestsrc num-buffers=2 ! video/x-raw,format=I420,width=64,height=48,framerate=25/1 ! "
      "x264enc ! video/x-h264,stream-format=byte-stream ! filesink location=" +
      h264);
  const GQuark core = GST_CORE_ERROR, resource = GST_RESOURCE_ERROR, stream = GST_STREAM_ERROR;
  const std::string file = "filesrc location=" + h264;
  expect_errors_before_a_frame({
      {"velkorsrc is-live=false num-buffers=1 resolution=64x48 ! jpegenc ! velkorstamp channel=2",
       resource, GST_RESOURCE_ERROR_NOT_FOUND,
       "The camera has no channel 2: its channels are 0 (all channels) to 1."},
      {file + " ! typefind ! velkorstamp", core, GST_CORE_ERROR_NEGOTIATION,
       "The H.264 stream gives no alignment: velkorstamp takes whole access units "
       "(alignment=au), as h264parse delivers them."},
      // capssetter labels the stream after the pipeline is linked.
      {file + " ! typefind ! capssetter caps=video/x-h264,alignment=nal ! velkorstamp", stream,
       GST_STREAM_ERROR_FAILED, "Internal data stream error."},
      {file + " ! video/x-h264,stream-format=avc,alignment=au ! velkorstamp", stream,
       GST_STREAM_ERROR_FORMAT,
       "The avc H.264 stream has no codec_data that gives the length of its NAL units' size "
       "fields."},
      {file + " ! video/x-h264,stream-format=avc3,alignment=au,codec_data=(buffer)0142 ! "
              "velkorstamp",
       stream, GST_STREAM_ERROR_FORMAT, "The avc3 H.264 stream has no codec_data"},
      {file + " ! video/x-h264,stream-format=avc,alignment=au,codec_data=(buffer)0142001efee10000"
              " ! velkorstamp",
       stream, GST_STREAM_ERROR_FORMAT,
       "The avc H.264 stream's codec_data gives NAL unit size fields of 3 bytes, which ISO/IEC "
       "14496-15 does not allow (1, 2 or 4)."},
  });
}

// ---- Hand-built frames through a GstHarness ----

constexpr GstClockTime kPts = 3 * GST_SECOND;

// The item set the stamper writes for a frame at kPts (full, channel 1), in
// the container's form; H.264 with a four-byte NAL length when avc.
Bytes items(int container, bool avc = false, GstClockTime pts = kPts) {
  guint8 out[512];
  GstVelkorTimeVal tv = time_val(pts);
  guint length = gst_velkor_lib_insert_user_data(out, 1, &tv, container, 1);
  Bytes set(out, out + length);
  if (avc)
    for (int i = 0; i < 4; i++) set[i] = static_cast<uint8_t>((length - 4) >> (24 - 8 * i));
  return set;
}

// A stale set: the items of another moment.
Bytes old_items(int container, bool avc = false) {
  return items(container, avc, kPts + 7 * GST_SECOND);
}

struct Stamped {
  Bytes data;
  int warnings = 0;
};

// Pushes each frame (in memory of 4096 bytes, the rest filled with 0x55, as
// a pool's buffers are) with a "timestamp/x-unix" time, and returns what
// comes out and the count of WARNING messages posted.
std::vector<Stamped> stamp(const char *caps, const std::vector<Bytes> &frames) {
  GstHarness *h = gst_harness_new("velkorstamp");
  GstBus *bus = gst_bus_new();
  gst_element_set_bus(h->element, bus);
  gst_harness_set_src_caps_str(h, caps);
  std::vector<Stamped> out;
  static GstStaticCaps unix_caps = GST_STATIC_CAPS("timestamp/x-unix");
  GstCaps *ucaps = gst_static_caps_get(&unix_caps);
  for (const Bytes &f : frames) {
    GstBuffer *in = gst_buffer_new_allocate(nullptr, 4096, nullptr);
    gst_buffer_memset(in, 0, 0x55, 4096);
    gst_buffer_fill(in, 0, f.data(), f.size());
    gst_buffer_set_size(in, f.size());
    GST_BUFFER_PTS(in) = kPts;
    gst_buffer_add_reference_timestamp_meta(in, ucaps, unix_time(kPts), GST_CLOCK_TIME_NONE);
    Stamped s;
    GstBuffer *result = gst_harness_push_and_pull(h, in);
    EXPECT_NE(result, nullptr);
    if (result != nullptr) {
      GstMapInfo map;
      gst_buffer_map(result, &map, GST_MAP_READ);
      s.data.assign(map.data, map.data + map.size);
      gst_buffer_unmap(result, &map);
      gst_buffer_unref(result);
    }
    while (GstMessage *m = gst_bus_pop_filtered(bus, GST_MESSAGE_WARNING)) {
      s.warnings++;
      gst_message_unref(m);
    }
    out.push_back(std::move(s));
  }
  gst_caps_unref(ucaps);
  gst_element_set_bus(h->element, nullptr);
  gst_object_unref(bus);
  gst_harness_teardown(h);
  return out;
}

const char *const kJpegCaps = "image/jpeg";
const char *const kAvcCaps =
    "video/x-h264,stream-format=avc,alignment=au,codec_data=(buffer)0142001effe10000";
const char *const kAvc3Caps =
    "video/x-h264,stream-format=avc3,alignment=au,codec_data=(buffer)0142001effe10000";
const char *const kByteStreamCaps = "video/x-h264,stream-format=byte-stream,alignment=au";
const char *const kMpeg4Caps = "video/mpeg,mpegversion=4,systemstream=false";

const Bytes kSoi = bytes({0xFF, 0xD8});
const Bytes kApp0 =
    concat({bytes({0xFF, 0xE0, 0, 16}), text("JFIF"), bytes({0, 1, 2, 0, 0, 1, 0, 1, 0, 0})});
const Bytes kJpegRest = bytes({0xFF, 0xDB, 0, 4, 0, 0, 0xFF, 0xD9});
// A comment of the user's own: not an item of the library, though it starts 0A.
const Bytes kForeignCom = concat({bytes({0xFF, 0xFE, 0, 8, 0x0A, 0}), text("abcd")});
const Bytes kSlice = bytes({0x65, 0x88, 0x84, 0x00, 0x21});  // IDR slice
const Bytes kSps = bytes({0x67, 0x42, 0x00, 0x1E, 0x95});
// An SEI with a UUID of another maker.
const Bytes kForeignSei = concat({bytes({0x06, 0x05, 0x12}), Bytes(16, 0x42), bytes({1, 2, 0x80})});
const Bytes kVos = bytes({0, 0, 1, 0xB0, 0x03});
const Bytes kVop = bytes({0, 0, 1, 0xB6, 0x10, 0x20});
const Bytes kForeignUserData = concat({bytes({0, 0, 1, 0xB2, 0x0A, 0}), text("xy")});

Bytes avc(const Bytes &nal) {
  size_t n = nal.size();
  return concat({bytes({0, 0, int(n >> 8), int(n & 0xFF)}), nal});
}

Bytes annexb(const Bytes &nal) {
  return concat({bytes({0, 0, 0, 1}), nal});
}

// Every frame gets one item set, the library's alone: an earlier set in
// its place goes, data of anyone else stays where it was.
TEST_F(StampTest, AnEarlierItemSetIsReplacedOthersUserDataKept) {
  using C = int;
  const C jpeg = GST_VELKOR_CONTAINER_JPEG, h264 = GST_VELKOR_CONTAINER_H264,
          mpeg4 = GST_VELKOR_CONTAINER_MPEG4;
  struct Case {
    const char *name, *caps;
    Bytes in, out;
  } cases[] = {
      {"jpeg", kJpegCaps, concat({kSoi, kApp0, kJpegRest}),
       concat({kSoi, kApp0, items(jpeg), kJpegRest})},
      {"jpeg again", kJpegCaps, concat({kSoi, kApp0, old_items(jpeg), kJpegRest}),
       concat({kSoi, kApp0, items(jpeg), kJpegRest})},
      {"jpeg, own comment", kJpegCaps, concat({kSoi, kApp0, kForeignCom, kJpegRest}),
       concat({kSoi, kApp0, items(jpeg), kForeignCom, kJpegRest})},
      {"avc", kAvcCaps, concat({avc(kSps), avc(kSlice)}),
       concat({avc(kSps), items(h264, true), avc(kSlice)})},
      {"avc again", kAvcCaps, concat({avc(kSps), old_items(h264, true), avc(kSlice)}),
       concat({avc(kSps), items(h264, true), avc(kSlice)})},
      {"avc, other SEI", kAvcCaps, concat({avc(kForeignSei), avc(kSlice)}),
       concat({avc(kForeignSei), items(h264, true), avc(kSlice)})},
      {"byte-stream again", kByteStreamCaps,
       concat({annexb(kSps), old_items(h264), annexb(kSlice)}),
       concat({annexb(kSps), items(h264), annexb(kSlice)})},
      {"mpeg4 again", kMpeg4Caps, concat({kVos, old_items(mpeg4), kVop}),
       concat({kVos, items(mpeg4), kVop})},
      {"mpeg4, other user data", kMpeg4Caps, concat({kVos, kForeignUserData, kVop}),
       concat({kVos, kForeignUserData, items(mpeg4), kVop})},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto out = stamp(c.caps, {c.in});
    EXPECT_EQ(out[0].data, c.out);
    EXPECT_EQ(out[0].warnings, 0);
  }
}

// A length that runs past the frame (the frame in larger memory): the frame
// leaves as it came, with one WARNING for a run of such frames.
TEST_F(StampTest, MalformedFramesPassUnstampedWithOneWarning) {
  Bytes long_app0 = concat({kSoi, bytes({0xFF, 0xE0, 0x04, 0x00}), text("JFIF"), Bytes(10, 0)});
  struct Case {
    const char *name, *caps;
    Bytes frame;
  } cases[] = {
      {"jpeg, APP0 past the end", kJpegCaps, long_app0},
      {"jpeg, APP0 length cut", kJpegCaps, concat({kSoi, bytes({0xFF, 0xE0, 0x00})})},
      {"jpeg, comment past the end", kJpegCaps,
       concat({kSoi, kApp0, bytes({0xFF, 0xFE, 0x01, 0x00, 0x0A, 0x03})})},
      {"jpeg, no SOI", kJpegCaps, concat({kApp0, kJpegRest})},
      {"avc, unit past the end", kAvcCaps, concat({avc(kSps), bytes({0, 0, 2, 0}), kSlice})},
      {"avc, length cut", kAvcCaps, concat({avc(kSps), bytes({0, 0})})},
      {"avc3, unit past the end", kAvc3Caps, concat({avc(kSps), bytes({0, 0, 2, 0}), kSlice})},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto out = stamp(c.caps, {c.frame, c.frame, c.frame});
    for (const Stamped &s : out) EXPECT_EQ(s.data, c.frame);
    EXPECT_EQ(out[0].warnings + out[1].warnings + out[2].warnings, 1);
    take_logged_warnings();
  }
}

// velkorjpegenc writes the item set already: behind it the stamper leaves one set, the current one.
TEST_F(StampTest, BehindVelkorJpegencOneItemSet) {
  auto out = run_pipeline(source("velkorjpegenc name=enc trigger-data=\"") + kTrigger +
                              "\" ! velkorstamp name=stamp ! appsink name=jpeg",
                          {"enc", "stamp"});
  ASSERT_EQ(out["jpeg"].size(), static_cast<size_t>(kFrames));
  for (const Frame &f : out["jpeg"]) {
    auto comments = jpeg_comments(f.data);
    StoreItems store = store_items(f.pts);
    ASSERT_EQ(comments.size(), 3u);
    EXPECT_EQ(comments[0], concat({bytes({0x0A, 1}), store.time}));
    EXPECT_EQ(comments[1], concat({bytes({0x0A, 0}), store.identity}));
    EXPECT_EQ(comments[2], concat({bytes({0x0A, 3}), text(kTrigger)}));
  }
}

}  // namespace
}  // namespace velkor::elements
