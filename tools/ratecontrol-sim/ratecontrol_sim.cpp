/* SPDX-License-Identifier: LGPL-2.1-or-later */
// ratecontrol-sim: how well the frame-layer rate controller holds a bit rate.
//
//   ratecontrol-sim [--out DIR] [--seconds N] [--seed N] [--no-plot]
//
// A model encoder stands in for the camera's: a frame's size follows the
// complexity of its scene and the QP (about halving per +6 QP), with noise,
// scene cuts and a key frame every GOP.  For each scenario the controller
// picks every frame's QP and, with skipping on, drops input frames.  The tool
// prints one Markdown table row per scenario, writes DIR/<scenario>.csv with
// the per-frame trace and, when gnuplot is on the PATH, DIR/<scenario>.png
// with the QP and the one-second bit rate over time.
#include <gst/velkorlib/ratecontrol.h>

#include "common/options.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <vector>

extern char **environ;

namespace {

struct Scenario {
  const char *name;
  guint32 kbit;  // requested rate, kbit/s
  gint32 fps;
  gint32 mode;
  bool gop_mode;
  bool skip;
  gint32 gop_length;
  double content;  // how demanding the scenes are: 1 fits the rate near QP 30
};

constexpr Scenario kScenarios[] = {
    {"256k-15fps-m0", 256, 15, 0, false, false, 32, 1.0},
    {"256k-15fps-m0-skip", 256, 15, 0, false, true, 32, 1.0},
    {"512k-25fps-m1-skip", 512, 25, 1, false, true, 32, 1.0},
    {"512k-25fps-m1-gop-skip", 512, 25, 1, true, true, 32, 1.0},
    {"1M-25fps-m0", 1000, 25, 0, false, false, 32, 1.0},
    {"1M-25fps-m0-gop", 1000, 25, 0, true, false, 32, 1.0},
    {"1M-25fps-m0-gop-skip", 1000, 25, 0, true, true, 32, 1.0},
    {"2M-15fps-m2-gop8", 2000, 15, 2, true, false, 8, 1.0},
    {"2M-30fps-m2-skip", 2000, 30, 2, false, true, 32, 1.0},
    {"2M-30fps-m2-gop-skip", 2000, 30, 2, true, true, 60, 1.0},
    {"4M-30fps-m0-gop", 4000, 30, 0, true, false, 32, 1.0},
    {"4M-60fps-m1-skip", 4000, 60, 1, false, true, 60, 1.0},
    {"8M-60fps-m0-gop-skip", 8000, 60, 0, true, true, 60, 1.0},
    {"8M-60fps-m2", 8000, 60, 2, false, false, 32, 1.0},
    {"1M-25fps-m0-hard-skip", 1000, 25, 0, false, true, 32, 4.0},
    {"1M-25fps-m1-hard-gop-skip", 1000, 25, 1, true, true, 32, 4.0},
};

constexpr guint8 kInitialQp = 22;  // also the lowest QP the controller will use

// Frame sizes of a model encoder.  A P frame of a scene of complexity c at QP q
// takes c * budget * 2^((30 - q) / 6) bits; key frames take five times that,
// the first frame after a cut three times.  Scenes last 4 to 12 seconds.
class ModelEncoder {
 public:
  ModelEncoder(const Scenario &s, guint32 seed)
      : budget_(double(s.kbit) * 1024.0 / s.fps), fps_(s.fps), content_(s.content), rng_(seed) {
    new_scene();
  }

  // Called once per input frame, encoded or skipped: scenes run on the clock.
  bool tick() {
    if (--scene_left_ > 0) return false;
    new_scene();
    return true;
  }

  guint32 frame_bits(guint8 qp, bool key, bool cut) {
    double bits = complexity_ * budget_ * std::exp2((30.0 - qp) / 6.0);
    if (key)
      bits *= 5.0;
    else if (cut)
      bits *= 3.0;
    bits *= std::exp(0.15 * gaussian());
    return static_cast<guint32>(std::min(bits, 4.0e9));
  }

  double complexity() const { return complexity_; }

 private:
  // Uniform in (0, 1] from the generator's raw output, which the standard fixes.
  double uniform() { return (double(rng_() >> 8) + 1.0) / 16777216.0; }
  double gaussian() {
    return std::sqrt(-2.0 * std::log(uniform())) * std::cos(6.283185307 * uniform());
  }
  void new_scene() {
    complexity_ = content_ * 0.4 * std::pow(6.25, uniform());  // 0.4 to 2.5, log-uniform
    scene_left_ = static_cast<int>(fps_ * (4.0 + 8.0 * uniform()));
  }

  double budget_;
  int fps_;
  double content_;
  std::mt19937 rng_;
  double complexity_ = 1.0;
  int scene_left_ = 0;
};

struct Result {
  double ratio = 0;         // achieved / requested
  double worst_window = 0;  // the highest one-second window / requested
  int qp_low = 99, qp_high = 0, qp_changes = 0;
  long skipped = 0, inputs = 0;
};

Result run(const Scenario &s, int seconds, guint32 seed, const std::string &csv_path) {
  GstVelkorRateControl rc;
  gst_velkor_lib_rate_control_init(&rc, s.kbit, 0, s.gop_length, s.fps, 1, s.mode, kInitialQp,
                                   s.skip, s.gop_mode);
  ModelEncoder encoder(s, seed);
  FILE *csv = std::fopen(csv_path.c_str(), "w");
  if (csv != nullptr)
    std::fprintf(csv,
                 "frame,time_s,encoded,key,scene_cut,complexity,qp,bits,fullness,frame_target,"
                 "window_kbit_s,controller_window_kbit_s\n");

  const double requested = rc.bitrate;
  Result r;
  std::deque<guint32> last_second;  // bits of the last fps input frames
  double window_sum = 0, total = 0;
  guint8 qp = rc.qp;
  int prev_qp = -1;
  long encoded = 0;
  guint32 to_skip = 0;
  bool cut_pending = false;
  r.inputs = static_cast<long>(seconds) * s.fps;
  for (long frame = 0; frame < r.inputs; ++frame) {
    if (encoder.tick()) cut_pending = true;
    guint32 bits = 0;
    bool key = false, cut = false;
    const bool skipped = to_skip > 0;
    if (skipped) {
      --to_skip;
      ++r.skipped;
    } else {
      key = encoded % s.gop_length == 0;
      cut = cut_pending;
      cut_pending = false;
      bits = encoder.frame_bits(qp, key, cut);
      ++encoded;
      r.qp_low = std::min<int>(r.qp_low, qp);
      r.qp_high = std::max<int>(r.qp_high, qp);
      if (prev_qp >= 0 && qp != prev_qp) ++r.qp_changes;
      prev_qp = qp;
    }

    total += bits;
    window_sum += bits;
    last_second.push_back(bits);
    if (last_second.size() > static_cast<size_t>(s.fps)) {
      window_sum -= last_second.front();
      last_second.pop_front();
    }
    if (last_second.size() == static_cast<size_t>(s.fps))
      r.worst_window = std::max(r.worst_window, window_sum / requested);

    const guint8 used_qp = qp;
    if (!skipped) {
      gst_velkor_lib_rate_control_frame_and_mad_update(&rc, bits, 0, key);
      qp = gst_velkor_lib_rate_control_update(&rc);
      if (rc.skip_frames_enabled) to_skip = rc.skip_frames;
    }
    if (csv != nullptr)
      std::fprintf(csv, "%ld,%.4f,%d,%d,%d,%.3f,%u,%u,%d,%d,%.1f,%.1f\n", frame,
                   double(frame) / s.fps, !skipped, key, cut, encoder.complexity(), used_qp, bits,
                   rc.fullness, rc.frame_target, window_sum / 1024.0,
                   rc.window_bits[rc.history_index] / 1024.0);
  }
  if (csv != nullptr) std::fclose(csv);
  r.ratio = total / seconds / requested;
  return r;
}

// A path as a single-quoted gnuplot string, in which '' stands for '.
std::string gnuplot_quoted(const std::string &path) {
  std::string out = "'";
  for (char c : path) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

bool plot(const Scenario &s, const std::string &dir) {
  const std::string script = dir + "/" + s.name + ".gp";
  const std::string csv = gnuplot_quoted(dir + "/" + s.name + ".csv");
  const std::string png = gnuplot_quoted(dir + "/" + s.name + ".png");
  FILE *gp = std::fopen(script.c_str(), "w");
  if (gp == nullptr) return false;
  const double kbit = s.kbit;  // the trace is in kbit/s too
  std::fprintf(gp,
               "set terminal pngcairo size 1000,640 noenhanced font 'DejaVu Sans,10'\n"
               "set output %s\n"
               "set datafile separator ','\n"
               "set multiplot layout 2,1 title '%s: %u kbit/s, %d fps, mode %d, GOP %d%s%s'\n"
               "set grid\nset key top right\nset ylabel 'kbit/s'\nset format x ''\n"
               "set yrange [0:*]\n"
               "plot %s every ::%d using 2:11 with lines lw 1.2 title 'last second', "
               "%g with lines dt 2 lc rgb 'black' title 'requested', "
               "%g with lines dt 3 lc rgb 'dark-green' title 'aimed at (95 %%)', "
               "%g with lines dt 2 lw 1.5 lc rgb 'red' title 'skip threshold (105 %%)'\n"
               "set format x '%%g'\nset xlabel 'time (s)'\nset ylabel 'QP'\n"
               "set yrange [*:*]\nset offsets 0, 0, 1, 1\n"
               "plot %s using 2:($3 == 1 ? $7 : 1/0) with steps lw 1.2 title 'QP', "
               "%s using 2:($3 == 0 ? %d : 1/0) with points pt 7 ps 0.3 lc rgb 'red' "
               "title 'skipped frame'\n"
               "unset multiplot\n",
               png.c_str(), s.name, s.kbit, s.fps, s.mode, s.gop_length,
               s.gop_mode ? ", GOP mode" : "", s.skip ? ", skipping" : "", csv.c_str(), s.fps, kbit,
               kbit * 0.95, kbit * 1.05, csv.c_str(), csv.c_str(), kInitialQp - 1);
  std::fclose(gp);

  // Run without a shell: the paths go to gnuplot as they are.
  char program[] = "gnuplot";
  std::vector<char> script_arg(script.begin(), script.end());
  script_arg.push_back('\0');
  char *argv[] = {program, script_arg.data(), nullptr};
  pid_t pid;
  if (posix_spawnp(&pid, program, nullptr, nullptr, argv, environ) != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char **argv) {
  gchar *out_option = nullptr;
  gint seconds = 120;
  gint64 seed_option = 1;
  gboolean no_plot = FALSE;
  const GOptionEntry entries[] = {
      {"out", 0, 0, G_OPTION_ARG_FILENAME, &out_option,
       "Directory for the traces and plots (default: ratecontrol-out)", "DIR"},
      {"seconds", 0, 0, G_OPTION_ARG_INT, &seconds, "Seconds of video per scenario (default: 120)",
       "N"},
      {"seed", 0, 0, G_OPTION_ARG_INT64, &seed_option,
       "Seed of the model encoder's noise, 0 to 4294967295 (default: 1)", "N"},
      {"no-plot", 0, 0, G_OPTION_ARG_NONE, &no_plot, "Write the CSV traces only", nullptr},
      {}};
  GOptionContext *context = velkor::tools::parse_options(
      &argc, &argv, "ratecontrol-sim",
      "How well the frame-layer rate controller holds a bit rate, on a model encoder.", entries);
  const std::string out = velkor::tools::take_string(out_option, "ratecontrol-out");
  // The directory goes into the plot scripts.
  if (out.find('\n') != std::string::npos)
    velkor::tools::usage_error(context, "ratecontrol-sim", "a line feed in --out");
  if (seconds < 1) velkor::tools::usage_error(context, "ratecontrol-sim", "--seconds below 1");
  if (seed_option < 0 || seed_option > G_MAXUINT32)
    velkor::tools::usage_error(context, "ratecontrol-sim", "--seed out of range");
  g_option_context_free(context);
  const guint32 seed = static_cast<guint32>(seed_option);
  bool plots = !no_plot;
  if (mkdir(out.c_str(), 0777) != 0 && errno != EEXIST) {
    std::fprintf(stderr, "cannot create %s: %s\n", out.c_str(), std::strerror(errno));
    return 1;
  }

  std::printf("Model encoder, %d s per scenario, seed %u, first and lowest QP %d.\n\n", seconds,
              seed, kInitialQp);
  std::printf(
      "| scenario | kbit/s | fps | mode | GOP | GOP mode | skip | achieved / requested | "
      "worst 1 s / requested | QP range | QP changes | skipped |\n"
      "|---|---:|---:|---:|---:|---|---|---:|---:|---|---:|---:|\n");
  int plotted = 0;
  for (const Scenario &s : kScenarios) {
    const Result r = run(s, seconds, seed, out + "/" + s.name + ".csv");
    std::printf("| %s | %u | %d | %d | %d | %s | %s | %.3f | %.3f | %d–%d | %d | %ld (%.1f %%) |\n",
                s.name, s.kbit, s.fps, s.mode, s.gop_length, s.gop_mode ? "on" : "off",
                s.skip ? "on" : "off", r.ratio, r.worst_window, r.qp_low, r.qp_high, r.qp_changes,
                r.skipped, 100.0 * r.skipped / r.inputs);
    std::fflush(stdout);
    if (plots && plot(s, out))
      ++plotted;
    else
      plots = false;  // no gnuplot: CSV traces only
  }
  std::printf("\nTraces: %s/<scenario>.csv", out.c_str());
  if (plotted > 0) std::printf(", plots: %s/<scenario>.png", out.c_str());
  std::printf("\n");
  return 0;
}
