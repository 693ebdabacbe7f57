/* SPDX-License-Identifier: LGPL-2.1-or-later */
// velkoroverlay and velkorprivacymask: the band, the image and the masks are
// where the properties put them in the decoded pixels of coded streams, they
// follow property changes while playing, and they leave the driver when the
// elements stop.
#include <gst/app/gstappsink.h>
#include <gst/controller/gstdirectcontrolbinding.h>
#include <gst/controller/gstinterpolationcontrolsource.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "camsim/camsim.h"
#include "common/overlay_file.h"
#include "velkor_pipeline.h"

namespace velkor::elements {
namespace {

class VelkorOverlayTest : public ElementTest {};

// An opaque white overlay image of w x h (a multiple of 16 wide), keyed on
// luma 16, which none of its pixels has; of the given kind, and cut to
// length bytes when length is given.
void write_white_image(const std::string &path, int w, int h, guint8 kind = 2, size_t length = 0) {
  velkor::tools::OverlayFile file(kind, guint16(w), guint16(h));
  file.key(16).pixels([](int, int) { return std::pair<guint8, guint8>(128, 235); });
  if (length != 0) file.length(length);
  ASSERT_TRUE(file.write(path));
}

struct Rgb {
  int r, g, b;
};

Rgb pixel(const Frame &f, int x, int y) {
  const size_t n = size_t(f.width) * f.height, i = size_t(y) * f.width + x;
  return {f.data[i], f.data[n + i], f.data[2 * n + i]};
}

// Counts the pixels of [x0, x1) x [y0, y1) that satisfy the test.
template <typename Test>
int count(const Frame &f, int x0, int y0, int x1, int y1, Test test) {
  int n = 0;
  for (int y = y0; y < y1; y++)
    for (int x = x0; x < x1; x++) n += test(pixel(f, x, y));
  return n;
}

bool black(Rgb p) {
  return p.r < 48 && p.g < 48 && p.b < 48;
}
bool red(Rgb p) {
  return p.r > 180 && p.g < 70 && p.b < 70;
}
bool white(Rgb p) {
  return p.r > 200 && p.g > 200 && p.b > 200;
}

// The frame (640x360) of the scene below: a black band with white text at
// the bottom, the white image at 300,40, and a black and a red mask whose
// corners, in the 1920x1080 frame of the maximum resolution, scale by 1/3.
void expect_scene(const Frame &f) {
  ASSERT_EQ(f.width, 640);
  ASSERT_EQ(f.height, 360);
  // Masks: 150,300-600,750 -> 50,100-200,250 and 900,300-1350,750 -> 300,100-450,250,
  // inset by 3 pixels against coding blur; just outside them, the bars show.
  EXPECT_EQ(count(f, 53, 103, 197, 247, black), 144 * 144);
  EXPECT_EQ(count(f, 303, 103, 447, 247, red), 144 * 144);
  EXPECT_EQ(count(f, 40, 103, 46, 247, black), 0);
  EXPECT_EQ(count(f, 295, 103, 298, 247, red), 0);
  // Image: 48x24 of white at 300,40; the green bar beside and below it.
  EXPECT_EQ(count(f, 302, 42, 346, 62, white), 44 * 20);
  EXPECT_EQ(count(f, 302, 68, 346, 90, white), 0);
  // Band: (2 + 2) * 8 = 32 rows at the bottom, black behind white text at its left.
  EXPECT_EQ(count(f, 400, 331, 640, 357, black), 240 * 26);
  EXPECT_GT(count(f, 0, 328, 200, 360, white), 50);
  EXPECT_EQ(count(f, 400, 300, 500, 320, black), 0);
}

const char kScene[] =
    "velkorsrc is-live=false num-buffers=6 resolution=640x360"
    " ! velkoroverlay text=GATE text-size=2 text-color=white background=black position=bottom"
    " image-x=300 image-y=40 image=";
const char kMasks[] =
    " ! velkorprivacymask masks=<\"150,300,600,750,black\",\"900,300,1350,750,Red\">"
    " ! videoconvert";

// Coded by x264enc into MP4 and by velkorjpegenc, decoded by decodebin and
// jpegdec: the scene is where the properties put it, in every frame, and
// the elements take it out of the driver when they stop.
TEST_F(VelkorOverlayTest, SceneShowsInDecodedStreams) {
  const std::string image = scratch("white.ovl");
  write_white_image(image, 48, 24);
  struct Case {
    const char *name;
    std::string encode, decode;  // with %s for the file
  };
  const std::string mp4 = scratch("scene.mp4"), jpeg = scratch("scene-%d.jpg");
  const Case cases[] = {
      {"MP4",
       "x264enc tune=zerolatency speed-preset=ultrafast pass=quant quantizer=8"
       " ! h264parse ! mp4mux ! filesink location=" +
           mp4,
       "filesrc location=" + mp4 + " ! decodebin"},
      {"JPEG", "velkorjpegenc compression=5 ! multifilesink location=" + jpeg,
       "multifilesrc location=" + jpeg + " caps=image/jpeg,framerate=25/1 ! jpegdec"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    run_pipeline(kScene + image + kMasks + " ! " + c.encode);
    EXPECT_EQ(camsim_overlay_count(), 0);
    CamsimMask masks[4];
    EXPECT_EQ(camsim_masks(masks, 4), 0);
    // By way of NV12: on big-endian s390x, videoconvert makes wrong RGB of
    // the decoders' I420 (and right RGB of NV12).
    auto out = run_pipeline(c.decode +
                            " ! videoconvert ! video/x-raw,format=NV12 ! videoconvert"
                            " ! video/x-raw,format=RGB ! appsink name=out");
    ASSERT_EQ(out["out"].size(), 6u);
    for (const Frame &f : out["out"]) expect_scene(f);
  }
}

// Pulls frames until the test holds for one (at most max); the frames in
// flight when a property changes were captured before it.
template <typename Test>
bool pull_until(GstElement *sink, int max, Test test) {
  for (int i = 0; i < max; i++) {
    GstSample *sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 30 * GST_SECOND);
    if (sample == nullptr) return false;
    GstBuffer *buffer = gst_sample_get_buffer(sample);
    GstMapInfo map;
    gst_buffer_map(buffer, &map, GST_MAP_READ);
    Frame f;
    f.width = 192;
    f.height = 108;
    // Packed RGB rows of 576 bytes (a multiple of 4) to planes.
    for (int c = 0; c < 3; c++)
      for (size_t p = 0; p < size_t(f.width) * f.height; p++) f.data.push_back(map.data[p * 3 + c]);
    gst_buffer_unmap(buffer, &map);
    gst_sample_unref(sample);
    if (test(f)) return true;
  }
  return false;
}

// A new masks value while playing replaces the driver's masks from the next
// frame on; a new text does the same for the band.
TEST_F(VelkorOverlayTest, PropertyChangesShowWhilePlaying) {
  GstElement *pipeline = gst_parse_launch(
      "velkorsrc is-live=false resolution=192x108"
      " ! velkoroverlay name=o text-size=0 background=black"
      " ! velkorprivacymask name=m masks=<\"0,0,960,540,black\">"
      " ! video/x-raw,format=RGB ! appsink name=out max-buffers=1 sync=false",
      nullptr);
  ASSERT_NE(pipeline, nullptr);
  GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline), "out");
  GstElement *masks = gst_bin_get_by_name(GST_BIN(pipeline), "m");
  GstElement *overlay = gst_bin_get_by_name(GST_BIN(pipeline), "o");
  gst_element_set_state(pipeline, GST_STATE_PLAYING);

  auto top_left_black = [](const Frame &f) { return count(f, 2, 20, 94, 52, black) == 92 * 32; };
  auto bottom_right_red = [](const Frame &f) {
    return count(f, 98, 56, 190, 106, red) == 92 * 50 && count(f, 2, 20, 94, 52, black) == 0;
  };
  auto band = [](const Frame &f) { return count(f, 0, 0, 192, 16, black) > 192 * 8; };
  EXPECT_TRUE(pull_until(sink, 1, top_left_black));
  gst_util_set_object_arg(G_OBJECT(masks), "masks", "<\"960,540,1920,1080,red\">");
  EXPECT_TRUE(pull_until(sink, 4, bottom_right_red));
  EXPECT_FALSE(pull_until(sink, 1, band));
  g_object_set(overlay, "text", "x", NULL);
  EXPECT_TRUE(pull_until(sink, 4, band));

  gst_element_set_state(pipeline, GST_STATE_NULL);
  EXPECT_EQ(camsim_overlay_count(), 0);
  CamsimMask held[4];
  EXPECT_EQ(camsim_masks(held, 4), 0);
  gst_object_unref(overlay);
  gst_object_unref(masks);
  gst_object_unref(sink);
  gst_object_unref(pipeline);
}

// Each image file the library cannot show stops the pipeline before its
// first buffer with an error that names the file and the cause; a FIFO
// without a writer does not block.  Nothing is left in the driver.
TEST_F(VelkorOverlayTest, BadImageFilesNameTheirCause) {
  const std::string dir = scratch("");
  const GQuark resource = GST_RESOURCE_ERROR, stream = GST_STREAM_ERROR;
  ASSERT_TRUE(g_file_set_contents(scratch("empty.ovl").c_str(), "", 0, nullptr));
  ASSERT_TRUE(g_file_set_contents(scratch("text.ovl").c_str(),
                                  "not an image, but longer than "
                                  "the seventy-eight bytes of an overlay image header.",
                                  -1, nullptr));
  write_white_image(scratch("short.ovl"), 16, 4, 2, 40);
  write_white_image(scratch("truncated.ovl"), 48, 24, 2, 78 + 48 * 24 * 2 - 2);
  write_white_image(scratch("palette.ovl"), 48, 24, 0);
  write_white_image(scratch("wide.ovl"), 336, 24);
  write_white_image(scratch("huge.ovl"), 65535, 65535, 2, 1000);
  write_white_image(scratch("locked.ovl"), 48, 24);
  ASSERT_EQ(chmod(scratch("locked.ovl").c_str(), 0), 0);
  ASSERT_EQ(mkfifo(scratch("fifo").c_str(), 0600), 0);
  struct Case {
    std::string file;
    GQuark domain;
    int code;
    std::string text;
  };
  std::vector<Case> cases = {
      {scratch("none.ovl"), resource, GST_RESOURCE_ERROR_NOT_FOUND,
       "Overlay image file '" + scratch("none.ovl") + "' not found: No such file or directory."},
      {dir, resource, GST_RESOURCE_ERROR_OPEN_READ, "' is a directory, not a file."},
      {scratch("fifo"), resource, GST_RESOURCE_ERROR_OPEN_READ, "' is not a regular file"},
      {"/dev/zero", resource, GST_RESOURCE_ERROR_OPEN_READ,
       "Overlay image '/dev/zero' is not a regular file (a FIFO, socket or device)"},
      {scratch("empty.ovl"), stream, GST_STREAM_ERROR_WRONG_TYPE, "empty.ovl' is empty."},
      {scratch("text.ovl"), stream, GST_STREAM_ERROR_WRONG_TYPE,
       "text.ovl' is not an overlay image file"},
      {scratch("short.ovl"), stream, GST_STREAM_ERROR_WRONG_TYPE,
       "short.ovl' is not an overlay image file"},
      {scratch("truncated.ovl"), stream, GST_STREAM_ERROR_FORMAT,
       "truncated.ovl' is truncated: its 48x24 pixels take 2382 bytes with the header, the "
       "file has 2380."},
      {scratch("palette.ovl"), stream, GST_STREAM_ERROR_FORMAT, "holds a palette image"},
      {scratch("wide.ovl"), stream, GST_STREAM_ERROR_FORMAT,
       "wide.ovl' of 336x24 is too large for the 320x240 frame."},
      {scratch("huge.ovl"), stream, GST_STREAM_ERROR_FORMAT, "its 65535x65535 pixels take"},
  };
  // Root opens any file: the case shows only for other users.
  if (geteuid() != 0)
    cases.push_back({scratch("locked.ovl"), resource, GST_RESOURCE_ERROR_OPEN_READ,
                     "Could not open overlay image file '" + scratch("locked.ovl") +
                         "' for reading: Permission denied."});
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    expect_error_before_a_frame(
        "velkorsrc is-live=false num-buffers=2 resolution=320x240 ! velkoroverlay image=\"" +
            c.file + "\" ! fakesink name=out",
        c.domain, c.code, c.text);
  }
  g_rmdir(scratch("fifo").c_str());
}

// velkorsrc ! velkoroverlay (named o) with the given properties on 192x108
// frames, into an appsink that holds one frame; not yet playing.
struct OverlayPipeline {
  GstElement *pipeline = nullptr, *sink = nullptr, *overlay = nullptr;
  explicit OverlayPipeline(const std::string &properties) {
    pipeline = gst_parse_launch(
        ("velkorsrc is-live=false framerate=25/1 resolution=192x108 ! velkoroverlay name=o " +
         properties + " ! video/x-raw,format=RGB ! appsink name=out max-buffers=1 sync=false")
            .c_str(),
        nullptr);
    sink = gst_bin_get_by_name(GST_BIN(pipeline), "out");
    overlay = gst_bin_get_by_name(GST_BIN(pipeline), "o");
  }
  ~OverlayPipeline() {
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(overlay);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
  }
};

// The same with the white 48x24 image at 0,40.
struct ImagePipeline : OverlayPipeline {
  explicit ImagePipeline(const std::string &image)
      : OverlayPipeline((write_white_image(image, 48, 24), "image-y=40 image=" + image)) {}
};

// The white image's 48x24 pixels, less a pixel at each edge, at x,40.
auto image_at(int x) {
  return [x](const Frame &f) { return count(f, x + 2, 42, x + 46, 62, white) == 44 * 20; };
}

// While playing, a bad new image is a WARNING and the image in force stays
// on the frames, also when new caps come first; a text longer than the band takes is a WARNING that
// says how much of it shows.
TEST_F(VelkorOverlayTest, BadChangesWhilePlayingAreWarnings) {
  const std::string image = scratch("white.ovl");
  ImagePipeline p(image);
  GstElement *sink = p.sink, *overlay = p.overlay;
  GstBus *bus = gst_element_get_bus(p.pipeline);
  gst_element_set_state(p.pipeline, GST_STATE_PLAYING);
  EXPECT_TRUE(pull_until(sink, 1, image_at(0)));

  const std::string missing = scratch("gone.ovl");
  g_object_set(overlay, "image", missing.c_str(), NULL);
  pull_until(sink, 3, [](const Frame &) { return false; });
  BusMessage w = pop_warning(bus, 10 * GST_SECOND);
  EXPECT_EQ(w.domain, GST_RESOURCE_ERROR);
  EXPECT_EQ(w.code, GST_RESOURCE_ERROR_NOT_FOUND);
  EXPECT_EQ(w.text, "Overlay image file '" + missing + "' not found: No such file or directory.");
  gchar *in_force = nullptr;
  g_object_get(overlay, "image", &in_force, NULL);
  EXPECT_STREQ(in_force, image.c_str());
  g_free(in_force);
  EXPECT_TRUE(pull_until(sink, 1, image_at(0)));

  // 600 bytes, each character two: 255 whole characters fit the 511 bytes.
  std::string text;
  for (int i = 0; i < 300; i++) text += "\xc3\xa9";
  g_object_set(overlay, "text", text.c_str(), NULL);
  pull_until(sink, 2, [](const Frame &) { return false; });
  w = pop_warning(bus, 10 * GST_SECOND);
  EXPECT_EQ(w.text,
            "The text has 600 bytes and the band takes 511: only its first 510 bytes "
            "are shown.");
  w = pop_warning(bus, 10 * GST_SECOND);
  EXPECT_NE(w.text.find("is wider than the 192-pixel band"), std::string::npos) << w.text;
  // Drawn again in another colour, the same text is not said to be cut again.
  for (const char *color : {"red", "black"}) {
    gst_util_set_object_arg(G_OBJECT(overlay), "text-color", color);
    pull_until(sink, 2, [](const Frame &) { return false; });
  }
  w = pop_warning(bus, 0);
  EXPECT_EQ(w.text, "") << "said again on a redraw";

  // A bad image is a WARNING also when new caps of the same frame size (here
  // another frame rate) come before the next frame.  The source's next frame
  // waits in front of the overlay meanwhile; the sink drops what it holds, so
  // that nothing waits inside the overlay.
  g_object_set(sink, "drop", TRUE, NULL);
  GstPad *in = gst_element_get_static_pad(overlay, "sink");
  GstPad *upstream = gst_pad_get_peer(in);
  std::atomic<bool> held{false};
  const gulong hold = gst_pad_add_probe(
      upstream, GST_PAD_PROBE_TYPE_BLOCK_DOWNSTREAM,
      [](GstPad *, GstPadProbeInfo *, gpointer data) {
        static_cast<std::atomic<bool> *>(data)->store(true);
        return GST_PAD_PROBE_OK;
      },
      &held, nullptr);
  while (!held) g_usleep(1000);
  g_object_set(overlay, "image", missing.c_str(), NULL);
  GstCaps *caps = gst_pad_get_current_caps(in);
  caps = gst_caps_make_writable(caps);
  gst_caps_set_simple(caps, "framerate", GST_TYPE_FRACTION, 30, 1, NULL);
  EXPECT_TRUE(gst_pad_send_event(in, gst_event_new_caps(caps)));
  gst_caps_unref(caps);
  gst_pad_remove_probe(upstream, hold);
  gst_object_unref(upstream);
  gst_object_unref(in);

  w = pop_warning(bus, 10 * GST_SECOND);
  EXPECT_EQ(w.code, GST_RESOURCE_ERROR_NOT_FOUND) << w.text;
  EXPECT_TRUE(pull_until(sink, 1, image_at(0)));
  GstMessage *error = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
  EXPECT_EQ(error, nullptr);
  if (error != nullptr) gst_message_unref(error);

  gst_element_set_state(p.pipeline, GST_STATE_NULL);
  EXPECT_EQ(camsim_overlay_count(), 0);
  forget_logged();
  gst_object_unref(bus);
}

// A control binding on image-x moves the image while frames flow: the
// property follows the binding per buffer, the driver shows the image where
// it says, and only a change of value renders again.
TEST_F(VelkorOverlayTest, ControlBindingMovesTheImage) {
  ImagePipeline p(scratch("white.ovl"));
  GstElement *sink = p.sink, *overlay = p.overlay;
  GstControlSource *source = gst_interpolation_control_source_new();
  g_object_set(source, "mode", GST_INTERPOLATION_MODE_NONE, NULL);
  auto *values = GST_TIMED_VALUE_CONTROL_SOURCE(source);
  gst_timed_value_control_source_set(values, 0, 0.0);
  gst_timed_value_control_source_set(values, 80 * GST_MSECOND, 100.0);
  gst_object_add_control_binding(GST_OBJECT(overlay), gst_direct_control_binding_new_absolute(
                                                          GST_OBJECT(overlay), "image-x", source));
  camsim_clear_requests();
  gst_element_set_state(p.pipeline, GST_STATE_PLAYING);

  EXPECT_TRUE(pull_until(sink, 1, image_at(0)));
  EXPECT_TRUE(pull_until(sink, 6, image_at(100)));
  gint x = 0;
  g_object_get(overlay, "image-x", &x, NULL);
  EXPECT_EQ(x, 100);
  // The image and its transparency plane, placed twice: a binding that
  // holds its value renders nothing again.
  EXPECT_EQ(camsim_request_count(CAMSIM_REQ_OVERLAY_ALLOC), 4);
  gst_object_unref(source);
}

// Frames that the camera driver did not capture carry nothing that either
// element puts into the driver: both refuse them, before the first frame
// passes, with an error that says so.
TEST_F(VelkorOverlayTest, FramesNotFromTheCameraAreRefused) {
  const char kSource[] = "videotestsrc num-buffers=3 ! video/x-raw,width=320,height=180 ! ";
  for (const char *element :
       {"velkorprivacymask masks=<\"0,0,1920,1080,black\">", "velkoroverlay text=GATE"}) {
    SCOPED_TRACE(element);
    expect_error_before_a_frame(std::string(kSource) + element + " ! fakesink name=out",
                                GST_STREAM_ERROR, GST_STREAM_ERROR_WRONG_TYPE,
                                "The frames were not captured by the camera driver");
    CamsimMask masks[4];
    EXPECT_EQ(camsim_masks(masks, 4), 0);
  }
}

// The overlays (and masks) behind videoscale and videoconvert land where
// they land right behind the source: the driver lays them on the 1080p
// capture, whatever size the caps have where the elements sit.
TEST_F(VelkorOverlayTest, ScalersBetweenSourceAndOverlayChangeNothing) {
  const std::string image = scratch("white.ovl");
  write_white_image(image, 96, 48);
  const std::string elements =
      "velkoroverlay text=GATE text-size=2 text-color=white background=black position=bottom"
      " image-x=1200 image-y=120 image=" +
      image + " ! velkorprivacymask masks=<\"150,300,600,750,red\"> ! ";
  // %s: where the elements are; behind the scalers, or right behind the source.
  const std::string scalers[] = {
      "videoscale ! video/x-raw,width=640,height=360 ! ",
      "videoconvert ! video/x-raw,format=NV12 ! videoscale ! video/x-raw,width=640,height=360 ! ",
  };
  for (const std::string &between : scalers) {
    SCOPED_TRACE(between);
    // RGB from the capture path: the conversions are the scalers' own.
    const std::string source =
        "velkorsrc is-live=false num-buffers=3 resolution=1920x1080 ! video/x-raw,format=RGB ! ";
    const std::string sink = "videoconvert ! video/x-raw,format=RGB ! appsink name=out";
    auto behind = run_pipeline(source + between + elements + sink)["out"];
    auto reference = run_pipeline(source + elements + between + sink)["out"];
    ASSERT_EQ(behind.size(), 3u);
    ASSERT_EQ(reference.size(), 3u);
    for (size_t i = 0; i < behind.size(); i++) {
      SCOPED_TRACE(i);
      const Frame &f = behind[i];
      EXPECT_EQ(f.data, reference[i].data);
      ASSERT_EQ(f.width, 640);
      // Band: 32 of the 1080 capture rows, 10.7 of 360, over the whole width;
      // white text at its left.
      EXPECT_EQ(count(f, 300, 351, 638, 359, black), 338 * 8);
      EXPECT_GT(count(f, 0, 349, 200, 360, white), 10);
      // Image: 96x48 at 1200,120 of the capture, 32x16 at 400,40 here.
      EXPECT_EQ(count(f, 402, 42, 430, 54, white), 28 * 12);
      // Mask: 150,300-600,750 of the capture, 50,100-200,250 here.
      EXPECT_EQ(count(f, 53, 103, 197, 247, red), 144 * 144);
    }
  }
}

// The band and the image of channel 0, the node of all channels, land in
// channel 0's frames where the same values land in channel 1's, at every
// capture size, and so do those of either channel in the frames that the
// source captures on the other.
TEST_F(VelkorOverlayTest, ChannelZeroOverlaysLandAsOnChannelOne) {
  const std::string image = scratch("white.ovl");
  write_white_image(image, 48, 24);
  struct Size {
    int w, h;
  };
  struct Channels {
    int source, overlay;
  };
  for (const Size size : {Size{1280, 720}, Size{640, 360}, Size{320, 180}}) {
    const std::string res = std::to_string(size.w) + "x" + std::to_string(size.h);
    SCOPED_TRACE(res);
    std::vector<Frame> on_one;
    for (const Channels c : {Channels{1, 1}, Channels{0, 0}, Channels{1, 0}, Channels{0, 1}}) {
      SCOPED_TRACE(std::to_string(c.source) + "/" + std::to_string(c.overlay));
      // Every node's stream at 1920x1080 again: the size comes from this run.
      camsim_reset();
      auto frames =
          run_pipeline("velkorsrc is-live=false num-buffers=2 resolution=" + res +
                       " channel=" + std::to_string(c.source) +
                       " ! velkoroverlay text=GATE text-size=2 background=black position=bottom"
                       " image-x=200 image-y=40 channel=" +
                       std::to_string(c.overlay) + " image=" + image +
                       " ! video/x-raw,format=RGB ! appsink name=out")["out"];
      ASSERT_EQ(frames.size(), 2u);
      for (const Frame &f : frames) {
        ASSERT_EQ(f.width, size.w);
        // Band: 32 rows at the bottom over the whole width, text at its left.
        EXPECT_EQ(count(f, size.w / 2, size.h - 30, size.w, size.h - 2, black),
                  (size.w - size.w / 2) * 28);
        EXPECT_LT(count(f, 0, size.h - 40, size.w, size.h - 34, black), size.w * 6 / 2);
        EXPECT_EQ(count(f, 202, 42, 246, 62, white), 44 * 20);
      }
      if (on_one.empty()) on_one = frames;
      for (size_t i = 0; i < 2; i++) EXPECT_EQ(frames[i].data, on_one[i].data) << i;
    }
  }
}

// Two bands at one edge of a channel would be laid over each other in the
// driver: the second element fails naming the first, whether both are in
// one pipeline (channel 0 meets every channel) or in two; at the other edge
// both show.
TEST_F(VelkorOverlayTest, TwoBandsAtOneEdgeAreRefused) {
  const std::string source = "velkorsrc is-live=false num-buffers=3 resolution=320x180";
  struct Case {
    const char *first, *second;
  };
  for (const Case c : {Case{"", ""}, Case{" channel=0", ""}, Case{"", " channel=0"}}) {
    SCOPED_TRACE(std::string(c.first) + "/" + c.second);
    const Failure f = run_to_error(source + " ! velkoroverlay name=first text=ONE" + c.first +
                                   " ! velkoroverlay name=second text=TWO" + c.second +
                                   " background=red ! fakesink name=out");
    EXPECT_EQ(f.error.domain, GST_RESOURCE_ERROR);
    EXPECT_EQ(f.error.code, GST_RESOURCE_ERROR_BUSY);
    EXPECT_NE(f.error.text.find("The top edge of channel"), std::string::npos) << f.error.text;
    EXPECT_NE(f.error.text.find("GstVelkorOverlay:first"), std::string::npos) << f.error.text;
    EXPECT_EQ(f.buffers, 0);
    EXPECT_EQ(camsim_overlay_count(), 0);
  }

  // At the other edge both show; the very same band (as each stream of the
  // RTSP server asks for) shares its edge.
  for (const char *second :
       {"text=TWO background=red position=bottom", "text=ONE background=black"}) {
    SCOPED_TRACE(second);
    const bool bottom = std::string(second).find("bottom") != std::string::npos;
    auto both =
        run_pipeline(source + " ! velkoroverlay text=ONE background=black ! velkoroverlay " +
                     second + " ! video/x-raw,format=RGB ! appsink name=out")["out"];
    ASSERT_EQ(both.size(), 3u);
    for (const Frame &f : both) {
      EXPECT_EQ(count(f, 160, 2, 320, 30, black), 160 * 28);
      if (bottom)
        EXPECT_EQ(count(f, 160, 150, 320, 178, red), 160 * 28);
      else  // the moving bars, which hold black and red too
        EXPECT_LT(count(f, 160, 150, 320, 178, black) + count(f, 160, 150, 320, 178, red),
                  160 * 28);
    }
  }

  // Pipeline A holds the top edge; B, in the same process, is refused and A's
  // band stays as it was.  Once A stops, B takes the edge.
  OverlayPipeline a("text=ONE background=black");
  gst_element_set_state(a.pipeline, GST_STATE_PLAYING);
  auto black_band = [](const Frame &f) {
    return count(f, 96, 2, 192, 30, black) == 96 * 28 && count(f, 0, 0, 192, 32, red) == 0;
  };
  EXPECT_TRUE(pull_until(a.sink, 1, black_band));
  const std::string b = source +
                        " ! velkoroverlay text=TWO background=red"
                        " ! video/x-raw,format=RGB ! appsink name=out";
  const Failure f = run_to_error(b);
  EXPECT_EQ(f.error.code, GST_RESOURCE_ERROR_BUSY) << f.error.text;
  EXPECT_NE(f.error.text.find("GstVelkorOverlay:o"), std::string::npos) << f.error.text;
  for (int i = 0; i < 3; i++) EXPECT_TRUE(pull_until(a.sink, 1, black_band)) << i;
  gst_element_set_state(a.pipeline, GST_STATE_NULL);
  auto alone = run_pipeline(b)["out"];
  ASSERT_EQ(alone.size(), 3u);
  EXPECT_EQ(count(alone[0], 160, 2, 320, 30, red), 160 * 28);
}

}  // namespace
}  // namespace velkor::elements
