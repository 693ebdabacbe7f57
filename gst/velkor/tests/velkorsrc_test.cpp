/* SPDX-License-Identifier: LGPL-2.1-or-later */
// velkorsrc: its caps as the library gives them, its frames against the
// simulated driver's own picture in every format it offers, and its time
// stamps and pacing.
#include <gst/app/gstappsink.h>
#include <png.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "camsim/camsim.h"
#include "velkor_pipeline.h"

namespace velkor::elements {
namespace {

class VelkorSrcTest : public ElementTest {};

// The driver's picture of /dev/cam0 (frame 0, at the node's stream size), as
// R, G and B planes like the frames of run_pipeline.
Frame driver_picture(const std::string &png_path) {
  Frame f;
  EXPECT_EQ(camsim_write_picture("/dev/cam0", png_path.c_str()), 0);
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, png_path.c_str())) {
    ADD_FAILURE() << "cannot read " << png_path;
    return f;
  }
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
  EXPECT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr));
  f.width = static_cast<int>(image.width);
  f.height = static_cast<int>(image.height);
  for (int c = 0; c < 3; c++)
    for (size_t i = 0; i < rgb.size() / 3; i++) f.data.push_back(rgb[i * 3 + c]);
  return f;
}

// The first plane only (the luma of a grey frame shown as RGB).
Frame first_plane(const Frame &f) {
  Frame g = f;
  g.data.resize(size_t(f.width) * f.height);
  return g;
}

// ITU-R BT.601 full-range luma of the picture, as a grey frame carries it.
Frame luma_of(const Frame &rgb) {
  Frame y = first_plane(rgb);
  const size_t n = size_t(rgb.width) * rgb.height;
  for (size_t i = 0; i < n; i++)
    y.data[i] = static_cast<uint8_t>(
        std::lround(0.299 * rgb.data[i] + 0.587 * rgb.data[n + i] + 0.114 * rgb.data[2 * n + i]));
  return y;
}

// The picture in ITU-R BT.601 studio-range Y'CbCr, chroma averaged over
// blocks of sx x sy pixels (cut at the right and bottom edges), as Y, Cb and
// Cr planes like the frames of run_pipeline.
Frame ycbcr_of(const Frame &rgb, int sx, int sy) {
  const int w = rgb.width, h = rgb.height, cw = (w + sx - 1) / sx, ch = (h + sy - 1) / sy;
  const size_t n = size_t(w) * h;
  Frame f;
  f.width = w;
  f.height = h;
  auto channel = [&](int c, int x, int y) { return double(rgb.data[c * n + size_t(y) * w + x]); };
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      f.data.push_back(static_cast<uint8_t>(
          std::lround(16 + 219.0 / 255 *
                               (0.299 * channel(0, x, y) + 0.587 * channel(1, x, y) +
                                0.114 * channel(2, x, y)))));
  std::vector<uint8_t> cb, cr;
  for (int j = 0; j < ch; j++)
    for (int i = 0; i < cw; i++) {
      double sum[3] = {0, 0, 0};
      int count = 0;
      for (int y = j * sy; y < std::min(h, (j + 1) * sy); y++)
        for (int x = i * sx; x < std::min(w, (i + 1) * sx); x++, count++)
          for (int c = 0; c < 3; c++) sum[c] += channel(c, x, y);
      const double r = sum[0] / count, g = sum[1] / count, b = sum[2] / count;
      cb.push_back(static_cast<uint8_t>(
          std::lround(128 + 224.0 / 255 * (-0.168736 * r - 0.331264 * g + 0.5 * b))));
      cr.push_back(static_cast<uint8_t>(
          std::lround(128 + 224.0 / 255 * (0.5 * r - 0.418688 * g - 0.081312 * b))));
    }
  f.data.insert(f.data.end(), cb.begin(), cb.end());
  f.data.insert(f.data.end(), cr.begin(), cr.end());
  return f;
}

// Every format of the source, at an even and an odd size, against the
// driver's picture: YUV frames carry it in ITU-R BT.601 studio range with
// their chroma subsampling, RGB frames exactly, grey ones as full-range luma.
TEST_F(VelkorSrcTest, FramesShowTheDriversPictureInEveryFormat) {
  struct Case {
    const char *format;
    int width, height;
    int sx, sy;  // chroma subsampling of YUV formats
  };
  const Case cases[] = {
      {"UYVY", 320, 240, 2, 1},  {"YUY2", 321, 241, 2, 1}, {"I420", 321, 241, 2, 2},
      {"NV12", 320, 240, 2, 2},  {"NV12", 321, 241, 2, 2}, {"RGB", 321, 241, 0, 0},
      {"GRAY8", 320, 240, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.format) + " " + std::to_string(c.width));
    const std::string format = c.format;
    const std::string source =
        "velkorsrc is-live=false num-buffers=1 resolution=" + std::to_string(c.width) + "x" +
        std::to_string(c.height) + " ! video/x-raw,format=" + format;
    // Grey frames are shown as RGB to read them; RGB passes through.
    const bool yuv = c.sx != 0;
    auto out = run_pipeline(source + (yuv ? "" : " ! videoconvert ! video/x-raw,format=RGB") +
                            " ! appsink name=out");
    ASSERT_EQ(out["out"].size(), 1u);
    const Frame &frame = out["out"][0];
    ASSERT_EQ(frame.width, c.width);
    ASSERT_EQ(frame.height, c.height);
    const Frame picture = driver_picture(scratch("picture.png"));
    ASSERT_EQ(picture.width, c.width);
    if (yuv)
      EXPECT_GE(psnr(ycbcr_of(picture, c.sx, c.sy), frame), 45);
    else if (format == "RGB")
      EXPECT_EQ(psnr(picture, frame), 99);
    else
      EXPECT_GE(psnr(luma_of(picture), first_plane(frame)), 45);
  }
}

// The picture moves: frame 1 is frame 0 scrolled left by 4 pixels.
TEST_F(VelkorSrcTest, PictureScrollsFourPixelsAFrame) {
  auto out = run_pipeline(
      "velkorsrc is-live=false num-buffers=2 resolution=160x120 ! video/x-raw,format=RGB ! "
      "appsink name=out");
  ASSERT_EQ(out["out"].size(), 2u);
  const Frame &f0 = out["out"][0], &f1 = out["out"][1];
  const int w = f0.width, h = f0.height;
  int differ = 0;
  for (int c = 0; c < 3; c++)
    for (int y = 0; y < h; y++)
      for (int x = 0; x + 4 < w; x++) {
        const size_t plane = size_t(c) * w * h + size_t(y) * w;
        EXPECT_EQ(f1.data[plane + x], f0.data[plane + x + 4]) << c << " " << x << "," << y;
        differ += f1.data[plane + x] != f0.data[plane + x];
      }
  EXPECT_GT(differ, 0);
}

// What a pipeline negotiates with the source, and its first buffer.
struct Negotiated {
  std::string caps;
  GstStructure *s = nullptr;  // of caps_owner
  GstCaps *caps_owner = nullptr;
  ~Negotiated() {
    if (caps_owner) gst_caps_unref(caps_owner);
  }
};

void negotiate(const std::string &description, Negotiated *n) {
  GstElement *pipeline = gst_parse_launch(description.c_str(), nullptr);
  ASSERT_NE(pipeline, nullptr);
  GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline), "out");
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstSample *sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 30 * GST_SECOND);
  ASSERT_NE(sample, nullptr) << description;
  n->caps_owner = gst_caps_ref(gst_sample_get_caps(sample));
  n->s = gst_caps_get_structure(n->caps_owner, 0);
  gchar *text = gst_caps_to_string(n->caps_owner);
  n->caps = text;
  g_free(text);
  gst_sample_unref(sample);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(sink);
  gst_object_unref(pipeline);
}

// Unconstrained, the source takes the library's format and the stream's
// configured size; the resolution property (a size or a name of the camera's
// resolution table) and downstream caps choose others.
TEST_F(VelkorSrcTest, CapsComeFromTheLibraryAndTheStreamSettings) {
  struct Case {
    const char *source, *filter;
    const char *format;
    int width, height, fps_n, fps_d;
  };
  const Case cases[] = {
      {"", "", "UYVY", 352, 288, 25, 1},
      {"resolution=176x144 framerate=15/1", "", "UYVY", 176, 144, 15, 1},
      {"", " ! video/x-raw,format=I420,framerate=10/1", "I420", 352, 288, 10, 1},
      {"framerate=30000/1001", " ! video/x-raw,format=GRAY8", "GRAY8", 352, 288, 30000, 1001},
      {"", " ! video/x-raw,width=1280,height=720,framerate=10/1", "UYVY", 1280, 720, 10, 1},
      {"", " ! video/x-raw,width=[1600,1700],height=[100,200]", "UYVY", 1600, 200, 25, 1},
      {"resolution=720p", "", "UYVY", 1280, 720, 25, 1},
      {"resolution=QCIF", " ! video/x-raw,format=RGB", "RGB", 176, 144, 25, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.source) + c.filter);
    camsim_set_stream_config("/dev/cam0", 0, 352, 288);
    Negotiated n;
    negotiate(std::string("velkorsrc is-live=false num-buffers=1 ") + c.source + c.filter +
                  " ! appsink name=out",
              &n);
    ASSERT_NE(n.s, nullptr);
    gint width = 0, height = 0, fps_n = 0, fps_d = 0;
    EXPECT_TRUE(gst_structure_has_name(n.s, "video/x-raw")) << n.caps;
    EXPECT_STREQ(gst_structure_get_string(n.s, "format"), c.format) << n.caps;
    gst_structure_get_int(n.s, "width", &width);
    gst_structure_get_int(n.s, "height", &height);
    gst_structure_get_fraction(n.s, "framerate", &fps_n, &fps_d);
    EXPECT_EQ(width, c.width) << n.caps;
    EXPECT_EQ(height, c.height) << n.caps;
    EXPECT_EQ(fps_n, c.fps_n) << n.caps;
    EXPECT_EQ(fps_d, c.fps_d) << n.caps;
  }
}

// Frame n has PTS n * frame duration, exactly, at the negotiated rate.
TEST_F(VelkorSrcTest, TimeStampsFollowTheFrameRate) {
  struct Case {
    const char *description;
    guint64 num, den;  // frame duration = num / den seconds
  };
  const Case cases[] = {
      {"framerate=30000/1001 ! appsink name=out", 1001, 30000},
      {"framerate=25/1 ! video/x-raw,framerate=7/1 ! appsink name=out", 1, 7},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.description);
    auto out = run_pipeline(std::string("velkorsrc is-live=false num-buffers=8 resolution=64x48 ") +
                            c.description);
    ASSERT_EQ(out["out"].size(), 8u);
    for (guint64 n = 0; n < 8; n++)
      EXPECT_EQ(out["out"][n].pts, gst_util_uint64_scale(n * c.num, GST_SECOND, c.den)) << n;
  }
}

// A live source at 50 frames a second into an appsink that holds one
// buffer, so that a test that stops pulling holds the source back.
struct LiveSource {
  LiveSource()
      : pipeline(gst_parse_launch(
            "velkorsrc framerate=50/1 resolution=64x48 ! appsink name=out sync=false max-buffers=1",
            nullptr)),
        sink(pipeline != nullptr ? gst_bin_get_by_name(GST_BIN(pipeline), "out") : nullptr) {
    if (pipeline != nullptr) gst_element_set_state(pipeline, GST_STATE_PLAYING);
  }
  ~LiveSource() {
    if (pipeline == nullptr) return;
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
  }
  LiveSource(const LiveSource &) = delete;
  LiveSource &operator=(const LiveSource &) = delete;
  GstElement *pipeline, *sink;
};

// Live, the driver captures on its frame clock and a frame's PTS is the
// running time at which the driver captured it, so it leaves the source
// after that moment; a stop while the source waits for a frame ends the wait.
TEST_F(VelkorSrcTest, LiveFramesCarryTheirCaptureTime) {
  LiveSource live;
  ASSERT_NE(live.pipeline, nullptr);
  GstElement *pipeline = live.pipeline, *sink = live.sink;
  GstClockTime first = GST_CLOCK_TIME_NONE;
  for (int n = 0; n < 5; n++) {
    GstSample *sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 30 * GST_SECOND);
    ASSERT_NE(sample, nullptr) << n;
    GstClock *clock = gst_element_get_clock(pipeline);
    ASSERT_NE(clock, nullptr);
    const GstClockTime now = gst_clock_get_time(clock) - gst_element_get_base_time(pipeline);
    gst_object_unref(clock);
    GstBuffer *buffer = gst_sample_get_buffer(sample);
    const GstClockTime pts = GST_BUFFER_PTS(buffer);
    if (n == 0) first = pts;
    EXPECT_EQ(pts - first, n * 20 * GST_MSECOND) << n;
    EXPECT_EQ(GST_BUFFER_DURATION(buffer), 20 * GST_MSECOND) << n;
    EXPECT_GE(now, pts) << n;
    gst_sample_unref(sample);
  }
}

// A reader that stalls loses the frames the driver no longer holds: the
// frames after the stall carry their own capture times (whole frame periods
// from the first, with the gap where the stall was), and the loss is posted
// as QoS with the count and as a WARNING.
TEST_F(VelkorSrcTest, FramesLostInAStallAreCountedNotInvented) {
  LiveSource live;
  ASSERT_NE(live.pipeline, nullptr);
  GstElement *pipeline = live.pipeline, *sink = live.sink;
  std::vector<GstClockTime> pts;
  auto pull = [&](int n) {
    for (int i = 0; i < n; i++) {
      GstSample *sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 30 * GST_SECOND);
      ASSERT_NE(sample, nullptr);
      pts.push_back(GST_BUFFER_PTS(gst_sample_get_buffer(sample)));
      gst_sample_unref(sample);
    }
  };
  pull(5);
  g_usleep(G_USEC_PER_SEC);  // the appsink's one buffer holds the source back
  pull(10);
  GstBus *bus = gst_element_get_bus(pipeline);
  guint64 lost = 0;
  bool warned = false;
  while (GstMessage *m = gst_bus_pop(bus)) {
    if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_QOS) {
      GstFormat format;
      guint64 processed = 0, dropped = 0;
      gst_message_parse_qos_stats(m, &format, &processed, &dropped);
      EXPECT_EQ(format, GST_FORMAT_BUFFERS);
      lost = std::max(lost, dropped);
    }
    warned = warned || GST_MESSAGE_TYPE(m) == GST_MESSAGE_WARNING;
    gst_message_unref(m);
  }
  gst_object_unref(bus);
  gst_element_set_state(pipeline, GST_STATE_NULL);  // no more losses to tell of

  constexpr GstClockTime kPeriod = 20 * GST_MSECOND;
  guint64 lost_between = 0, first_loss = 0;
  for (size_t i = 1; i < pts.size(); i++) {
    EXPECT_EQ((pts[i] - pts[0]) % kPeriod, 0u) << i;
    const guint64 skipped = (pts[i] - pts[i - 1]) / kPeriod - 1;
    if (first_loss == 0) first_loss = skipped;
    lost_between += skipped;
  }
  // 1 s is 50 frames, less the 4 the driver holds and the two in flight; the
  // QoS may tell of frames lost after the last one pulled too.
  EXPECT_GE(lost_between, 25u);
  EXPECT_GE(lost, lost_between);
  EXPECT_TRUE(warned);
  const std::vector<std::string> logged = take_logged_warnings();
  ASSERT_FALSE(logged.empty());
  EXPECT_NE(logged[0].find("Capture fell behind: " + std::to_string(first_loss) + " frames lost"),
            std::string::npos)
      << logged[0];
}

// With the driver wedged, the source waits for a frame in a poll that its
// unlock ends: an EOS sent meanwhile reaches the sink and the pipeline stops,
// well within the 10 s a stop may take.
TEST_F(VelkorSrcTest, AStopEndsTheWaitOnAWedgedDriver) {
  camsim_block_reads(3);
  GstElement *pipeline =
      gst_parse_launch("velkorsrc framerate=50/1 resolution=64x48 ! appsink name=out", nullptr);
  ASSERT_NE(pipeline, nullptr);
  GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline), "out");
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  for (int i = 0; i < 3; i++) {
    GstSample *sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 30 * GST_SECOND);
    ASSERT_NE(sample, nullptr);
    gst_sample_unref(sample);
  }
  std::atomic<bool> stopped{false};
  std::thread stop([&] {
    gst_element_send_event(pipeline, gst_event_new_eos());
    stopped = true;
  });
  for (int i = 0; i < 200 && !stopped; i++) g_usleep(50000);
  ASSERT_TRUE(stopped) << "the EOS waits on the driver";
  stop.join();
  EXPECT_TRUE(gst_app_sink_is_eos(GST_APP_SINK(sink)) ||
              gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 10 * GST_SECOND) == nullptr);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  camsim_block_reads(-1);
  gst_object_unref(sink);
  gst_object_unref(pipeline);
}

// Bad inputs stop the pipeline before its first buffer with an error that
// names the cause, and leave no descriptor open.
TEST_F(VelkorSrcTest, BadInputsNameTheirCause) {
  struct Case {
    const char *missing_node;  // taken away for the case
    const char *description;
    GQuark domain;
    int code;
    const char *text;
  };
  const GQuark resource = GST_RESOURCE_ERROR, core = GST_CORE_ERROR;
  const Case cases[] = {
      {"/dev/cam0", "", resource, GST_RESOURCE_ERROR_NOT_FOUND,
       "Cannot identify device '/dev/cam0' of channel 1: No such file or directory."},
      {"/dev/camquad", "channel=0", resource, GST_RESOURCE_ERROR_NOT_FOUND,
       "Cannot identify device '/dev/camquad' of channel 0: No such file or directory."},
      {nullptr, "resolution=1080", resource, GST_RESOURCE_ERROR_SETTINGS,
       "Unknown resolution '1080': give WIDTHxHEIGHT or a resolution name of the camera "
       "(1080p, 720p,"},
      {nullptr, "resolution=64x", resource, GST_RESOURCE_ERROR_SETTINGS,
       "Unknown resolution '64x'"},
      {nullptr, "resolution=9000x9000", resource, GST_RESOURCE_ERROR_SETTINGS,
       "The camera cannot capture 9000x9000 frames: channel 1 takes 1x1 to 1920x1080."},
      {nullptr, "resolution=0x480", resource, GST_RESOURCE_ERROR_SETTINGS,
       "The camera cannot capture 0x480 frames"},
      {nullptr, "! video/x-raw,width=2560,height=1440", core, GST_CORE_ERROR_NEGOTIATION,
       "The camera cannot deliver the 2560x1440 frames that downstream asks for: channel 1 "
       "takes 1x1 to 1920x1080."},
      {nullptr, "resolution=320x240 ! video/x-raw,width=640", core, GST_CORE_ERROR_NEGOTIATION,
       "(the resolution property asks for 320x240)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.description);
    camsim_reset();
    if (c.missing_node != nullptr) camsim_set_node_present(c.missing_node, 0);
    expect_error_before_a_frame(std::string("velkorsrc is-live=false num-buffers=1 ") +
                                    c.description + " ! fakesink name=out",
                                c.domain, c.code, c.text);
  }
  // A format the driver refuses is named with its size.
  camsim_reset();
  camsim_fail_request(CAMSIM_REQ_CAPTURE_FORMAT, EINVAL);
  const Failure f = run_to_error("velkorsrc is-live=false resolution=320x240 ! fakesink name=out");
  EXPECT_TRUE(f.error.domain == GST_RESOURCE_ERROR && f.error.code == GST_RESOURCE_ERROR_SETTINGS)
      << f.error.text;
  EXPECT_EQ(f.error.text, "The camera cannot capture UYVY frames of 320x240: Invalid argument.");
  EXPECT_EQ(f.buffers, 0);
  EXPECT_EQ(camsim_open_descriptors(), 0);
  camsim_reset();
}

// Every element has the same channel property: numbered as the library
// numbers channels, set before the element starts; a channel the camera does
// not have stops the pipeline at start with an error that names it, in every
// element (the property itself takes the driver's node numbers, up to 8).
TEST_F(VelkorSrcTest, ChannelIsOnePropertyInEveryElement) {
  struct Case {
    const char *name;
    const char *pipeline;  // %s: the element with channel=2
  };
  const Case cases[] = {
      {"velkorsrc", "%s is-live=false num-buffers=1 ! fakesink name=out"},
      {"velkoroverlay",
       "videotestsrc num-buffers=1 ! video/x-raw,width=64,height=48 ! %s ! "
       "fakesink name=out"},
      {"velkorprivacymask",
       "videotestsrc num-buffers=1 ! video/x-raw,width=64,height=48 ! %s ! "
       "fakesink name=out"},
      {"velkorjpegenc",
       "videotestsrc num-buffers=1 ! video/x-raw,format=I420,width=64,height=48 "
       "! %s ! fakesink name=out"},
      {"velkorstamp",
       "videotestsrc num-buffers=1 ! video/x-raw,format=I420,width=64,height=48 "
       "! jpegenc ! %s ! fakesink name=out"},
  };
  GParamSpec *first = nullptr;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    GstElementFactory *factory = gst_element_factory_find(c.name);
    ASSERT_NE(factory, nullptr);
    GstElement *e = gst_element_factory_create(factory, nullptr);
    GParamSpec *p = g_object_class_find_property(G_OBJECT_GET_CLASS(e), "channel");
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(G_IS_PARAM_SPEC_INT(p));
    const GParamSpecInt *ip = G_PARAM_SPEC_INT(p);
    EXPECT_EQ(ip->minimum, 0);
    EXPECT_EQ(ip->maximum, 8);
    EXPECT_EQ(ip->default_value, 1);
    EXPECT_TRUE(p->flags & GST_PARAM_MUTABLE_READY);
    EXPECT_FALSE(p->flags & GST_PARAM_MUTABLE_PLAYING);
    if (first == nullptr) first = p;
    EXPECT_STREQ(g_param_spec_get_blurb(p), g_param_spec_get_blurb(first));
    gst_object_unref(e);
    gst_object_unref(factory);

    camsim_reset();
    const std::string element = std::string(c.name) + " channel=2";
    gchar *description = g_strdup_printf(c.pipeline, element.c_str());
    const Failure f = run_to_error(description);
    g_free(description);
    EXPECT_EQ(f.error.domain, GST_RESOURCE_ERROR) << f.error.text;
    EXPECT_EQ(f.error.code, GST_RESOURCE_ERROR_NOT_FOUND) << f.error.text;
    EXPECT_EQ(f.error.text, "The camera has no channel 2: its channels are 0 (all channels) to 1.");
    EXPECT_EQ(f.buffers, 0);
    EXPECT_EQ(camsim_open_descriptors(), 0);
  }
  camsim_reset();
}

guint old_style_caps_warnings = 0;

void count_old_style_caps(const gchar *, GLogLevelFlags, const gchar *message, gpointer) {
  if (std::strstr(message, "0.10-style") != nullptr) old_style_caps_warnings++;
}

// The library names the raw stream "video/x-raw-yuv"; asking for it prints
// no GStreamer warning.
TEST_F(VelkorSrcTest, NoOldStyleCapsWarning) {
  const guint handler =
      g_log_set_handler("GStreamer", G_LOG_LEVEL_WARNING, count_old_style_caps, nullptr);
  GstCaps *caps = gst_velkor_lib_get_default_caps("video/x-raw-yuv", 1);
  ASSERT_NE(caps, nullptr);
  EXPECT_TRUE(gst_structure_has_name(gst_caps_get_structure(caps, 0), "video/x-raw-yuv"));
  gst_caps_unref(caps);
  run_pipeline("velkorsrc is-live=false num-buffers=2 ! appsink name=out");
  g_log_remove_handler("GStreamer", handler);
  EXPECT_EQ(old_style_caps_warnings, 0u);
}

}  // namespace
}  // namespace velkor::elements
