// velkoroverlay and velkorprivacymask: the band, the image and the masks are
// where the properties put them in the decoded pixels of coded streams, they
// follow property changes while playing, and they leave the driver when the
// elements stop.
#include <gst/app/gstappsink.h>

#include <cstdio>
#include <string>
#include <vector>

#include "camsim/camsim.h"
#include "velkor_pipeline.h"

namespace velkor::elements {
namespace {

class VelkorOverlayTest : public ElementTest {};

// An opaque white overlay image of w x h (a multiple of 16 wide), keyed on
// luma 16, which none of its pixels has.
void write_white_image(const std::string &path, int w, int h) {
  std::vector<guint8> bytes(78 + size_t(w) * h * 2, 0);
  const guint8 header[] = {
      'o', 'g', 0, 0, 2, 16, guint8(w), guint8(w >> 8), guint8(h), guint8(h >> 8), 16};
  std::copy(std::begin(header), std::end(header), bytes.begin());
  for (size_t i = 78; i < bytes.size(); i += 2) {
    bytes[i] = 128;
    bytes[i + 1] = 235;
  }
  ASSERT_TRUE(g_file_set_contents(path.c_str(), reinterpret_cast<const gchar *>(bytes.data()),
                                  static_cast<gssize>(bytes.size()), nullptr));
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

// The masks property keeps the well-formed entries, normalised, and leaves
// out the others with a warning.  Not an ElementTest: the warnings are meant.
TEST(VelkorPrivacyMaskProperty, KeepsWellFormedMasksOnly) {
  GError *error = nullptr;
  GstPlugin *plugin = gst_plugin_load_file(VELKOR_PLUGIN_FILE, &error);
  ASSERT_NE(plugin, nullptr) << (error ? error->message : "");
  gst_object_unref(plugin);
  GstElement *e = gst_element_factory_make("velkorprivacymask", nullptr);
  ASSERT_NE(e, nullptr);
  gst_util_set_object_arg(G_OBJECT(e), "masks",
                          "<\" 5 , 6 , 7 , 8 , Red \", \"1,2,3,black\", \"10,10,5,5,black\","
                          " \"0,0,10,10,purple\", \"0,0,20000,10,white\", \"0,0,16383,9,blurred\","
                          " \"1,2,3,4,grey,\">");
  GValue value = G_VALUE_INIT;
  g_value_init(&value, GST_TYPE_ARRAY);
  g_object_get_property(G_OBJECT(e), "masks", &value);
  std::vector<std::string> kept;
  for (guint i = 0; i < gst_value_array_get_size(&value); i++)
    kept.push_back(g_value_get_string(gst_value_array_get_value(&value, i)));
  EXPECT_EQ(kept, (std::vector<std::string>{"5,6,7,8,red", "0,0,16383,9,blurred"}));
  g_value_unset(&value);
  gst_object_unref(e);
}

}  // namespace
}  // namespace velkor::elements
