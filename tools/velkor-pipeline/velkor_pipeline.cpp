// velkor-pipeline: the camera's main job as a GStreamer pipeline, on the
// simulated camera.  The camera source, the text band and image overlay, the
// privacy masks and the JPEG encoder write one JPEG file a frame; a second
// branch codes the same frames with x264enc, stamps the channel's user data
// into them and writes an MP4 file.
//
//   velkor-pipeline [--out DIR] [--frames N] [--size WxH]
//
// It prints the pipeline as a gst-launch-1.0 line (which runs the same with
// LD_PRELOAD=libvelkor-camsim.so), runs it to its end and names the outputs.
// The plugin is found through GST_PLUGIN_PATH.
#include <gst/gst.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bootblock/bootblock.h"
#include "camsim/camsim.h"
#include "common/sample_camera.h"
#include "common/sample_overlay.h"

namespace {

struct Options {
  std::string out = "velkor-out";
  int frames = 50;
  std::string size = "1280x720";
};

// The pipeline, in gst-launch-1.0 syntax.  The source is live: x264enc codes
// without lookahead, or the JPEG branch, whose sink prerolls first, would fill
// its queue and hold back the frames x264enc waits for.  Mask corners count in the frame of
// the channel's maximum resolution (1920x1080); the library scales them to the
// capture size.
std::string description(const Options &o, const std::string &overlay) {
  return "velkorsrc num-buffers=" + std::to_string(o.frames) + " resolution=" + o.size +
         " framerate=25/1"
         " ! velkoroverlay text=\"Velkor camera 1  -  main job\" text-size=4"
         " background=semitransparent image=" +
         overlay +
         " image-x=40 image-y=8"
         " ! velkorprivacymask masks=<\"160,600,560,880,black\",\"700,600,1100,880,red\","
         "\"1150,560,1750,960,blurred\">"
         " ! tee name=t"
         " t. ! queue ! videoconvert ! velkorjpegenc compression=30"
         " ! multifilesink location=" +
         o.out +
         "/frame-%05d.jpg"
         " t. ! queue ! videoconvert ! x264enc speed-preset=superfast key-int-max=25 "
         "tune=zerolatency"
         " ! velkorstamp ! h264parse ! mp4mux ! filesink location=" +
         o.out + "/camera.mp4";
}

bool parse(int argc, char **argv, Options *o) {
  for (int i = 1; i < argc; ++i) {
    const bool has_value = i + 1 < argc;
    if (std::strcmp(argv[i], "--out") == 0 && has_value) {
      o->out = argv[++i];
    } else if (std::strcmp(argv[i], "--frames") == 0 && has_value) {
      o->frames = std::atoi(argv[++i]);
      if (o->frames < 1) return false;
    } else if (std::strcmp(argv[i], "--size") == 0 && has_value) {
      o->size = argv[++i];
    } else {
      return false;
    }
  }
  return true;
}

// Runs the pipeline to EOS; false after an error message.
bool run(GstElement *pipeline) {
  GstBus *bus = gst_element_get_bus(pipeline);
  bool ok = gst_element_set_state(pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
  for (bool done = !ok; !done;) {
    GstMessage *msg =
        gst_bus_timed_pop_filtered(bus, GST_CLOCK_TIME_NONE,
                                   GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR |
                                                  GST_MESSAGE_WARNING | GST_MESSAGE_LATENCY));
    GError *err = nullptr;
    gchar *debug = nullptr;
    switch (GST_MESSAGE_TYPE(msg)) {
      case GST_MESSAGE_ERROR:
        gst_message_parse_error(msg, &err, &debug);
        std::fprintf(stderr, "error from %s: %s\n  %s\n", GST_OBJECT_NAME(msg->src), err->message,
                     debug ? debug : "");
        ok = false;
        done = true;
        break;
      case GST_MESSAGE_LATENCY:
        // The encoder's latency changed: the sinks need the new total.
        gst_bin_recalculate_latency(GST_BIN(pipeline));
        break;
      case GST_MESSAGE_WARNING:
        gst_message_parse_warning(msg, &err, &debug);
        std::fprintf(stderr, "warning from %s: %s\n", GST_OBJECT_NAME(msg->src), err->message);
        break;
      default:
        done = true;
        break;
    }
    g_clear_error(&err);
    g_free(debug);
    gst_message_unref(msg);
  }
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(bus);
  return ok;
}

}  // namespace

int main(int argc, char **argv) {
  gst_init(&argc, &argv);
  Options o;
  if (!parse(argc, argv, &o)) {
    std::fprintf(stderr, "usage: velkor-pipeline [--out DIR] [--frames N] [--size WxH]\n");
    return 2;
  }
  if (g_mkdir_with_parents(o.out.c_str(), 0755) != 0) {
    std::fprintf(stderr, "cannot create %s\n", o.out.c_str());
    return 1;
  }
  const std::string overlay = o.out + "/overlay.ovl";
  if (!velkor::tools::write_sample_overlay(overlay)) {
    std::fprintf(stderr, "cannot write %s\n", overlay.c_str());
    return 1;
  }
  velkor::tools::set_up_sample_camera(o.out);

  const std::string launch = description(o, overlay);
  std::printf("gst-launch-1.0 %s\n\n", launch.c_str());
  GError *err = nullptr;
  GstElement *pipeline = gst_parse_launch(launch.c_str(), &err);
  if (pipeline == nullptr || err != nullptr) {
    std::fprintf(stderr, "cannot build the pipeline: %s\n", err ? err->message : "?");
    g_clear_error(&err);
    if (pipeline) gst_object_unref(pipeline);
    return 1;
  }
  const bool ok = run(pipeline);
  gst_object_unref(pipeline);
  if (!ok) return 1;
  std::printf("JPEG frames: %s/frame-00000.jpg to frame-%05d.jpg\n", o.out.c_str(), o.frames - 1);
  std::printf("MP4 file:    %s/camera.mp4\n", o.out.c_str());
  return 0;
}
