// velkorstamp behind x264enc, avenc_mpeg4 and jpegenc: the streams play to
// EOS and their user data reads back, through GStreamer's parsers and
// libjpeg, as the store held it.
#define GST_USE_UNSTABLE_API
#include <gst/codecparsers/gsth264parser.h>
#include <gst/codecparsers/gstmpeg4parser.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>

#include "velkor_pipeline.h"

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

// The user data units (UUID of sixteen AA bytes) of an avc access unit, as
// GStreamer's H.264 parser reads them.
std::vector<Bytes> h264_user_data(GstH264NalParser *parser, const Bytes &au) {
  std::vector<Bytes> found;
  GstH264NalUnit nalu;
  guint offset = 0;
  while (gst_h264_parser_identify_nalu_avc(parser, au.data(), offset, au.size(), 4, &nalu) ==
         GST_H264_PARSER_OK) {
    offset = nalu.offset + nalu.size;
    if (nalu.type == GST_H264_NAL_SPS) {
      GstH264SPS sps;
      gst_h264_parser_parse_sps(parser, &nalu, &sps);
      gst_h264_sps_clear(&sps);
    }
    if (nalu.type != GST_H264_NAL_SEI) continue;
    GArray *messages = nullptr;
    EXPECT_EQ(gst_h264_parser_parse_sei(parser, &nalu, &messages), GST_H264_PARSER_OK);
    for (guint i = 0; messages != nullptr && i < messages->len; i++) {
      const GstH264SEIMessage &m = g_array_index(messages, GstH264SEIMessage, i);
      if (m.payloadType != GST_H264_SEI_USER_DATA_UNREGISTERED) continue;
      const GstH264UserDataUnregistered &u = m.payload.user_data_unregistered;
      if (std::all_of(u.uuid, u.uuid + 16, [](guint8 b) { return b == 0xAA; }))
        found.emplace_back(u.data, u.data + u.size);
    }
    if (messages != nullptr) g_array_free(messages, TRUE);
  }
  return found;
}

// velkorsrc -> x264enc -> velkorstamp -> h264parse -> mp4mux, in both stream formats the
// stamper takes; the MP4 plays and every frame's SEI holds the store's items.
TEST_F(StampTest, H264UserDataReadsBackFromTheMp4) {
  struct Case {
    const char *stream_format;
    bool full;
    const char *trigger;  // nullptr: none
  };
  const Case cases[] = {
      {"byte-stream", true, kTrigger}, {"avc", true, nullptr},   {"avc", false, kTrigger},
      {"byte-stream", false, nullptr}, {"avc3", true, kTrigger},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.stream_format) + (c.full ? " full" : " trigger only") +
                 (c.trigger ? " with trigger data" : ""));
    std::string file = scratch("stream.mp4");
    set_trigger(nullptr);
    std::string trigger = c.trigger ? std::string(" trigger-data=\"") + c.trigger + "\"" : "";
    // h264parse gives the stamper the stream format of the case, avc3 too.
    run_pipeline(
        source("x264enc name=enc key-int-max=4 ! h264parse ! video/x-h264,stream-format=", true) +
            c.stream_format + " ! velkorstamp name=stamp full=" + (c.full ? "true" : "false") +
            trigger + " ! h264parse ! mp4mux ! filesink location=" + file,
        {"enc"});
    expect_plays(file);

    auto demuxed =
        run_pipeline("filesrc location=" + file + " ! qtdemux ! video/x-h264 ! appsink name=au");
    ASSERT_EQ(demuxed["au"].size(), static_cast<size_t>(kFrames));
    StoreItems store = store_items(0);
    std::set<Bytes> times = expected_times(), seen;
    GstH264NalParser *parser = gst_h264_nal_parser_new();
    for (const Frame &au : demuxed["au"]) {
      auto units = h264_user_data(parser, au.data);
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
    gst_h264_nal_parser_free(parser);
  }
}

// The user data packets of an MPEG-4 frame (those of the stamper start 0A)
// as GStreamer's MPEG-4 parser finds them.
std::vector<Bytes> mpeg4_user_data(const Bytes &frame, bool *before_vop) {
  std::vector<Bytes> found;
  GstMpeg4Packet packet;
  guint offset = 0;
  *before_vop = true;
  bool vop_seen = false;
  while (gst_mpeg4_parse(&packet, FALSE, nullptr, frame.data(), offset, frame.size()) !=
         GST_MPEG4_PARSER_NO_PACKET) {
    if (packet.type == GST_MPEG4_VIDEO_OBJ_PLANE) vop_seen = true;
    if (packet.type == GST_MPEG4_USER_DATA && packet.offset + 1 < frame.size() &&
        frame[packet.offset + 1] == 0x0A) {
      gsize end = std::min<gsize>(frame.size(), packet.offset + packet.size);
      found.emplace_back(frame.begin() + packet.offset + 1, frame.begin() + end);
      if (vop_seen) *before_vop = false;
    }
    offset = packet.offset + 1;
  }
  return found;
}

// avenc_mpeg4 -> velkorstamp -> mp4mux (mpeg4videoparse loses avenc_mpeg4's
// PTS even without the stamper, and mp4mux refuses them): every frame with
// configuration or group of VOP headers (the key frames) carries the items.
TEST_F(StampTest, Mpeg4UserDataReadsBackFromTheMp4) {
  for (bool full : {true, false}) {
    SCOPED_TRACE(full ? "full" : "trigger only");
    std::string file = scratch("stream.mp4");
    run_pipeline(
        source("avenc_mpeg4 name=enc gop-size=3 ! velkorstamp name=stamp trigger-data=\"") +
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
      auto packets = mpeg4_user_data(f.data, &before_vop);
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

}  // namespace
}  // namespace velkor::elements
