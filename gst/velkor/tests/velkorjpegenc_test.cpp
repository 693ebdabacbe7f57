// velkorjpegenc in pipelines: its frames decode with jpegdec, libjpeg and
// FFmpeg, match the source picture, and carry the channel's user data.
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include <jpeglib.h>

#include "velkor_pipeline.h"

namespace velkor::elements {
namespace {

using JpegEncTest = ElementTest;

// The sample camera of the fixture: hardware id 1A2, release 5.51, build
// 300, serial number 0A1B2C3D4E5F.
const Bytes kIdentity = {0x01, 0xA2, 0x05, 0x33, 0x2C, 0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};

Bytes item(uint8_t kind, const Bytes &payload) {
  Bytes b(2 + payload.size());
  b[0] = 0x0A;
  b[1] = kind;
  std::copy(payload.begin(), payload.end(), b.begin() + 2);
  return b;
}

Bytes text(const char *s) {
  return Bytes(s, s + strlen(s));
}

// Hundredths of a second since 1970 in a time block.
int64_t hundredths(const Bytes &block) {
  uint32_t sec = block[0] << 24 | block[1] << 16 | block[2] << 8 | block[3];
  return int64_t{sec} * 100 + block[4];
}

struct PictureCase {
  const char *source;
  const char *format;
  int width, height, compression;
  double min_psnr;  // dB, over Y, U and V
};

// The sources are the SMPTE bars, moving, a picture with sharp edges in both
// directions, and the camera's own; sizes off the 16-pixel MCU grid check the
// edges.
TEST_F(JpegEncTest, FramesDecodeEverywhereAndMatchTheSource) {
  // At 320x240 the bars reach 45 to 47 dB at compression 10 (jpegdec's fast
  // inverse DCT the least) and 34 dB at 50, small pictures of them, mostly
  // edges, less; the camera's smoother picture 49 and 39 dB at least.
  const char *bars = "videotestsrc pattern=smpte horizontal-speed=7";
  // The camera source's moving test picture, from the simulated driver.
  const char *camera = "velkorsrc is-live=false resolution=320x240";
  const PictureCase cases[] = {
      {bars, "I420", 320, 240, 10, 44.0},   {bars, "I420", 320, 240, 50, 33.0},
      {bars, "NV12", 176, 144, 50, 32.0},   {bars, "YV12", 96, 64, 10, 41.0},
      {bars, "I420", 321, 243, 10, 44.0},   {bars, "NV21", 33, 17, 50, 25.0},
      {camera, "I420", 320, 240, 10, 48.0}, {camera, "NV12", 320, 240, 50, 37.0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.source) + " " + c.format + " " + std::to_string(c.width) + "x" +
                 std::to_string(c.height) + " compression " + std::to_string(c.compression));
    auto out =
        run_pipeline(std::string(c.source) + " num-buffers=3 ! video/x-raw,format=" + c.format +
                     ",width=" + std::to_string(c.width) + ",height=" + std::to_string(c.height) +
                     ",framerate=25/1 ! tee name=t ! queue ! velkorjpegenc compression=" +
                     std::to_string(c.compression) +
                     " ! tee name=e ! queue ! appsink name=jpeg "
                     "e. ! queue ! jpegdec ! video/x-raw,format=I420 ! appsink name=jpegdec "
                     "t. ! queue ! appsink name=raw");
    ASSERT_EQ(out["raw"].size(), 3u);
    ASSERT_EQ(out["jpeg"].size(), 3u);
    ASSERT_EQ(out["jpegdec"].size(), 3u);
    for (size_t i = 0; i < 3; i++) {
      const Frame &source = out["raw"][i];
      Frame libjpeg = libjpeg_decode(out["jpeg"][i].data);
      EXPECT_EQ(libjpeg.width, c.width);
      EXPECT_EQ(libjpeg.height, c.height);
      EXPECT_GE(psnr(source, libjpeg), c.min_psnr) << "libjpeg, frame " << i;
      EXPECT_GE(psnr(source, out["jpegdec"][i]), c.min_psnr) << "jpegdec, frame " << i;
      if (i == 0) {
        Frame ffmpeg = ffmpeg_decode(out["jpeg"][i].data, scratch("frame.jpg"));
        EXPECT_GE(psnr(source, ffmpeg), c.min_psnr) << "ffmpeg";
      }
    }
  }
}

// libjpeg's own quality scaling at quality 100 - compression, on the same
// picture, gives the same quantisation tables and the same entropy-coded
// bytes: the scan was coded with exactly the tables of the header.
TEST_F(JpegEncTest, ScanIsLibjpegsAtTheHeadersTables) {
  for (int compression : {10, 50, 97}) {
    SCOPED_TRACE("compression " + std::to_string(compression));
    auto out = run_pipeline(
        "videotestsrc num-buffers=1 pattern=smpte ! video/x-raw,format=I420,width=64,height=48,"
        "framerate=25/1 ! tee name=t ! queue ! velkorjpegenc compression=" +
        std::to_string(compression) + " ! appsink name=jpeg t. ! queue ! appsink name=raw");
    ASSERT_EQ(out["jpeg"].size(), 1u);
    const Bytes &planes = out["raw"][0].data;

    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char *coded = nullptr;
    unsigned long coded_size = 0;
    jpeg_mem_dest(&cinfo, &coded, &coded_size);
    cinfo.image_width = 64;
    cinfo.image_height = 48;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_YCbCr;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 100 - compression, TRUE);
    cinfo.raw_data_in = TRUE;
    jpeg_start_compress(&cinfo, TRUE);
    JSAMPROW rows[3][16];
    JSAMPARRAY arrays[3] = {rows[0], rows[1], rows[2]};
    const uint8_t *plane[3] = {&planes[0], &planes[64 * 48], &planes[64 * 48 + 32 * 24]};
    for (int line = 0; line < 48; line += 16) {
      for (int i = 0; i < 16; i++) rows[0][i] = const_cast<uint8_t *>(plane[0] + (line + i) * 64);
      for (int i = 0; i < 8; i++) {
        rows[1][i] = const_cast<uint8_t *>(plane[1] + (line / 2 + i) * 32);
        rows[2][i] = const_cast<uint8_t *>(plane[2] + (line / 2 + i) * 32);
      }
      jpeg_write_raw_data(&cinfo, arrays, 16);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    Bytes reference(coded, coded + coded_size);
    free(coded);

    // The DQT segments, then everything behind the scan header.
    auto segment_body = [](const Bytes &jpeg, uint8_t marker, int nth) {
      size_t pos = 2;
      while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xFF) {
        size_t length = jpeg[pos + 2] << 8 | jpeg[pos + 3];
        if (jpeg[pos + 1] == marker && nth-- == 0)
          return marker == 0xDA ? Bytes(jpeg.begin() + pos + 2 + length, jpeg.end())
                                : Bytes(jpeg.begin() + pos, jpeg.begin() + pos + 2 + length);
        pos += 2 + length;
      }
      return Bytes();
    };
    const Bytes &ours = out["jpeg"][0].data;
    for (int t = 0; t < 2; t++)
      EXPECT_EQ(segment_body(ours, 0xDB, t), segment_body(reference, 0xDB, t)) << "DQT " << t;
    Bytes scan = segment_body(ours, 0xDA, 0);
    EXPECT_FALSE(scan.empty());
    EXPECT_TRUE(scan == segment_body(reference, 0xDA, 0)) << "entropy-coded data differs";
  }
}

// The items follow the JFIF segment at offset 20, in the order time,
// identity, trigger data; the time is the frame's capture time.
TEST_F(JpegEncTest, FramesCarryTheUserDataItems) {
  auto out = run_pipeline(
      "videotestsrc num-buffers=3 ! video/x-raw,width=64,height=48,framerate=25/1 ! "
      "velkorjpegenc name=enc trigger-data=\"door 1 open\" ! appsink name=jpeg",
      {"enc"});
  ASSERT_EQ(out["jpeg"].size(), 3u);
  for (const Frame &f : out["jpeg"]) {
    size_t first = 0;
    auto comments = jpeg_comments(f.data, &first);
    EXPECT_EQ(first, 20u);
    StoreItems store = store_items(f.pts);
    EXPECT_EQ(store.identity, kIdentity);
    ASSERT_EQ(comments.size(), 3u);
    EXPECT_EQ(comments[0], item(1, store.time));
    EXPECT_EQ(comments[1], item(0, kIdentity));
    EXPECT_EQ(comments[2], item(3, text("door 1 open")));
  }

  // Without a capture time on the buffers the frames are timed by their PTS
  // from the real time of the first.
  gint64 before = g_get_real_time() / 10000;
  out = run_pipeline(
      "videotestsrc num-buffers=3 ! video/x-raw,width=64,height=48,framerate=25/1 ! "
      "velkorjpegenc ! appsink name=jpeg");
  ASSERT_EQ(out["jpeg"].size(), 3u);
  auto time_of = [](const Frame &f) {
    auto comments = jpeg_comments(f.data);
    return comments.empty() ? -1 : hundredths(Bytes(comments[0].begin() + 2, comments[0].end()));
  };
  int64_t t0 = time_of(out["jpeg"][0]);
  EXPECT_GE(t0, before);
  EXPECT_LE(t0, g_get_real_time() / 10000);
  for (size_t i = 1; i < 3; i++)
    EXPECT_EQ(time_of(out["jpeg"][i]) - t0, static_cast<int64_t>(i * 4)) << "frame " << i;
}

// Trigger data set between two frames, through the property or straight in
// the store, is in the very next frame.
TEST_F(JpegEncTest, TriggerDataChangeShowsInTheNextFrame) {
  GstElement *pipeline = gst_parse_launch(
      "appsrc name=src format=time caps=video/x-raw,format=I420,width=32,height=32,"
      "framerate=25/1 ! velkorjpegenc name=enc ! appsink name=jpeg sync=false",
      nullptr);
  ASSERT_NE(pipeline, nullptr);
  GstElement *src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
  GstElement *enc = gst_bin_get_by_name(GST_BIN(pipeline), "enc");
  GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline), "jpeg");
  ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);

  struct Step {
    const char *trigger;  // nullptr: none
    bool through_property;
  };
  const Step steps[] = {{"first", true}, {"second", false}, {nullptr, true},
                        {"", false},     {"third", true},   {nullptr, false}};
  GstClockTime pts = 0;
  for (const Step &step : steps) {
    SCOPED_TRACE(step.trigger ? step.trigger : "(none)");
    if (step.through_property) {
      g_object_set(enc, "trigger-data", step.trigger, NULL);
    } else {
      set_trigger(step.trigger);
    }
    gchar *seen = nullptr;
    g_object_get(enc, "trigger-data", &seen, NULL);
    EXPECT_STREQ(seen, step.trigger);
    g_free(seen);

    GstBuffer *frame = gst_buffer_new_allocate(nullptr, 32 * 32 * 3 / 2, nullptr);
    gst_buffer_memset(frame, 0, 0x80, 32 * 32 * 3 / 2);
    GST_BUFFER_PTS(frame) = pts;
    GST_BUFFER_DURATION(frame) = 40 * GST_MSECOND;
    pts += 40 * GST_MSECOND;
    ASSERT_EQ(gst_app_src_push_buffer(GST_APP_SRC(src), frame), GST_FLOW_OK);
    GstSample *sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 10 * GST_SECOND);
    ASSERT_NE(sample, nullptr);
    GstMapInfo map;
    gst_buffer_map(gst_sample_get_buffer(sample), &map, GST_MAP_READ);
    auto comments = jpeg_comments(Bytes(map.data, map.data + map.size));
    gst_buffer_unmap(gst_sample_get_buffer(sample), &map);
    gst_sample_unref(sample);
    if (step.trigger != nullptr) {
      ASSERT_EQ(comments.size(), 3u);
      EXPECT_EQ(comments[2], item(3, text(step.trigger)));
    } else {
      EXPECT_EQ(comments.size(), 2u);
    }
  }
  gst_app_src_end_of_stream(GST_APP_SRC(src));
  GstBus *bus = gst_element_get_bus(pipeline);
  GstMessage *msg = gst_bus_timed_pop_filtered(
      bus, 10 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  ASSERT_NE(msg, nullptr);
  EXPECT_EQ(GST_MESSAGE_TYPE(msg), GST_MESSAGE_EOS);
  gst_message_unref(msg);
  gst_object_unref(bus);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(src);
  gst_object_unref(enc);
  gst_object_unref(sink);
  gst_object_unref(pipeline);
}

// The caps' pixel shape becomes the JFIF density.
TEST_F(JpegEncTest, PixelAspectRatioBecomesTheDensity) {
  struct Case {
    const char *par;
    unsigned x, y;
  };
  const Case cases[] = {{"1/1", 1, 1}, {"12/11", 12, 11}, {"10/11", 10, 11}, {"16/11", 1, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.par);
    auto out = run_pipeline(std::string("videotestsrc num-buffers=1 ! video/x-raw,width=64,"
                                        "height=48,framerate=25/1,pixel-aspect-ratio=") +
                            c.par + " ! velkorjpegenc ! appsink name=jpeg");
    ASSERT_EQ(out["jpeg"].size(), 1u);
    const Bytes &f = out["jpeg"][0].data;
    // Xdensity and Ydensity of the JFIF segment (JFIF 1.02).
    EXPECT_EQ(f[14] << 8 | f[15], static_cast<int>(c.x));
    EXPECT_EQ(f[16] << 8 | f[17], static_cast<int>(c.y));
  }
}

}  // namespace
}  // namespace velkor::elements
