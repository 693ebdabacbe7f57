/* SPDX-License-Identifier: LGPL-2.1-or-later */
// The library's per-frame work against floors measured in the same run: a
// plain copy of what a call writes, a lock, a file read.  Every figure of the
// final table is a ratio of two costs per call.
//
//   velkor-bench [--velkor_out=DIR] [--velkor_costs=FILE] [Google Benchmark flags]
//   velkor-bench --velkor_summarize=DIR
//
// --velkor_out writes this run's tables and plot data into DIR,
// --velkor_costs its cost per call of every benchmark into FILE;
// --velkor_summarize runs nothing and writes the tables over the runs whose
// costs are DIR/run-1.tsv, DIR/run-2.tsv, ... into DIR.
#include <fcntl.h>
#include <sys/mman.h>
#include <gst/gst.h>
#include <gst/velkorlib/gstvelkorlib.h>
#include <unistd.h>

#include <cstdio>
// jpeglib.h needs FILE and size_t first.
#include <jpeglib.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "bench_fixtures.h"
#include "common/options.h"
#include "ratio_report.h"

namespace velkor::bench {

namespace {

constexpr gint32 kChannel = 1;
constexpr gint32 kCompression = 50;
constexpr GstVelkorTimeVal kTime = {1500000000, 123456};
// The JPEG trigger data item is at most 255 bytes: 249 characters of text.
constexpr size_t kJpegTriggerMax = 249;
constexpr size_t kHeaderFixed = 623;
constexpr size_t kUserDataBase = 34;  // time and identity items

void items(benchmark::State &state) {
  state.SetItemsProcessed(state.iterations());
}

// --- Floors -----------------------------------------------------------------

// The JPEG header's floor: one uncontended lock and unlock and a plain copy of
// as many bytes as the header with a trigger text of range(0) characters has.
void floor_copy_lock(benchmark::State &state) {
  static GRecMutex lock;
  const size_t n = header_length(state.range(0));
  std::vector<guint8> src(n, 0x5A), dst(n);
  for (auto _ : state) {
    g_rec_mutex_lock(&lock);
    std::memcpy(dst.data(), src.data(), n);
    g_rec_mutex_unlock(&lock);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  items(state);
}

// The same with the 512 bytes of quantiser reciprocals that a header write
// also hands the encoder.
void floor_copy_lock_recip(benchmark::State &state) {
  static GRecMutex lock;
  const size_t n = header_length(state.range(0));
  std::vector<guint8> src(n, 0x5A), dst(n);
  GstVelkorEncodeContext ctx{};
  static const guint32 recip[2][64] = {};
  for (auto _ : state) {
    g_rec_mutex_lock(&lock);
    std::memcpy(dst.data(), src.data(), n);
    g_rec_mutex_unlock(&lock);
    std::memcpy(ctx.luma_recip, recip[0], sizeof ctx.luma_recip);
    std::memcpy(ctx.chroma_recip, recip[1], sizeof ctx.chroma_recip);
    benchmark::DoNotOptimize(dst.data());
    benchmark::DoNotOptimize(ctx);
    benchmark::ClobberMemory();
  }
  items(state);
}

// The user data get's floor: under one lock shared by every thread, the 22
// bytes of identity and time and a copy of the trigger text; the copy freed
// after.
struct FloorRecord {
  GRecMutex lock;
  gchar *text;
  guint8 identity[11];
};
FloorRecord floor_record;

void floor_user_data(benchmark::State &state) {
  GstVelkorUserData out;
  for (auto _ : state) {
    g_rec_mutex_lock(&floor_record.lock);
    out.trigger_data = g_strdup(floor_record.text);
    std::memcpy(out.identity, floor_record.identity, sizeof out.identity);
    g_rec_mutex_unlock(&floor_record.lock);
    gst_velkor_lib_fill_user_time(&out, &kTime);
    benchmark::DoNotOptimize(out);
    g_free(out.trigger_data);
  }
  items(state);
}

// --- JPEG header --------------------------------------------------------------

void jpeg_header(benchmark::State &state) {
  set_trigger_length(kChannel, static_cast<size_t>(state.range(0)));
  StreamConfig config = stream_config(1920, 1080);
  std::vector<guint8> out(1024);
  GstVelkorEncodeContext ctx{};
  for (auto _ : state) {
    ctx.write_pos = out.data();
    ctx.space_left = static_cast<guint32>(out.size());
    gst_velkor_lib_jpeg_header(&ctx, &config, kCompression, 0, 1, &kTime, kChannel);
    benchmark::DoNotOptimize(ctx);
    benchmark::ClobberMemory();
  }
  if (size_t(ctx.write_pos - out.data()) != header_length(state.range(0)))
    state.SkipWithError("unexpected header length");
  set_trigger_length(kChannel, 0);
  items(state);
}

// What an encoder element on libjpeg-turbo does for each frame before its
// scan data: the same tables (quality 100 - compression, baseline), sampling
// 2x2, 1x1, 1x1, the JFIF density and the same COM segments, to memory.
// range(1) = 0: jpeg_start_compress, the COM markers, jpeg_abort (the frame
// and scan headers are still owed, libjpeg writes them with the first
// scanline); 1: also one scanline of 1920 pixels, which writes them.
void libjpeg_header(benchmark::State &state) {
  const size_t trigger = static_cast<size_t>(state.range(0));
  const bool full = state.range(1) != 0;
  jpeg_compress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  cinfo.image_width = 1920;
  cinfo.image_height = 1080;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_YCbCr;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 100 - kCompression, TRUE);
  cinfo.comp_info[0].h_samp_factor = cinfo.comp_info[0].v_samp_factor = 2;
  for (int c = 1; c < 3; ++c)
    cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
  cinfo.JFIF_minor_version = 2;
  cinfo.density_unit = 0;
  cinfo.X_density = cinfo.Y_density = 1;
  cinfo.dct_method = JDCT_IFAST;

  std::vector<guint8> items_bytes(kUserDataBase + 6 + kJpegTriggerMax, 0x41);
  std::vector<unsigned char> out(64 * 1024);
  std::vector<JSAMPLE> row(1920 * 3, 0x80);
  JSAMPROW rows[1] = {row.data()};
  for (auto _ : state) {
    unsigned char *buf = out.data();
    unsigned long size = out.size();
    jpeg_mem_dest(&cinfo, &buf, &size);
    jpeg_start_compress(&cinfo, TRUE);
    // The COM payloads: tag, kind and block of the time and identity items,
    // then the trigger data item.
    jpeg_write_marker(&cinfo, JPEG_COM, items_bytes.data(), 13);
    jpeg_write_marker(&cinfo, JPEG_COM, items_bytes.data() + 13, 13);
    if (trigger) jpeg_write_marker(&cinfo, JPEG_COM, items_bytes.data() + 26, 2 + trigger);
    if (full) jpeg_write_scanlines(&cinfo, rows, 1);
    jpeg_abort_compress(&cinfo);
    benchmark::ClobberMemory();
  }
  jpeg_destroy_compress(&cinfo);
  items(state);
}

// --- User data ----------------------------------------------------------------

void user_data_get(benchmark::State &state) {
  GstVelkorUserData out;
  for (auto _ : state) {
    gst_velkor_lib_user_data_get(&out, &kTime, kChannel);
    benchmark::DoNotOptimize(out);
    gst_velkor_lib_user_data_free(&out);
  }
  items(state);
}

// --- SEI ------------------------------------------------------------------------

void sei(benchmark::State &state) {
  const std::vector<guint8> payload = sei_payload(static_cast<size_t>(state.range(0)));
  std::vector<guint8> out(payload.size() * 3 / 2 + 64);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        h264_insert_sei(out.data(), payload.data(), static_cast<guint32>(payload.size())));
    benchmark::ClobberMemory();
  }
  items(state);
}

// A plain copy of the bytes that the SEI of an n-byte payload takes.
void floor_copy_sei(benchmark::State &state) {
  const std::vector<guint8> payload = sei_payload(static_cast<size_t>(state.range(0)));
  std::vector<guint8> src(payload.size() * 3 / 2 + 64), dst(src.size());
  const size_t n =
      h264_insert_sei(src.data(), payload.data(), static_cast<guint32>(payload.size()));
  for (auto _ : state) {
    benchmark::DoNotOptimize(src.data());
    std::memcpy(dst.data(), src.data(), n);
    benchmark::ClobberMemory();
  }
  items(state);
}
// --- Rate control -----------------------------------------------------------------

void rate_control_update(benchmark::State &state) {
  GstVelkorRateControl rc;
  gst_velkor_lib_rate_control_init(&rc, 4000, 0, 32, 30, 1, 0, 22, 1, 1);
  guint32 frame = 0;
  for (auto _ : state) {
    // Frames around the target, a key frame every GOP.
    const guint32 bits = 100000 + (frame * 7919) % 80000;
    gst_velkor_lib_rate_control_frame_and_mad_update(&rc, bits, 0, frame % 32 == 0);
    benchmark::DoNotOptimize(gst_velkor_lib_rate_control_update(&rc));
    ++frame;
  }
  items(state);
}

void floor_rate_control_copy(benchmark::State &state) {
  GstVelkorRateControl a{}, b{};
  for (auto _ : state) {
    benchmark::DoNotOptimize(&a);
    std::memcpy(&b, &a, sizeof b);
    benchmark::ClobberMemory();
  }
  items(state);
}

// --- Overlays -------------------------------------------------------------------

void image_overlay(benchmark::State &state, const OverlayFile *file) {
  OverlayTarget target(1920, 1080);
  target.prop.image_file = const_cast<gchar *>(file->path.c_str());
  for (auto _ : state) {
    target.prop.image_x = 0;
    target.prop.image_y = 0;
    gst_velkor_lib_render_image_overlay(&target.prop, target.slots);
    benchmark::ClobberMemory();
  }
  if (target.slots[GST_VELKOR_OVERLAY_SLOT_IMAGE] == 0) state.SkipWithError("no image overlay");
  items(state);
}

// The floor's one pass over the pixels: the key pixels counted, eight 16-bit
// pixels at a time as the library's own pass goes.
size_t count_keyed(const guint8 *pixels, size_t bytes, guint8 key) {
  using Pixels = guint16 __attribute__((vector_size(16)));
  Pixels count = {};
  size_t i = 0;
  for (; i + sizeof(Pixels) <= bytes; i += sizeof(Pixels)) {
    Pixels p;
    std::memcpy(&p, pixels + i, sizeof p);
    count -= (Pixels)((p >> 8) == key);  // little-endian hosts: luma is the high byte
  }
  size_t keyed = 0;
  for (size_t lane = 0; lane < sizeof(Pixels) / 2; ++lane) keyed += count[lane];
  for (i += 1; i < bytes; i += 2) keyed += pixels[i] == key;
  return keyed;
}

// The image overlay's floor: the file read into memory, one pass over its pixels.
void floor_read_pass(benchmark::State &state, const OverlayFile *file) {
  std::vector<guint8> buf(file->size);
  for (auto _ : state) {
    int fd = open(file->path.c_str(), O_RDONLY);
    ssize_t got = read(fd, buf.data(), buf.size());
    close(fd);
    benchmark::DoNotOptimize(count_keyed(buf.data() + 78, size_t(got) - 78, file->key));
  }
  items(state);
}

// What the floor leaves out: the driver's memory for the picture and its
// transparency plane, mapped for the call (every page mapped in) and unmapped.
void floor_map_regions(benchmark::State &state, const OverlayFile *file) {
  OverlayTarget target(1920, 1080);
  const size_t n = file->size - 78 + 32;
  guint32 *slots = target.slots;
  gst_velkor_lib_add_overlay(guint32(file->size - 78), slots, GST_VELKOR_OVERLAY_SLOT_IMAGE,
                             &target.prop);
  gst_velkor_lib_add_overlay(guint32(file->size - 78), slots, GST_VELKOR_OVERLAY_SLOT_IMAGE_ALPHA,
                             &target.prop);
  for (auto _ : state) {
    for (guint32 slot : {0u, 1u}) {
      void *p = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, target.fd,
                     off_t(slots[slot]));
      if (p == MAP_FAILED) return state.SkipWithError("mmap failed");
      benchmark::DoNotOptimize(p);
      munmap(p, n);
    }
  }
  items(state);
}

void text_band(benchmark::State &state) {
  OverlayTarget target(1920, 1080);
  target.prop.text_size = 2;
  target.prop.bg_color = 4;  // semitransparent: a transparency plane too
  target.prop.overlay_type = GST_VELKOR_OVERLAY_TYPE_TEXT;
  std::snprintf(target.prop.text, sizeof target.prop.text, "Camera 1  2026-12-22 18:00:00");
  for (auto _ : state) {
    gst_velkor_lib_render_overlay(&target.prop, target.slots);
    benchmark::ClobberMemory();
  }
  items(state);
}

// The band's floor: its two regions (colour and transparency) written once.
void floor_band_fill(benchmark::State &state) {
  std::vector<guint8> colour(1920 * 72), alpha(1920 * 72);
  for (auto _ : state) {
    std::memset(colour.data(), 1, colour.size());
    std::memset(alpha.data(), 0xFF, alpha.size());
    benchmark::ClobberMemory();
  }
  items(state);
}

}  // namespace

size_t header_length(long trigger) {
  return kHeaderFixed + kUserDataBase + (trigger > 0 ? 6 + size_t(trigger) : 0);
}

// The tables over the runs whose costs are in DIR/run-*.tsv, into DIR.
int summarize(const Tables &tables, const std::string &dir) {
  std::vector<Costs> runs;
  for (int i = 1;; ++i) {
    Costs c;
    std::string error;
    if (!read_costs(dir + "/run-" + std::to_string(i) + ".tsv", c, &error)) {
      if (error.empty()) break;
      std::fprintf(stderr, "velkor-bench: %s\n", error.c_str());
      return 1;
    }
    runs.push_back(std::move(c));
  }
  if (runs.empty()) {
    std::fprintf(stderr, "no run-1.tsv in %s\n", dir.c_str());
    return 1;
  }
  const std::string text = tables.render(runs);
  std::cout << text << std::flush;
  const bool written = write_text(dir + "/ratios.md", text);
  return tables.write_growth_data(runs, dir) && written ? 0 : 1;
}

}  // namespace velkor::bench

int main(int argc, char **argv) {
  using namespace velkor::bench;
  // Google Benchmark's own flags go to it; the program's options go through
  // GOption, which lists them in --help and refuses any it does not know.
  std::vector<char *> args = {argv[0]}, own = {argv[0]};
  for (int i = 1; i < argc; ++i) {
    const bool benchmark_flag =
        g_str_has_prefix(argv[i], "--benchmark_") || g_str_has_prefix(argv[i], "--v=");
    (benchmark_flag ? args : own).push_back(argv[i]);
  }
  own.push_back(nullptr);
  gchar *out_option = nullptr, *costs_option = nullptr, *summarize_option = nullptr;
  const GOptionEntry entries[] = {
      {"velkor_out", 0, 0, G_OPTION_ARG_FILENAME, &out_option,
       "Write this run's ratio table and growth data into DIR", "DIR"},
      {"velkor_costs", 0, 0, G_OPTION_ARG_FILENAME, &costs_option,
       "Write this run's cost per call of every benchmark into FILE", "FILE"},
      {"velkor_summarize", 0, 0, G_OPTION_ARG_FILENAME, &summarize_option,
       "Run nothing: the tables over the runs in DIR/run-1.tsv, run-2.tsv, ...", "DIR"},
      {}};
  int own_count = static_cast<int>(own.size()) - 1;
  char **own_argv = own.data();
  GOptionContext *context = velkor::tools::parse_options(
      &own_count, &own_argv, "velkor-bench",
      "Times the library's per-frame calls, each against a floor measured in the same run,\n"
      "and prints the ratios.  Google Benchmark's own flags are passed to it, among them\n"
      "--benchmark_filter=REGEX, --benchmark_repetitions=N,\n"
      "--benchmark_enable_random_interleaving=true and --benchmark_format=json.",
      entries);
  const std::string out_dir = velkor::tools::take_string(out_option);
  const std::string costs_file = velkor::tools::take_string(costs_option);
  const std::string summarize_dir = velkor::tools::take_string(summarize_option);
  int n = static_cast<int>(args.size());
  gst_init(nullptr, nullptr);
  benchmark::Initialize(&n, args.data());
  if (n > 1) {
    gchar *cause = g_strdup_printf("unknown Google Benchmark flag %s", args[1]);
    velkor::tools::usage_error_free(context, "velkor-bench", cause);
  }
  g_option_context_free(context);

  Identity identity;  // the channel's identity sources, for the whole run
  g_rec_mutex_init(&floor_record.lock);
  floor_record.text = g_strdup("motion in zone A");

  // Header writes by trigger text length, each against its floor: the figures
  // and the growth table.
  const std::vector<long> trigger_sizes = {0, 16, 64, 128, 192, long(kJpegTriggerMax)};
  for (long t : trigger_sizes) {
    benchmark::RegisterBenchmark("jpeg_header", jpeg_header)->Arg(t);
    benchmark::RegisterBenchmark("floor/copy_lock", floor_copy_lock)->Arg(t);
  }
  for (long t : {0L, long(kJpegTriggerMax)})
    benchmark::RegisterBenchmark("floor/copy_lock_recip", floor_copy_lock_recip)->Arg(t);
  benchmark::RegisterBenchmark("libjpeg_header", libjpeg_header)
      ->Args({0, 0})
      ->Args({long(kJpegTriggerMax), 0})
      ->Args({0, 1});

  // Multi-threaded figures count the calls of all threads per second of wall time.
  for (int threads : {1, 2, 4, 8}) {
    benchmark::RegisterBenchmark("floor/user_data", floor_user_data)
        ->Threads(threads)
        ->UseRealTime();
    benchmark::RegisterBenchmark("user_data_get",
                                 [](benchmark::State &s) {
                                   if (s.thread_index() == 0)
                                     set_trigger_text(kChannel, "motion in zone A");
                                   user_data_get(s);
                                 })
        ->Threads(threads)
        ->UseRealTime();
  }

  const std::vector<long> sei_sizes = {16, 64, 285, 1024, 4096};
  for (long s : sei_sizes) {
    benchmark::RegisterBenchmark("sei", sei)->Arg(s);
    benchmark::RegisterBenchmark("floor/copy_sei", floor_copy_sei)->Arg(s);
  }

  benchmark::RegisterBenchmark("rate_control_update", rate_control_update);
  benchmark::RegisterBenchmark("floor/copy_rate_control", floor_rate_control_copy);

  // Overlay files of every size measured, kept for the run.
  const OverlayFile keyed_1080 = write_overlay_file("keyed-1920x1080", 2, 1920, 1080);
  const OverlayFile padded_1080 = write_overlay_file("padded-1910x1078", 1, 1910, 1078);
  benchmark::RegisterBenchmark("image_overlay/keyed_1920x1080", image_overlay, &keyed_1080);
  benchmark::RegisterBenchmark("floor/read_pass/keyed_1920x1080", floor_read_pass, &keyed_1080);
  benchmark::RegisterBenchmark("image_overlay/padded_1910x1078", image_overlay, &padded_1080);
  benchmark::RegisterBenchmark("floor/read_pass/padded_1910x1078", floor_read_pass, &padded_1080);
  benchmark::RegisterBenchmark("floor/map_regions/keyed_1920x1080", floor_map_regions, &keyed_1080);
  benchmark::RegisterBenchmark("floor/map_regions/padded_1910x1078", floor_map_regions,
                               &padded_1080);
  const std::vector<std::pair<int, int>> areas = {
      {320, 240}, {640, 480}, {1280, 720}, {1920, 1080}};
  std::vector<long> area_sizes;
  std::vector<OverlayFile> area_files;
  area_files.reserve(areas.size());
  for (auto [w, h] : areas) {
    area_files.push_back(write_overlay_file("keyed-" + std::to_string(w), 2, w, h));
    area_sizes.push_back(long(w) * h);
  }
  for (size_t i = 0; i < areas.size(); ++i) {
    const std::string n = std::to_string(area_sizes[i]);
    benchmark::RegisterBenchmark(("image_overlay_area/" + n).c_str(), image_overlay,
                                 &area_files[i]);
    benchmark::RegisterBenchmark(("floor/read_pass_area/" + n).c_str(), floor_read_pass,
                                 &area_files[i]);
  }
  benchmark::RegisterBenchmark("text_band", text_band);
  benchmark::RegisterBenchmark("floor/band_fill", floor_band_fill);

  std::vector<Ratio> ratios = {
      {"JPEG header, no trigger data", "jpeg_header/0", "floor/copy_lock/0", "<= 2"},
      {"JPEG header, 249-byte trigger text", "jpeg_header/249", "floor/copy_lock/249", "<= 2"},
      {"JPEG header, no trigger data, floor with the reciprocals", "jpeg_header/0",
       "floor/copy_lock_recip/0", ""},
      {"JPEG header, 249-byte trigger text, floor with the reciprocals", "jpeg_header/249",
       "floor/copy_lock_recip/249", ""},
      {"libjpeg-turbo per-frame header / ours", "libjpeg_header/0/0", "jpeg_header/0", ">= 60"},
      {"the same, with trigger data", "libjpeg_header/249/0", "jpeg_header/249", ">= 60"},
      {"libjpeg-turbo with its frame header written / ours", "libjpeg_header/0/1", "jpeg_header/0",
       ""},
      {"SEI, 285-byte payload", "sei/285", "floor/copy_sei/285", ""},
      {"rate control update after a frame report", "rate_control_update", "floor/copy_rate_control",
       ""},
      {"image overlay, 1920x1080 keyed", "image_overlay/keyed_1920x1080",
       "floor/read_pass/keyed_1920x1080", "<= 1.5"},
      {"image overlay, 1910x1078 padded", "image_overlay/padded_1910x1078",
       "floor/read_pass/padded_1910x1078", "<= 1.5"},
      {"image overlay, 1920x1080 keyed, floor with the regions' mapping",
       "image_overlay/keyed_1920x1080",
       "floor/read_pass/keyed_1920x1080+floor/map_regions/keyed_1920x1080", "<= 1.5"},
      {"image overlay, 1910x1078 padded, floor with the regions' mapping",
       "image_overlay/padded_1910x1078",
       "floor/read_pass/padded_1910x1078+floor/map_regions/padded_1910x1078", "<= 1.5"},
      {"text band 1920 wide, semitransparent (stand-in)", "text_band", "floor/band_fill", ""},
  };
  for (int threads : {1, 2, 4, 8}) {
    const std::string t = "/real_time/threads:" + std::to_string(threads);
    ratios.push_back({"user data get, " + std::to_string(threads) + " thread(s)",
                      "user_data_get" + t, "floor/user_data" + t, "<= 1.5"});
  }
  for (int threads : {2, 4, 8}) {
    const std::string t = "/real_time/threads:" + std::to_string(threads);
    ratios.push_back({"user data get: calls/s of 1 thread over " + std::to_string(threads),
                      "user_data_get" + t, "user_data_get/real_time/threads:1", ""});
    ratios.push_back({"floor: calls/s of 1 thread over " + std::to_string(threads),
                      "floor/user_data" + t, "floor/user_data/real_time/threads:1", ""});
  }
  std::vector<Growth> growth = {
      {"JPEG header write against trigger data length", "trigger bytes", trigger_sizes,
       "jpeg_header", "floor/copy_lock"},
      {"SEI against payload length", "payload bytes", sei_sizes, "sei", "floor/copy_sei"},
      {"image overlay against image area", "pixels", area_sizes, "image_overlay_area",
       "floor/read_pass_area"},
  };
  const Tables tables(std::move(ratios), std::move(growth));
  if (!summarize_dir.empty()) return summarize(tables, summarize_dir);
  // The run takes minutes: a place the figures cannot go fails before it.
  if (!out_dir.empty() && !g_file_test(out_dir.c_str(), G_FILE_TEST_IS_DIR)) {
    std::fprintf(stderr, "velkor-bench: --velkor_out: %s is not a directory\n", out_dir.c_str());
    return 1;
  }
  if (!costs_file.empty()) {
    // Checked without making the file: an existing one must be writable, a
    // new one needs a writable directory.
    gchar *dir = g_path_get_dirname(costs_file.c_str());
    const bool exists = g_file_test(costs_file.c_str(), G_FILE_TEST_EXISTS);
    const bool writable = access(exists ? costs_file.c_str() : dir, W_OK) == 0;
    const int why = errno;
    g_free(dir);
    if (!writable) {
      std::fprintf(stderr, "velkor-bench: --velkor_costs: cannot write %s: %s\n",
                   costs_file.c_str(), std::strerror(why));
      return 1;
    }
  }
  RatioReporter reporter(tables, out_dir, costs_file);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return reporter.failed() ? 1 : 0;
}
