/* SPDX-License-Identifier: LGPL-2.1-or-later */
// velkor-soak: the per-frame work of a camera for a large number of frames, on
// the simulated camera, from several threads as the elements do it; shows that
// memory, descriptors and mappings stay flat.
//
//   velkor-soak [--frames N] [--pipeline] [--max-growth-kb K]
//
// Library threads, N frames each: a JPEG stream (header with the channel's
// user data, time rewrite), an H.264 stream (rate control, SEI user data,
// slice NAL headers, codec data every GOP), an MPEG-4 stream (user data, GOV
// header, configuration every GOP), an overlay element (a text band whose text
// changes every frame, an image overlay), a mask element (masks created, drawn
// and released) and the application changing the trigger data.  With
// --pipeline a pipeline of the velkor plugin (camera source, overlay, privacy
// masks, JPEG encoder, and x264enc with the user data stamp) runs beside them
// for as long as they do, while a seventh thread changes its text, masks and
// trigger data; the plugin is found through GST_PLUGIN_PATH.
//
// The figures are taken before anything starts, after the first tenth of the
// work (when caches and allocator pools are warm), at the end of the work and
// after everything stopped.  The run fails when the descriptors or mappings at
// the end differ from those after the warm-up, when the resident memory grew
// by more than K KiB (default 4096) in between, or when anything of the driver
// (node descriptors, overlay mappings, overlays, masks) is left after the stop.
#include <fcntl.h>
#include <gst/gst.h>
#include <glib/gstdio.h>
#include <gst/velkorlib/gstvelkorlib.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bootblock/bootblock.h"
#include "camsim/camsim.h"
#include "common/descriptors.h"
#include "common/options.h"
#include "common/sample_camera.h"
#include "common/sample_overlay.h"

namespace {

struct Figures {
  long rss_kb = 0;
  int descriptors = 0;
  int node_descriptors = 0;
  int process_mappings = 0;
  int overlay_mappings = 0;
  int driver_overlays = 0;
  int driver_masks = 0;
};

long rss_kb() {
  FILE *f = std::fopen("/proc/self/status", "r");
  long kb = 0;
  char line[256];
  while (f != nullptr && std::fgets(line, sizeof line, f) != nullptr)
    if (std::sscanf(line, "VmRSS: %ld kB", &kb) == 1) break;
  if (f != nullptr) std::fclose(f);
  return kb;
}

int count_mappings() {
  FILE *f = std::fopen("/proc/self/maps", "r");
  int n = 0;
  for (int c; (c = std::fgetc(f)) != EOF;) n += c == '\n';
  std::fclose(f);
  return n;
}

Figures figures() {
  Figures f;
  // The driver's figures first: the simulated camera opens and maps its
  // device files at its first call, and they stay for the whole run.
  f.driver_overlays = camsim_overlay_count();
  CamsimMask masks[64];
  f.driver_masks = camsim_masks(masks, 64);
  f.node_descriptors = camsim_open_descriptors();
  f.overlay_mappings = camsim_live_mappings();
  f.rss_kb = rss_kb();
  f.descriptors = velkor::tools::open_descriptors();
  f.process_mappings = count_mappings();
  return f;
}

// Every thread stops at the warm-up point and at the end; one of them takes
// the figures while the others wait, so that no work is half done.
class Checkpoints {
 public:
  explicit Checkpoints(int threads) : barrier_(threads, Completion{this}) {}
  void arrive() { barrier_.arrive_and_wait(); }
  Figures start, end;

 private:
  struct Completion {
    Checkpoints *self;
    void operator()() noexcept {
      if (self->taken_++ == 0)
        self->start = figures();
      else
        self->end = figures();
    }
  };
  std::barrier<Completion> barrier_;
  int taken_ = 0;
};

using Work = std::function<void(long frame)>;

void jpeg_stream(long frame) {
  static thread_local std::vector<guint8> out(1 << 16);
  guint8 config[440] = {};
  const guint32 rotation = guint32(frame / 1000 % 4);
  const gint32 width = 1280, height = 720;
  std::memcpy(config + 4, &rotation, 4);
  std::memcpy(config + 16, &width, 4);
  std::memcpy(config + 20, &height, 4);
  GstVelkorEncodeContext ctx{};
  ctx.write_pos = out.data();
  ctx.space_left = guint32(out.size());
  const GstVelkorTimeVal tv = {gint32(frame / 25), gint32(frame % 25 * 40000)};
  gst_velkor_lib_jpeg_header(&ctx, config, gint32(frame % 101), gint(frame % 3), 0, &tv, 1);
  const GstVelkorTimeVal later = {tv.tv_sec + 1, tv.tv_usec};
  gst_velkor_lib_update_jpeg_timestamp(out.data(), guint(ctx.write_pos - out.data()), &later, 1);
}

void h264_stream(long frame) {
  static thread_local GstVelkorRateControl rc;
  static thread_local std::vector<guint8> out(4096);
  constexpr long kGop = 32;
  if (frame == 0) gst_velkor_lib_rate_control_init(&rc, 2000, 4000, kGop, 25, 1, 0, 26, 1, 1);
  const bool key = frame % kGop == 0;
  if (key) {
    GstVelkorCodecDataRequest req{};
    req.media_type = "video/x-h264";
    req.width = 1280;
    req.height = 720;
    req.video_standard = 2;
    req.bit_rate = 2000;
    req.frame_rate = 25;
    req.profile = "main";
    if (gst_velkor_lib_get_codec_data_extended(&req)) g_free(req.codec_data);
  }
  // A frame size that follows the QP and the scene, as an encoder's would.
  const guint32 bits = guint32((key ? 400000 : 80000) * (1 + frame % 7) / (1 + rc.qp / 6));
  gst_velkor_lib_rate_control_frame_and_mad_update(&rc, bits, 0, key);
  gst_velkor_lib_rate_control_update(&rc);
  const GstVelkorTimeVal tv = {gint32(frame / 25), 0};
  gst_velkor_lib_insert_user_data(out.data(), key, &tv, GST_VELKOR_CONTAINER_H264, 1);
  GstVelkorEncodeContext ctx{};
  ctx.write_pos = out.data();
  ctx.space_left = guint32(out.size());
  gst_velkor_lib_h264_prepare_nal_header(&ctx);
  gst_velkor_lib_h264_put_nal_header(out.data(), !key);
}

void mpeg4_stream(long frame) {
  static thread_local std::vector<guint8> out(4096);
  if (frame % 30 == 0) {
    mpeg_insert_es_config(out.data(), 3, 1280, 720);
    mpeg_insert_gov_header(out.data(), gint32(frame / 25 % 86400));
  }
  const GstVelkorTimeVal tv = {gint32(frame / 25), 0};
  gst_velkor_lib_insert_user_data(out.data(), 1, &tv, GST_VELKOR_CONTAINER_MPEG4, 1);
}

struct OverlayElement {
  GstVelkorOverlayProp prop{};
  guint32 slots[GST_VELKOR_OVERLAY_SLOTS] = {};
  std::string image;

  void start(const std::string &image_file) {
    image = image_file;
    const int fd = gst_velkor_lib_open_device("video/x-raw-yuv", 1);
    gst_velkor_lib_overlay_init(fd, &prop, nullptr, nullptr);
    prop.frame_width = 1280;
    prop.frame_height = 720;
    prop.bg_color = 4;
    prop.text_size = 3;
    prop.image_file = image.data();
    prop.image_x = 40;
    prop.image_y = 8;
  }
  void frame(long n) {
    std::snprintf(prop.text, sizeof prop.text, "Entrance %ld  frame %ld", n % 4, n);
    prop.position = guint32(n / 500 % 2);
    prop.overlay_type = GST_VELKOR_OVERLAY_TYPE_TEXT;
    gst_velkor_lib_render_overlay(&prop, slots);
    if (n % 25 == 0 || prop.image_moved) {
      prop.overlay_type = GST_VELKOR_OVERLAY_TYPE_IMAGE;
      gst_velkor_lib_render_overlay(&prop, slots);
    }
  }
  void stop() {
    for (guint32 slot = 0; slot < GST_VELKOR_OVERLAY_SLOTS; ++slot)
      gst_velkor_lib_remove_overlay(slots, slot, &prop);
    close(prop.fd);
  }
};

struct MaskElement {
  std::vector<GstVelkorImageMask *> masks;
  const char *const colors[4] = {"black", "red", "grey", "blurred"};

  void frame(long n) {
    if (n % 10 != 0) return;
    if (GstVelkorImageMask *m = gst_velkor_imagemask_create(TRUE, colors[n / 10 % 4])) {
      const gint32 x = gint32(n % 1500), y = gint32(n % 800);
      gst_velkor_imagemask_add_coordinate(m, x, y);
      gst_velkor_imagemask_add_coordinate(m, x + 300, y + 200);
      gst_velkor_imagemask_draw_global_privacymask(m);
      masks.push_back(m);
    }
    // The element keeps four masks and lets the oldest go.
    if (masks.size() > 4) {
      gst_velkor_imagemask_free(masks.front());
      masks.erase(masks.begin());
    }
  }
  void stop() {
    for (GstVelkorImageMask *m : masks) gst_velkor_imagemask_free(m);
    masks.clear();
  }
};

void trigger_data(long frame) {
  // Lengths from none to past what one item holds.
  std::string text = "motion " + std::to_string(frame);
  text.resize(size_t(frame % 300), 'z');
  gchar *p = frame % 50 == 49 ? nullptr : text.data();
  gst_velkor_lib_user_data_set(GST_VELKOR_USER_DATA_TRIGGER, &p, 1);
  gchar *current = nullptr;
  gst_velkor_lib_compare_trigger_data(&current, 1);
  g_free(current);
}

// The reference pipeline; its overlay text, masks and trigger data change
// while it runs.
struct Pipeline {
  GstElement *pipeline = nullptr;
  GstElement *overlay = nullptr, *masks = nullptr, *stamp = nullptr;
  std::atomic<long> frames{0};

  static GstPadProbeReturn count(GstPad *, GstPadProbeInfo *, gpointer self) {
    static_cast<Pipeline *>(self)->frames++;
    return GST_PAD_PROBE_OK;
  }

  bool start(const std::string &image) {
    const std::string launch =
        "velkorsrc is-live=false resolution=320x180 framerate=25/1"
        " ! velkoroverlay name=ov text=start text-size=2"
        " image=" +
        image +
        " ! velkorprivacymask name=pm ! tee name=t"
        " t. ! queue ! videoconvert ! velkorjpegenc compression=40 ! fakesink name=js sync=false"
        " t. ! queue ! videoconvert ! x264enc tune=zerolatency speed-preset=ultrafast"
        " key-int-max=25 ! velkorstamp name=st ! fakesink sync=false";
    GError *err = nullptr;
    pipeline = gst_parse_launch(launch.c_str(), &err);
    if (pipeline == nullptr || err != nullptr) {
      std::fprintf(stderr, "velkor-soak: cannot build the pipeline: %s\n",
                   err != nullptr ? err->message : "?");
      g_clear_error(&err);
      return false;
    }
    overlay = gst_bin_get_by_name(GST_BIN(pipeline), "ov");
    masks = gst_bin_get_by_name(GST_BIN(pipeline), "pm");
    stamp = gst_bin_get_by_name(GST_BIN(pipeline), "st");
    GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline), "js");
    GstPad *pad = gst_element_get_static_pad(sink, "sink");
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, count, this, nullptr);
    gst_object_unref(pad);
    gst_object_unref(sink);
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
      return false;
    return gst_element_get_state(pipeline, nullptr, nullptr, GST_CLOCK_TIME_NONE) ==
           GST_STATE_CHANGE_SUCCESS;
  }
  // Two masks, taken away and added again at other places.
  void change(long n) {
    const std::string text = "Entrance " + std::to_string(n);
    g_object_set(overlay, "text", text.c_str(), nullptr);
    const int x = int(n % 8) * 100;
    const std::string set = "<\"" + std::to_string(x) + ",100," + std::to_string(x + 300) +
                            ",300,black\",\"900,500,1500,900," + (n % 2 == 0 ? "red" : "blurred") +
                            "\">";
    gst_util_set_object_arg(G_OBJECT(masks), "masks", set.c_str());
    const std::string trigger = "pipeline trigger " + std::to_string(n);
    g_object_set(stamp, "trigger-data", trigger.c_str(), nullptr);
  }
  // Ends the stream and waits for its end; false after an error.
  bool finish() {
    gst_element_send_event(pipeline, gst_event_new_eos());
    GstBus *bus = gst_element_get_bus(pipeline);
    GstMessage *msg = gst_bus_timed_pop_filtered(
        bus, GST_CLOCK_TIME_NONE, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    const bool ok = GST_MESSAGE_TYPE(msg) == GST_MESSAGE_EOS;
    if (!ok) {
      GError *err = nullptr;
      gst_message_parse_error(msg, &err, nullptr);
      std::fprintf(stderr, "velkor-soak: pipeline error: %s\n", err->message);
      g_clear_error(&err);
    }
    gst_message_unref(msg);
    gst_object_unref(bus);
    return ok;
  }
  void stop() {
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(overlay);
    gst_object_unref(masks);
    gst_object_unref(stamp);
    gst_object_unref(pipeline);
  }
};

void print(const char *when, const Figures &f) {
  std::printf(
      "%-6s rss %ld KiB, descriptors %d (driver nodes %d), mappings %d (overlay memory %d), "
      "driver overlays %d, driver masks %d\n",
      when, f.rss_kb, f.descriptors, f.node_descriptors, f.process_mappings, f.overlay_mappings,
      f.driver_overlays, f.driver_masks);
}

}  // namespace

int main(int argc, char **argv) {
  gint64 frames = 100000, max_growth_kb = 4096;
  gboolean with_pipeline = FALSE;
  const GOptionEntry entries[] = {
      {"frames", 0, 0, G_OPTION_ARG_INT64, &frames, "Frames per library thread (at least 10)", "N"},
      {"pipeline", 0, 0, G_OPTION_ARG_NONE, &with_pipeline,
       "Run a pipeline of the velkor plugin beside the threads", nullptr},
      {"max-growth-kb", 0, 0, G_OPTION_ARG_INT64, &max_growth_kb,
       "Resident memory growth after the warm-up that fails the run, in KiB", "K"},
      {}};
  g_option_context_free(velkor::tools::parse_options(
      &argc, &argv, "velkor-soak",
      "The per-frame work of a camera on the simulated camera, from several threads; fails "
      "when memory, descriptors or mappings grow.",
      entries, gst_init_get_option_group()));
  if (frames < 10) frames = 10;

  gchar *dir = g_dir_make_tmp("velkor-soak-XXXXXX", nullptr);
  const std::string image = dir != nullptr ? std::string(dir) + "/overlay.ovl" : "";
  if (dir == nullptr || !velkor::tools::set_up_sample_camera(dir) ||
      !velkor::tools::write_sample_overlay(image)) {
    std::fprintf(stderr, "velkor-soak: cannot set up the camera's files\n");
    return 1;
  }
  const Figures before = figures();

  OverlayElement overlay;
  overlay.start(image);
  MaskElement mask_element;
  Pipeline pipeline;
  std::vector<Work> works = {
      jpeg_stream,
      h264_stream,
      mpeg4_stream,
      [&](long n) { overlay.frame(n); },
      [&](long n) { mask_element.frame(n); },
      trigger_data,
  };
  if (with_pipeline) {
    if (!pipeline.start(image)) {
      overlay.stop();
      g_free(dir);
      return 1;
    }
    works.push_back([&](long n) {
      if (n % 100 == 0) pipeline.change(n / 100);
    });
  }

  const long warm = frames / 10;
  Checkpoints checkpoints(int(works.size()));
  std::vector<std::thread> threads;
  for (const Work &work : works)
    threads.emplace_back([&, work] {
      for (long n = 0; n < frames; ++n) {
        if (n == warm) checkpoints.arrive();
        work(n);
      }
      checkpoints.arrive();
    });
  for (std::thread &t : threads) t.join();
  bool ok = true;
  if (with_pipeline) {
    ok = pipeline.finish();
    pipeline.stop();
  }
  overlay.stop();
  mask_element.stop();
  const Figures after = figures();

  std::printf("velkor-soak: %" G_GINT64_FORMAT " frames in each of %zu threads (%" G_GINT64_FORMAT
              " in all)",
              frames, works.size(), frames * gint64(works.size()));
  if (with_pipeline) std::printf(", pipeline %ld frames", pipeline.frames.load());
  std::printf("\n");
  print("before", before);
  print("start", checkpoints.start);
  print("end", checkpoints.end);
  print("after", after);
  const Figures &s = checkpoints.start, &e = checkpoints.end;
  const long growth = e.rss_kb - s.rss_kb;
  std::printf("rss growth %ld KiB (limit %" G_GINT64_FORMAT " KiB)\n", growth, max_growth_kb);
  if (e.descriptors != s.descriptors || e.process_mappings != s.process_mappings) {
    std::printf("velkor-soak: FAILED: descriptors or mappings changed during the run\n");
    ok = false;
  }
  if (after.descriptors != before.descriptors || after.node_descriptors != 0 ||
      after.overlay_mappings != 0 || after.driver_overlays != 0 || after.driver_masks != 0) {
    std::printf("velkor-soak: FAILED: descriptors or driver state left behind\n");
    ok = false;
  }
  if (growth > max_growth_kb) {
    std::printf("velkor-soak: FAILED: resident memory grew\n");
    ok = false;
  }
  camsim_redirect_path(velkor::tools::kReleaseVariables, nullptr);
  const std::string variables = std::string(dir) + "/release-variables";
  g_unlink(variables.c_str());
  g_unlink(image.c_str());
  g_rmdir(dir);
  g_free(dir);
  if (ok) std::printf("velkor-soak: flat\n");
  return ok ? 0 : 1;
}
