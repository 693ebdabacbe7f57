/* SPDX-License-Identifier: LGPL-2.1-or-later */
// velkorjpegenc in pipelines: its frames decode with jpegdec, libjpeg and
// FFmpeg, match the source picture, and carry the channel's user data.
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include <jpeglib.h>

#include "camsim/camsim.h"
#include "common/sample_overlay.h"
#include "main_job.h"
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

// Packed I420 planes of studio range (BT.601) in the full range that JFIF
// samples have.
Frame full_range(const Frame &studio) {
  Frame f = studio;
  const size_t luma = size_t(f.width) * f.height;
  for (size_t i = 0; i < f.data.size(); i++) {
    double v = f.data[i];
    f.data[i] =
        i < luma ? uint8_t(std::lround((std::clamp(v, 16.0, 235.0) - 16) * 255 / 219))
                 : uint8_t(std::clamp<long>(
                       std::lround((std::clamp(v, 16.0, 240.0) - 128) * 255 / 224) + 128, 0, 255));
  }
  return f;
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
      const Frame source = full_range(out["raw"][i]);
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
// Studio-range input is coded in full range, full-range input as it is.
TEST_F(JpegEncTest, ScanIsLibjpegsAtTheHeadersTables) {
  for (int compression : {10, 50, 97})
    for (bool full : {false, true}) {
      SCOPED_TRACE("compression " + std::to_string(compression) + (full ? " full range" : ""));
      auto out = run_pipeline(
          std::string("videotestsrc num-buffers=1 pattern=smpte ! video/x-raw,format=I420,width=64,"
                      "height=48,framerate=25/1,colorimetry=") +
          (full ? "1:4:0:0" : "bt601") + " ! tee name=t ! queue ! velkorjpegenc compression=" +
          std::to_string(compression) + " ! appsink name=jpeg t. ! queue ! appsink name=raw");
      ASSERT_EQ(out["jpeg"].size(), 1u);
      const Bytes planes = full ? out["raw"][0].data : full_range(out["raw"][0]).data;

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

// The main job's picture (tools/velkor-pipeline): the words of its pipeline
// up to the tee, for one frame of w x h, as gst_parse_launch() reads them.
std::string main_job_scene(const std::string &overlay, int w, int h) {
  velkor::main_job::Options o;
  o.frames = 1;
  o.size = std::to_string(w) + "x" + std::to_string(h);
  std::string description;
  for (const std::string &word : velkor::main_job::pipeline_args(o, overlay, false)) {
    if (word == "tee") break;
    description += description.empty() ? "" : " ";
    for (char ch : word) description += ch == ' ' ? std::string("\\ ") : std::string(1, ch);
  }
  return description.substr(0, description.rfind(" !"));
}

// A picture through x264enc into MP4 and through velkorjpegenc, each decoded
// (the MP4's studio-range samples taken to full range, as a player shows
// them): the JPEG's black and white are 0 and 255 as the MP4's are, and on
// every flat 8x8 block (flat in the MP4 within 2 levels, with a margin of 4
// pixels) the JPEG's samples from libjpeg, FFmpeg and jpegdec match the MP4's
// within 2 levels in all three planes.  The pictures are the SMPTE bars and
// the main job's: the camera's picture with the job's text band, image and
// masks, at 640x360, where its text fits the band (at 480 pixels it does
// not, and the overlay warns).  Its flat black is the black mask; it has no
// flat white (the grey bar's bright end is a gradient, the image's frame and
// the text are thin), so only its black and the match are checked.
TEST_F(JpegEncTest, FullRangeLikeTheMp4) {
  const std::string overlay = scratch("overlay.ovl");
  ASSERT_TRUE(velkor::tools::write_sample_overlay(overlay));
  struct Scene {
    const char *name;
    std::string source;  // one I420 frame of w x h
    int w, h;
    int min_flat;  // flat blocks at least
    bool white;    // has flat white
  };
  const Scene scenes[] = {
      {"bars",
       "videotestsrc num-buffers=1 pattern=smpte ! video/x-raw,format=I420,width=320,height=240,"
       "framerate=25/1,colorimetry=bt601",
       320, 240, 300, true},
      {"main job", main_job_scene(overlay, 640, 360) + " ! videoconvert ! video/x-raw,format=I420",
       640, 360, 1000, false},
  };
  for (const Scene &scene : scenes) {
    SCOPED_TRACE(scene.name);
    const int w = scene.w, h = scene.h;
    const std::string mp4 = scratch("scene.mp4");
    auto out = run_pipeline(
        scene.source +
        " ! tee name=t ! queue ! velkorjpegenc compression=5"
        " ! tee name=e ! queue ! appsink name=jpeg"
        " e. ! queue ! jpegdec ! video/x-raw,format=I420 ! appsink name=jpegdec"
        " t. ! queue ! x264enc pass=quant quantizer=4 ! h264parse ! mp4mux ! filesink location=" +
        mp4);
    auto decoded = run_pipeline("filesrc location=" + mp4 +
                                " ! decodebin ! video/x-raw,format=I420 ! appsink name=raw");
    ASSERT_EQ(out["jpeg"].size(), 1u);
    ASSERT_EQ(decoded["raw"].size(), 1u);
    const Frame reference = full_range(decoded["raw"][0]);
    const Frame decoders[] = {libjpeg_decode(out["jpeg"][0].data),
                              ffmpeg_decode(out["jpeg"][0].data, scratch("scene.jpg")),
                              out["jpegdec"][0]};
    const char *const names[] = {"libjpeg", "FFmpeg", "jpegdec"};
    // Plane c of a packed I420 frame of w x h at x, y in that plane.
    auto at = [&](const Frame &f, int c, int x, int y) {
      const size_t offset[3] = {0, size_t(w) * h, size_t(w) * h * 5 / 4};
      return double(f.data[offset[c] + size_t(y) * (c == 0 ? w : w / 2) + x]);
    };
    ASSERT_EQ(reference.data.size(), size_t(w) * h * 3 / 2);
    for (const Frame &f : decoders) ASSERT_EQ(f.data.size(), size_t(w) * h * 3 / 2);
    double black = 255, white = 0;
    int flat = 0;
    for (int c = 0; c < 3; c++) {
      const int pw = c == 0 ? w : w / 2, ph = c == 0 ? h : h / 2;
      for (int by = 8; by + 16 <= ph; by += 8)
        for (int bx = 8; bx + 16 <= pw; bx += 8) {
          double lo = 255, hi = 0, want = 0;
          for (int y = by - 4; y < by + 12; y++)
            for (int x = bx - 4; x < bx + 12; x++) {
              lo = std::min(lo, at(reference, c, x, y));
              hi = std::max(hi, at(reference, c, x, y));
            }
          if (hi - lo > 2) continue;
          for (int y = by; y < by + 8; y++)
            for (int x = bx; x < bx + 8; x++) want += at(reference, c, x, y) / 64;
          flat++;
          if (c == 0) black = std::min(black, want), white = std::max(white, want);
          for (int d = 0; d < 3; d++) {
            double got = 0;
            for (int y = by; y < by + 8; y++)
              for (int x = bx; x < bx + 8; x++) got += at(decoders[d], c, x, y) / 64;
            EXPECT_NEAR(got, want, 2)
                << names[d] << ", plane " << c << ", block at " << bx << "," << by;
          }
        }
    }
    EXPECT_GT(flat, scene.min_flat);
    EXPECT_LE(black, 2);
    if (scene.white) {
      EXPECT_GE(white, 253);
    }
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

// Bad inputs stop the pipeline before its first buffer with an error that
// names the cause, and leave nothing in the driver.  Caps that GStreamer's
// negotiation refuses get its own not-negotiated error, from upstream.
TEST_F(JpegEncTest, BadInputsNameTheirCause) {
  // A grey JPEG file: jpegdec decodes it to GRAY8, which is not 4:2:0.
  const std::string grey = scratch("grey.jpg");
  run_pipeline(
      "videotestsrc num-buffers=1 ! video/x-raw,format=GRAY8,width=64,height=48,framerate=25/1 ! "
      "jpegenc ! filesink location=" +
      grey);
  const GQuark resource = GST_RESOURCE_ERROR, stream = GST_STREAM_ERROR;
  expect_errors_before_a_frame({
      {"velkorsrc is-live=false num-buffers=1 resolution=64x48 ! velkorjpegenc channel=2", resource,
       GST_RESOURCE_ERROR_NOT_FOUND,
       "The camera has no channel 2: its channels are 0 (all channels) to 1."},
      {"filesrc location=" + grey + " ! jpegdec ! velkorjpegenc", stream, GST_STREAM_ERROR_FAILED,
       "Internal data stream error."},
  });
}

// The encoder codes in software and opens no device: without the channel's
// JPEG node its frames still come, with the channel's user data.
TEST_F(JpegEncTest, CodesWithoutTheJpegNode) {
  camsim_reset();
  camsim_set_node_present("/dev/jpeg0", 0);
  auto out = run_pipeline(
      "velkorsrc is-live=false num-buffers=1 resolution=64x48 ! velkorjpegenc ! appsink name=jpeg");
  EXPECT_EQ(camsim_open_count("/dev/jpeg0"), 0);
  camsim_reset();
  ASSERT_EQ(out["jpeg"].size(), 1u);
  EXPECT_EQ(libjpeg_decode(out["jpeg"][0].data).width, 64);
  auto comments = jpeg_comments(out["jpeg"][0].data);
  ASSERT_EQ(comments.size(), 2u);
  EXPECT_EQ(comments[1], item(0, kIdentity));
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
