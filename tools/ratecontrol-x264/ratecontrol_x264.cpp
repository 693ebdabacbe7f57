/* SPDX-License-Identifier: LGPL-2.1-or-later */
// The library's rate controller on a real encoder, side by side with that
// encoder's own rate control.  libx264 takes a QP per picture, as the
// camera's H.264 hardware does: one run encodes each sequence with the QP that
// the controller picks for every frame, reports each frame's size back to it
// and drops the frames it decides to skip; two more runs give x264 the same
// target for its one-pass bit rate control, once with a one-second VBV and
// once without one.  x264 runs on one thread with one slice per picture, so
// that the figures do not depend on the machine's processors.
//
//   ratecontrol-x264 [--seconds N] [--preset NAME] [--only TEXT] [--out DIR]
//
// Sequences: GStreamer test patterns with motion, and a camera-like scene
// drawn here (a textured street with sensor noise, passing objects, a cut to
// a second view half way).
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/velkorlib/gstvelkorlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <x264.h>
}

#include "common/options.h"

namespace {

constexpr int kFps = 25;
constexpr int kGop = 32;
constexpr guint8 kFirstQp = 22;
constexpr int kMode = 0;

// One I420 picture.
struct Picture {
  int width = 0, height = 0;
  std::vector<guint8> planes;  // Y, then U, then V
  guint8 *y() { return planes.data(); }
  guint8 *u() { return planes.data() + size_t(width) * height; }
  guint8 *v() { return u() + size_t(width / 2) * (height / 2); }
  void resize(int w, int h) {
    width = w;
    height = h;
    planes.assign(size_t(w) * h * 3 / 2, 0);
  }
};

// A source of pictures: fills the next one, false at the end.
using Source = std::function<bool(Picture &)>;

// Frames of a GStreamer pipeline that ends in "appsink name=sink", as I420.
class GstSource {
 public:
  GstSource(const std::string &pipeline, int width, int height, int frames) {
    char caps[160];
    std::snprintf(caps, sizeof caps,
                  " ! video/x-raw,format=I420,width=%d,height=%d,framerate=%d/1 ! appsink "
                  "name=sink sync=false",
                  width, height, kFps);
    GError *error = nullptr;
    const std::string desc = pipeline + " num-buffers=" + std::to_string(frames) + caps;
    pipeline_ = gst_parse_launch(desc.c_str(), &error);
    if (pipeline_ == nullptr) {
      std::fprintf(stderr, "pipeline %s: %s\n", desc.c_str(), error ? error->message : "?");
      g_clear_error(&error);
      return;
    }
    sink_ = gst_bin_get_by_name(GST_BIN(pipeline_), "sink");
    gst_element_set_state(pipeline_, GST_STATE_PLAYING);
  }
  ~GstSource() {
    if (sink_ != nullptr) gst_object_unref(sink_);
    if (pipeline_ != nullptr) {
      gst_element_set_state(pipeline_, GST_STATE_NULL);
      gst_object_unref(pipeline_);
    }
  }
  GstSource(const GstSource &) = delete;
  GstSource &operator=(const GstSource &) = delete;

  bool next(Picture &pic) {
    if (sink_ == nullptr) return false;
    GstSample *sample = gst_app_sink_pull_sample(GST_APP_SINK(sink_));
    if (sample == nullptr) return false;
    GstBuffer *buffer = gst_sample_get_buffer(sample);
    GstMapInfo map;
    bool ok = gst_buffer_map(buffer, &map, GST_MAP_READ) && map.size >= pic.planes.size();
    if (ok) {
      std::memcpy(pic.planes.data(), map.data, pic.planes.size());
      gst_buffer_unmap(buffer, &map);
    }
    gst_sample_unref(sample);
    return ok;
  }

 private:
  GstElement *pipeline_ = nullptr;
  GstElement *sink_ = nullptr;
};

// A street seen by a fixed camera: a detailed background (value noise of
// several octaves over a lit gradient) with trees swaying at the top, objects
// of their own texture passing at different speeds, sensor noise on every
// pixel, and a cut to a second, darker view half way.
class CameraScene {
 public:
  CameraScene(int width, int height, int frames)
      : width_(width), height_(height), frames_(frames), rng_(0x2545F491u) {
    for (int view = 0; view < 2; ++view) background_[view] = make_background(view);
  }

  bool next(Picture &pic) {
    if (frame_ >= frames_) return false;
    const int view = frame_ < frames_ / 2 ? 0 : 1;
    const std::vector<guint8> &bg = background_[view];
    guint8 *y = pic.y();
    // Trees in the top third sway in the wind: their rows shift by a few pixels.
    for (int row = 0; row < height_; ++row) {
      const int sway =
          row < height_ / 3 ? int(std::lround(3.0 * std::sin(frame_ * 0.35 + row * 0.04))) : 0;
      const guint8 *src = &bg[size_t(row) * width_];
      guint8 *dst = y + size_t(row) * width_;
      for (int x = 0; x < width_; ++x)
        dst[x] = clamp(src[std::clamp(x + sway, 0, width_ - 1)] + noise());
    }
    // Three passing objects: a car each way and a slow cyclist.
    const int t = frame_;
    draw_object(pic, (t * 14) % (width_ + width_ / 4) - width_ / 8, height_ * 55 / 100, width_ / 6,
                height_ / 8, 200 - 60 * view);
    draw_object(pic, width_ - (t * 9) % (width_ + width_ / 4), height_ * 70 / 100, width_ / 5,
                height_ / 7, 60 + 30 * view);
    draw_object(pic, (t * 3) % width_, height_ * 40 / 100, width_ / 30, height_ / 10, 150);
    // Chroma: a muted tint per view, with a little noise.
    const size_t chroma = size_t(width_ / 2) * (height_ / 2);
    for (size_t i = 0; i < chroma; ++i) {
      pic.u()[i] = clamp(120 + 8 * view + noise() / 2);
      pic.v()[i] = clamp(132 - 6 * view + noise() / 2);
    }
    ++frame_;
    return true;
  }

 private:
  static guint8 clamp(int v) { return static_cast<guint8>(std::clamp(v, 0, 255)); }

  guint32 random() {
    rng_ ^= rng_ << 13;
    rng_ ^= rng_ >> 17;
    rng_ ^= rng_ << 5;
    return rng_;
  }
  // What is left of the sensor's noise after the camera's own filtering: -1 to 1.
  int noise() { return int(random() % 3) - 1; }

  // Value noise: random values on a lattice of the cell size, smoothly
  // interpolated; octaves of halving cell size and amplitude.
  std::vector<guint8> make_background(int view) {
    std::vector<float> acc(size_t(width_) * height_, 0.0f);
    float amplitude = 48.0f;
    for (int cell = 256; cell >= 2; cell /= 2, amplitude *= 0.6f) {
      const int gw = width_ / cell + 2, gh = height_ / cell + 2;
      std::vector<float> lattice(size_t(gw) * gh);
      for (float &v : lattice) v = float(random() % 1000) / 1000.0f - 0.5f;
      for (int yy = 0; yy < height_; ++yy) {
        const float fy = float(yy) / cell;
        const int y0 = int(fy);
        const float ty = fy - y0, sy = ty * ty * (3 - 2 * ty);
        for (int xx = 0; xx < width_; ++xx) {
          const float fx = float(xx) / cell;
          const int x0 = int(fx);
          const float tx = fx - x0, sx = tx * tx * (3 - 2 * tx);
          const float *l = &lattice[size_t(y0) * gw + x0];
          const float top = l[0] + (l[1] - l[0]) * sx;
          const float bottom = l[gw] + (l[gw + 1] - l[gw]) * sx;
          acc[size_t(yy) * width_ + xx] += amplitude * (top + (bottom - top) * sy);
        }
      }
    }
    std::vector<guint8> bg(acc.size());
    for (int yy = 0; yy < height_; ++yy) {
      // Sky above, a lit road below; the second view is darker.
      const float light =
          (yy < height_ / 3 ? 170.0f : 110.0f + 40.0f * yy / height_) - 45.0f * view;
      for (int xx = 0; xx < width_; ++xx) {
        const size_t i = size_t(yy) * width_ + xx;
        bg[i] = clamp(int(light + acc[i] * (yy < height_ / 3 ? 0.4f : 1.0f)));
      }
    }
    return bg;
  }

  void draw_object(Picture &pic, int x, int y, int w, int h, int luma) {
    for (int yy = std::max(0, y); yy < std::min(height_, y + h); ++yy)
      for (int xx = std::max(0, x); xx < std::min(width_, x + w); ++xx)
        pic.y()[size_t(yy) * width_ + xx] =
            clamp(luma + ((xx - x) / 6 % 2) * 18 - ((yy - y) / 9 % 2) * 12 + noise());
  }

  int width_, height_, frames_, frame_ = 0;
  guint32 rng_;
  std::vector<guint8> background_[2];
};

struct Sequence {
  std::string name;
  std::string pipeline;  // empty: the camera scene
};

const Sequence kSequences[] = {
    {"ball", "videotestsrc pattern=ball motion=sweep"},
    {"smpte-moving", "videotestsrc pattern=smpte horizontal-speed=2"},
    {"camera-scene", ""},
};

struct Scenario {
  int sequence;  // index into kSequences
  int width, height;
  guint32 kbit;  // requested rate, kbit/s of 1024 bit/s as the controller counts
};

const Scenario kScenarios[] = {
    {0, 1920, 1080, 1000}, {1, 1920, 1080, 4000}, {2, 1920, 1080, 2000}, {2, 1920, 1080, 300},
    {0, 1280, 720, 500},   {1, 1280, 720, 2000},  {2, 1280, 720, 1000},  {2, 1280, 720, 150},
};

std::unique_ptr<GstSource> gst_source;
std::unique_ptr<CameraScene> scene;

Source make_source(const Sequence &seq, int width, int height, int frames) {
  gst_source.reset();
  scene.reset();
  if (seq.pipeline.empty()) {
    scene = std::make_unique<CameraScene>(width, height, frames);
    return [](Picture &p) { return scene->next(p); };
  }
  gst_source = std::make_unique<GstSource>(seq.pipeline, width, height, frames);
  return [](Picture &p) { return gst_source->next(p); };
}

double plane_mse(const guint8 *a, const guint8 *b, size_t n) {
  double sum = 0;
  for (size_t i = 0; i < n; ++i) {
    const int d = int(a[i]) - int(b[i]);
    sum += d * d;
  }
  return sum / double(n);
}

double psnr(double mse) {
  return mse <= 0 ? 100.0 : std::min(100.0, 10.0 * std::log10(255.0 * 255.0 / mse));
}

struct Result {
  double ratio = 0;         // achieved / requested
  double worst_window = 0;  // the highest one second of frames / requested
  long skipped = 0, inputs = 0;
  double psnr_y = 0;  // mean over every shown frame; a skipped frame shows the one before
  int qp_low = 99, qp_high = 0;
};

enum class Control { kController, kX264Vbv, kX264 };

const char *control_name(Control c) {
  switch (c) {
    case Control::kController:
      return "velkor, mode 0, skipping";
    case Control::kX264Vbv:
      return "x264 ABR + 1 s VBV";
    case Control::kX264:
      return "x264 ABR, no VBV";
  }
  return "";
}

Result encode(const Scenario &s, Control control, int seconds, const char *preset) {
  const Sequence &seq = kSequences[s.sequence];
  const int frames = seconds * kFps;
  Source source = make_source(seq, s.width, s.height, frames);

  GstVelkorRateControl rc;
  gst_velkor_lib_rate_control_init(&rc, s.kbit, 0, kGop, kFps, 1, kMode, kFirstQp, 1, 0);
  const double requested = rc.bitrate;  // bit/s

  x264_param_t param;
  // No lookahead and no B frames, as a camera streams; no psychovisual
  // tuning, so that PSNR compares the two fairly.
  x264_param_default_preset(&param, preset, "psnr,zerolatency");  // checked in main
  // One thread and one slice: with threads chosen from the processors,
  // zero-latency tuning makes each thread a slice, and the sizes change with
  // the machine.
  param.i_threads = 1;
  param.i_lookahead_threads = 1;
  param.b_sliced_threads = 0;
  param.i_slice_count = 1;
  param.i_width = s.width;
  param.i_height = s.height;
  param.i_csp = X264_CSP_I420;
  param.i_fps_num = kFps;
  param.i_fps_den = 1;
  param.i_keyint_max = param.i_keyint_min = kGop;
  param.i_scenecut_threshold = 0;
  param.b_full_recon = 1;
  param.i_log_level = X264_LOG_ERROR;
  if (control == Control::kController) {
    // Every picture's QP is forced; x264's constant-QP mode would hold forced
    // QPs within a few steps of its constant, the quality mode does not.
    param.rc.i_rc_method = X264_RC_CRF;
    param.rc.i_qp_min = 1;
    param.rc.i_qp_max = 51;
  } else {
    param.rc.i_rc_method = X264_RC_ABR;
    param.rc.i_bitrate = int(std::lround(requested / 1000.0));
    if (control == Control::kX264Vbv) {
      param.rc.i_vbv_max_bitrate = param.rc.i_bitrate;
      param.rc.i_vbv_buffer_size = param.rc.i_bitrate;  // one second
    }
  }
  x264_param_apply_profile(&param, "main");
  x264_t *encoder = x264_encoder_open(&param);
  if (encoder == nullptr) {
    std::fprintf(stderr, "x264_encoder_open failed\n");
    std::exit(1);
  }

  Picture input, shown;
  input.resize(s.width, s.height);
  shown.resize(s.width, s.height);
  x264_picture_t pic, out;
  x264_picture_init(&pic);
  pic.img.i_csp = X264_CSP_I420;
  pic.img.i_plane = 3;

  Result r;
  std::deque<double> last_second;
  double window = 0, total = 0, psnr_sum = 0;
  guint32 to_skip = 0;
  long encoded = 0;
  guint8 qp = rc.qp;
  const size_t luma = size_t(s.width) * s.height;
  for (long frame = 0; source(input); ++frame) {
    ++r.inputs;
    double bits = 0;
    if (to_skip > 0) {
      --to_skip;
      ++r.skipped;
    } else {
      pic.img.plane[0] = input.y();
      pic.img.plane[1] = input.u();
      pic.img.plane[2] = input.v();
      pic.img.i_stride[0] = s.width;
      pic.img.i_stride[1] = pic.img.i_stride[2] = s.width / 2;
      pic.i_pts = frame;
      const bool key = encoded % kGop == 0;
      pic.i_type = key ? X264_TYPE_IDR : X264_TYPE_AUTO;
      pic.i_qpplus1 = control == Control::kController ? qp + 1 : X264_QP_AUTO;
      x264_nal_t *nals;
      int n_nals;
      const int size = x264_encoder_encode(encoder, &nals, &n_nals, &pic, &out);
      if (size <= 0) {
        std::fprintf(stderr, "frame %ld: no output\n", frame);
        std::exit(1);
      }
      bits = 8.0 * size;
      ++encoded;
      const int used = out.i_qpplus1 > 0 ? out.i_qpplus1 - 1 : qp;
      r.qp_low = std::min(r.qp_low, used);
      r.qp_high = std::max(r.qp_high, used);
      // The reconstruction's luma (its chroma comes interleaved, and PSNR is of Y).
      for (int row = 0; row < s.height; ++row)
        std::memcpy(shown.y() + size_t(row) * s.width,
                    out.img.plane[0] + size_t(row) * out.img.i_stride[0], size_t(s.width));
      if (control == Control::kController) {
        gst_velkor_lib_rate_control_frame_and_mad_update(&rc, guint32(bits), 0, out.b_keyframe);
        qp = gst_velkor_lib_rate_control_update(&rc);
        to_skip = rc.skip_frames;
      }
    }
    psnr_sum += psnr(plane_mse(input.y(), shown.y(), luma));
    total += bits;
    window += bits;
    last_second.push_back(bits);
    if (last_second.size() > size_t(kFps)) {
      window -= last_second.front();
      last_second.pop_front();
    }
    if (last_second.size() == size_t(kFps))
      r.worst_window = std::max(r.worst_window, window / requested);
  }
  x264_encoder_close(encoder);
  if (r.inputs > 0) {
    r.ratio = total / (double(r.inputs) / kFps) / requested;
    r.psnr_y = psnr_sum / double(r.inputs);
  }
  if (control != Control::kController) {
    // x264 picks QPs per macroblock; the frame QP is not reported.
    r.qp_low = r.qp_high = -1;
  }
  return r;
}

std::string qp_range(const Result &r) {
  return r.qp_low < 0 ? "–" : std::to_string(r.qp_low) + "–" + std::to_string(r.qp_high);
}

}  // namespace

int main(int argc, char **argv) {
  gint seconds = 30;
  gchar *preset = nullptr, *only = nullptr, *out = nullptr;
  const GOptionEntry entries[] = {
      {"seconds", 0, 0, G_OPTION_ARG_INT, &seconds, "Length of each sequence (default 30)", "N"},
      {"preset", 0, 0, G_OPTION_ARG_STRING, &preset, "x264 preset of every run (default veryfast)",
       "NAME"},
      {"only", 0, 0, G_OPTION_ARG_STRING, &only,
       "Only the scenarios whose sequence/WxH/kbit holds TEXT, e.g. camera-scene/1280x720", "TEXT"},
      {"out", 0, 0, G_OPTION_ARG_FILENAME, &out, "Also write the table to DIR/ratecontrol-x264.md",
       "DIR"},
      {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr}};
  constexpr const char *kProgram = "ratecontrol-x264";
  GOptionContext *context = velkor::tools::parse_options(
      &argc, &argv, kProgram,
      "The library's rate controller on libx264 beside x264's own rate control.", entries,
      gst_init_get_option_group());
  if (seconds < 1) velkor::tools::usage_error(context, kProgram, "--seconds takes 1 or more");
  const std::string preset_name = velkor::tools::take_string(preset, "veryfast");
  const std::string filter = velkor::tools::take_string(only);
  const std::string out_dir = velkor::tools::take_string(out);
  x264_param_t check;
  if (x264_param_default_preset(&check, preset_name.c_str(), nullptr) < 0) {
    const std::string why = "x264 has no preset \"" + preset_name + "\"";
    velkor::tools::usage_error(context, kProgram, why.c_str());
  }
  auto scenario_name = [](const Scenario &sc) {
    return kSequences[sc.sequence].name + "/" + std::to_string(sc.width) + "x" +
           std::to_string(sc.height) + "/" + std::to_string(sc.kbit);
  };
  if (std::none_of(std::begin(kScenarios), std::end(kScenarios), [&](const Scenario &sc) {
        return scenario_name(sc).find(filter) != std::string::npos;
      })) {
    const std::string why = "--only \"" + filter + "\" matches no scenario";
    velkor::tools::usage_error(context, kProgram, why.c_str());
  }
  g_option_context_free(context);

  std::string table =
      "| sequence | size | kbit/s | control | achieved / requested | worst 1 s / requested | "
      "skipped | QP range | PSNR Y (dB) |\n|---|---|---:|---|---:|---:|---:|---|---:|\n";
  std::printf("%s", table.c_str());
  for (const Scenario &s : kScenarios) {
    if (scenario_name(s).find(filter) == std::string::npos) continue;
    for (Control control : {Control::kController, Control::kX264Vbv, Control::kX264}) {
      const Result r = encode(s, control, seconds, preset_name.c_str());
      char line[512];
      std::snprintf(line, sizeof line,
                    "| %s | %dx%d | %u | %s | %.3f | %.3f | %ld (%.1f %%) | %s | %.2f |\n",
                    kSequences[s.sequence].name.c_str(), s.width, s.height, s.kbit,
                    control_name(control), r.ratio, r.worst_window, r.skipped,
                    r.inputs ? 100.0 * double(r.skipped) / double(r.inputs) : 0.0,
                    qp_range(r).c_str(), r.psnr_y);
      std::printf("%s", line);
      std::fflush(stdout);
      table += line;
    }
  }
  gst_source.reset();
  if (!out_dir.empty()) {
    const std::string path = out_dir + "/ratecontrol-x264.md";
    g_mkdir_with_parents(out_dir.c_str(), 0755);
    std::ofstream file(path);
    file << table;
    file.close();
    if (!file) {
      std::fprintf(stderr, "%s: cannot write %s\n", kProgram, path.c_str());
      return 1;
    }
  }
  return 0;
}
