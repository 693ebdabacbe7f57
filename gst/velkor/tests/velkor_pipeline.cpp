/* SPDX-License-Identifier: LGPL-2.1-or-later */
#include "velkor_pipeline.h"

#include <gst/app/gstappsink.h>
#include <gst/video/video.h>
#include <glib/gstdio.h>

#include <csetjmp>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <sys/wait.h>

#include <jpeglib.h>

#include "bootblock/bootblock.h"
#include "camsim/camsim.h"

namespace velkor::elements {

namespace {

std::mutex warnings_lock;
std::vector<std::string> warnings;

// The plugin's categories, and the library's messages: the library logs into
// the category of the first module that hands one over, here none (the test
// program is loaded before the plugin), so into GStreamer's default one.
void on_log(GstDebugCategory *category, GstDebugLevel level, const gchar *file, const gchar *,
            gint line, GObject *, GstDebugMessage *message, gpointer) {
  const gchar *name = gst_debug_category_get_name(category);
  if (level > GST_LEVEL_WARNING ||
      !(category == GST_CAT_DEFAULT || g_str_has_prefix(name, "velkor")))
    return;
  std::lock_guard<std::mutex> g(warnings_lock);
  warnings.push_back(std::string(name) + " " + file + ":" + std::to_string(line) + ": " +
                     gst_debug_message_get(message));
}

// Raw video as packed planes; other media as their bytes.
Frame frame_of(GstSample *sample) {
  Frame f;
  GstBuffer *buffer = gst_sample_get_buffer(sample);
  GstVideoInfo info;
  f.pts = GST_BUFFER_PTS(buffer);
  f.delta = GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
  GstStructure *s = gst_caps_get_structure(gst_sample_get_caps(sample), 0);
  if (gst_structure_has_name(s, "video/x-raw") &&
      gst_video_info_from_caps(&info, gst_sample_get_caps(sample))) {
    GstVideoFrame video;
    if (!gst_video_frame_map(&video, &info, buffer, GST_MAP_READ)) return f;
    f.width = GST_VIDEO_INFO_WIDTH(&info);
    f.height = GST_VIDEO_INFO_HEIGHT(&info);
    for (int c = 0; c < 3; c++) {
      const uint8_t *data = static_cast<const uint8_t *>(GST_VIDEO_FRAME_COMP_DATA(&video, c));
      int stride = GST_VIDEO_FRAME_COMP_STRIDE(&video, c);
      int step = GST_VIDEO_FRAME_COMP_PSTRIDE(&video, c);
      for (int y = 0; y < GST_VIDEO_FRAME_COMP_HEIGHT(&video, c); y++)
        for (int x = 0; x < GST_VIDEO_FRAME_COMP_WIDTH(&video, c); x++)
          f.data.push_back(data[y * stride + x * step]);
    }
    gst_video_frame_unmap(&video);
    return f;
  }
  gst_structure_get_int(s, "width", &f.width);
  gst_structure_get_int(s, "height", &f.height);
  GstMapInfo map;
  gst_buffer_map(buffer, &map, GST_MAP_READ);
  f.data.assign(map.data, map.data + map.size);
  gst_buffer_unmap(buffer, &map);
  return f;
}

struct Collector {
  std::mutex lock;
  std::map<std::string, std::vector<Frame>> frames;
};

GstFlowReturn on_sample(GstAppSink *sink, gpointer data) {
  auto *collector = static_cast<Collector *>(data);
  GstSample *sample = gst_app_sink_pull_sample(sink);
  if (sample == nullptr) return GST_FLOW_ERROR;
  Frame f = frame_of(sample);
  gst_sample_unref(sample);
  gchar *name = gst_element_get_name(sink);
  std::lock_guard<std::mutex> g(collector->lock);
  collector->frames[name].push_back(std::move(f));
  g_free(name);
  return GST_FLOW_OK;
}

GstPadProbeReturn add_unix_time(GstPad *, GstPadProbeInfo *info, gpointer) {
  static GstStaticCaps unix_caps = GST_STATIC_CAPS("timestamp/x-unix");
  GstBuffer *buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
  GstCaps *caps = gst_static_caps_get(&unix_caps);
  gst_buffer_add_reference_timestamp_meta(buffer, caps, unix_time(GST_BUFFER_PTS(buffer)),
                                          GST_CLOCK_TIME_NONE);
  gst_caps_unref(caps);
  GST_PAD_PROBE_INFO_DATA(info) = buffer;
  return GST_PAD_PROBE_OK;
}

struct JpegError {
  jpeg_error_mgr mgr;
  jmp_buf escape;
};

void jpeg_error_exit(j_common_ptr cinfo) {
  char text[JMSG_LENGTH_MAX];
  cinfo->err->format_message(cinfo, text);
  ADD_FAILURE() << "libjpeg: " << text;
  longjmp(reinterpret_cast<JpegError *>(cinfo->err)->escape, 1);
}

void jpeg_warning(j_common_ptr cinfo, int level) {
  if (level >= 0) return;
  char text[JMSG_LENGTH_MAX];
  cinfo->err->format_message(cinfo, text);
  ADD_FAILURE() << "libjpeg warning: " << text;
}

// Reads a JPEG file with libjpeg: its COM segments and, when frame is not
// null, the picture as coded (no colour conversion, no upsampling).
bool jpeg_read(const Bytes &jpeg, std::vector<Bytes> *comments, Frame *frame) {
  jpeg_decompress_struct cinfo;
  JpegError err;
  std::vector<Bytes> planes(3);
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_error_exit;
  err.mgr.emit_message = jpeg_warning;
  if (setjmp(err.escape)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, jpeg.data(), jpeg.size());
  jpeg_save_markers(&cinfo, JPEG_COM, 0xFFFF);
  jpeg_read_header(&cinfo, TRUE);
  for (jpeg_saved_marker_ptr m = cinfo.marker_list; m != nullptr; m = m->next)
    comments->emplace_back(m->data, m->data + m->data_length);
  if (frame != nullptr) {
    EXPECT_EQ(cinfo.num_components, 3);
    EXPECT_EQ(cinfo.comp_info[0].h_samp_factor, 2);
    EXPECT_EQ(cinfo.comp_info[0].v_samp_factor, 2);
    cinfo.raw_data_out = TRUE;
    cinfo.out_color_space = JCS_YCbCr;
    jpeg_start_decompress(&cinfo);
    size_t stride[3], rows[3];
    for (int c = 0; c < 3; c++) {
      stride[c] = (cinfo.comp_info[c].width_in_blocks + 2) * DCTSIZE;
      rows[c] = (cinfo.comp_info[c].height_in_blocks + 2) * DCTSIZE;
      planes[c].resize(stride[c] * rows[c]);
    }
    JSAMPROW row_ptrs[3][2 * DCTSIZE];
    JSAMPARRAY arrays[3] = {row_ptrs[0], row_ptrs[1], row_ptrs[2]};
    while (cinfo.output_scanline < cinfo.output_height) {
      for (int c = 0; c < 3; c++) {
        int lines = cinfo.comp_info[c].v_samp_factor * DCTSIZE;
        size_t first = cinfo.output_scanline / (2 * DCTSIZE) * lines;
        for (int i = 0; i < lines; i++) row_ptrs[c][i] = &planes[c][(first + i) * stride[c]];
      }
      jpeg_read_raw_data(&cinfo, arrays, 2 * DCTSIZE);
    }
    frame->width = cinfo.image_width;
    frame->height = cinfo.image_height;
    frame->data.clear();
    for (int c = 0; c < 3; c++) {
      size_t w = c == 0 ? frame->width : (frame->width + 1) / 2;
      size_t h = c == 0 ? frame->height : (frame->height + 1) / 2;
      for (size_t y = 0; y < h; y++)
        frame->data.insert(frame->data.end(), &planes[c][y * stride[c]],
                           &planes[c][y * stride[c]] + w);
    }
    jpeg_finish_decompress(&cinfo);
  }
  jpeg_destroy_decompress(&cinfo);
  return true;
}

std::string run_program(const std::vector<std::string> &args, Bytes *out) {
  std::vector<gchar *> argv;
  for (const auto &a : args) argv.push_back(const_cast<gchar *>(a.c_str()));
  argv.push_back(nullptr);
  gchar *std_out = nullptr, *std_err = nullptr;
  gsize out_len = 0;
  gint status = 0;
  GError *error = nullptr;
  // The output is binary: read it through a pipe of our own, not as a string.
  gint out_fd = -1, err_fd = -1;
  GPid pid;
  if (!g_spawn_async_with_pipes(
          nullptr, argv.data(), nullptr,
          static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr,
          nullptr, &pid, nullptr, &out_fd, &err_fd, &error)) {
    std::string msg = error->message;
    g_error_free(error);
    return "cannot run " + args[0] + ": " + msg;
  }
  GIOChannel *out_ch = g_io_channel_unix_new(out_fd);
  GIOChannel *err_ch = g_io_channel_unix_new(err_fd);
  g_io_channel_set_encoding(out_ch, nullptr, nullptr);
  g_io_channel_set_close_on_unref(out_ch, TRUE);
  g_io_channel_set_close_on_unref(err_ch, TRUE);
  g_io_channel_read_to_end(out_ch, &std_out, &out_len, nullptr);
  gsize err_len = 0;
  g_io_channel_read_to_end(err_ch, &std_err, &err_len, nullptr);
  g_io_channel_unref(out_ch);
  g_io_channel_unref(err_ch);
  waitpid(pid, &status, 0);
  g_spawn_close_pid(pid);
  if (out != nullptr) out->assign(std_out, std_out + out_len);
  std::string messages = std_err != nullptr ? std_err : "";
  g_free(std_out);
  g_free(std_err);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    messages += " (exit status " + std::to_string(status) + ")";
  return messages;
}

}  // namespace

std::unique_ptr<velkor::testing::ReleaseFile> ElementTest::release_;

void ElementTest::SetUpTestSuite() {
  if (release_ != nullptr) return;
  gst_debug_set_threshold_for_name("velkor*", GST_LEVEL_WARNING);
  gst_debug_set_threshold_for_name("default", GST_LEVEL_WARNING);
  gst_debug_remove_log_function(gst_debug_log_default);
  gst_debug_add_log_function(on_log, nullptr, nullptr);
  release_ = std::make_unique<velkor::testing::ReleaseFile>();
  velkor::testing::use_sample_identity(*release_);
  // Channels whose record exists already read the identity again.
  for (gint32 ch = 0; ch <= gst_velkor_lib_get_channels(); ch++)
    gst_velkor_lib_user_data_set(GST_VELKOR_USER_DATA_IDENTITY, nullptr, ch);
  GError *error = nullptr;
  GstPlugin *plugin = gst_plugin_load_file(VELKOR_PLUGIN_FILE, &error);
  ASSERT_NE(plugin, nullptr) << (error ? error->message : "");
  gst_object_unref(plugin);
}

void ElementTest::SetUp() {
  gchar *dir = g_dir_make_tmp("velkor-elements-XXXXXX", nullptr);
  dir_ = dir;
  g_free(dir);
  std::lock_guard<std::mutex> g(warnings_lock);
  warnings.clear();
}

std::vector<std::string> take_logged_warnings() {
  std::lock_guard<std::mutex> g(warnings_lock);
  std::vector<std::string> taken;
  taken.swap(warnings);
  return taken;
}

void ElementTest::TearDown() {
  {
    std::lock_guard<std::mutex> g(warnings_lock);
    for (const auto &w : warnings) ADD_FAILURE() << "logged: " << w;
    warnings.clear();
  }
  GDir *dir = g_dir_open(dir_.c_str(), 0, nullptr);
  if (dir != nullptr) {
    while (const gchar *name = g_dir_read_name(dir)) g_unlink(scratch(name).c_str());
    g_dir_close(dir);
  }
  g_rmdir(dir_.c_str());
  for (gint32 ch = 0; ch <= gst_velkor_lib_get_channels(); ch++) set_trigger(nullptr, ch);
}

void set_trigger(const char *trigger, gint32 channel) {
  gchar *text = const_cast<gchar *>(trigger);
  gst_velkor_lib_user_data_set(GST_VELKOR_USER_DATA_TRIGGER, &text, channel);
}

std::string ElementTest::scratch(const std::string &name) const {
  return dir_ + "/" + name;
}

void forget_logged() {
  std::lock_guard<std::mutex> g(warnings_lock);
  warnings.clear();
}

BusMessage message_of(GstMessage *msg) {
  BusMessage m;
  GError *error = nullptr;
  gchar *debug = nullptr;
  if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR)
    gst_message_parse_error(msg, &error, &debug);
  else
    gst_message_parse_warning(msg, &error, &debug);
  m.domain = error->domain;
  m.code = error->code;
  m.text = error->message;
  if (debug != nullptr) m.debug = debug;
  g_error_free(error);
  g_free(debug);
  return m;
}

namespace {

GstPadProbeReturn count_buffer(GstPad *, GstPadProbeInfo *, gpointer data) {
  g_atomic_int_inc(static_cast<gint *>(data));
  return GST_PAD_PROBE_OK;
}

}  // namespace

BusMessage pop_warning(GstBus *bus, GstClockTime timeout) {
  GstMessage *msg = gst_bus_timed_pop_filtered(bus, timeout, GST_MESSAGE_WARNING);
  if (msg == nullptr) return {};
  BusMessage m = message_of(msg);
  gst_message_unref(msg);
  return m;
}

Failure run_to_error(const std::string &description) {
  Failure f;
  gint buffers = 0;
  GstElement *pipeline = gst_parse_launch(description.c_str(), nullptr);
  EXPECT_NE(pipeline, nullptr) << description;
  if (pipeline == nullptr) return f;
  GstElement *out = gst_bin_get_by_name(GST_BIN(pipeline), "out");
  EXPECT_NE(out, nullptr) << description;
  if (out != nullptr) {
    GstPad *pad = gst_element_get_static_pad(out, "sink");
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, count_buffer, &buffers, nullptr);
    gst_object_unref(pad);
    gst_object_unref(out);
  }
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstBus *bus = gst_element_get_bus(pipeline);
  GstMessage *msg = gst_bus_timed_pop_filtered(
      bus, 10 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_EOS));
  if (msg != nullptr && GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR) f.error = message_of(msg);
  if (msg != nullptr) gst_message_unref(msg);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(bus);
  gst_object_unref(pipeline);
  f.buffers = g_atomic_int_get(&buffers);
  forget_logged();
  return f;
}

void expect_error_before_a_frame(const std::string &description, GQuark domain, int code,
                                 const std::string &text) {
  const Failure f = run_to_error(description);
  EXPECT_EQ(f.error.domain, domain) << f.error.text;
  EXPECT_EQ(f.error.code, code) << f.error.text;
  EXPECT_NE(f.error.text.find(text), std::string::npos) << f.error.text;
  if (domain == GST_STREAM_ERROR && code == GST_STREAM_ERROR_FAILED) {
    EXPECT_NE(f.error.debug.find("not-negotiated"), std::string::npos) << f.error.debug;
  }
  EXPECT_EQ(f.buffers, 0);
  EXPECT_EQ(camsim_overlay_count(), 0);
  EXPECT_EQ(camsim_live_mappings(), 0);
  EXPECT_EQ(camsim_open_descriptors(), 0);
}

void expect_errors_before_a_frame(const std::vector<ErrorCase> &cases) {
  for (const ErrorCase &c : cases) {
    SCOPED_TRACE(c.description);
    camsim_reset();
    expect_error_before_a_frame(c.description + " ! fakesink name=out", c.domain, c.code, c.text);
  }
  camsim_reset();
}

std::map<std::string, std::vector<Frame>> run_pipeline(
    const std::string &description, const std::vector<std::string> &unix_time_pads) {
  Collector collector;
  GError *error = nullptr;
  GstElement *pipeline = gst_parse_launch(description.c_str(), &error);
  if (pipeline == nullptr || error != nullptr) {
    ADD_FAILURE() << description << ": " << (error ? error->message : "");
    g_clear_error(&error);
    if (pipeline != nullptr) gst_object_unref(pipeline);
    return {};
  }
  for (const auto &name : unix_time_pads) {
    GstElement *e = gst_bin_get_by_name(GST_BIN(pipeline), name.c_str());
    EXPECT_NE(e, nullptr) << name;
    if (e == nullptr) continue;
    GstPad *pad = gst_element_get_static_pad(e, "sink");
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, add_unix_time, nullptr, nullptr);
    gst_object_unref(pad);
    gst_object_unref(e);
  }
  GstIterator *it = gst_bin_iterate_all_by_element_factory_name(GST_BIN(pipeline), "appsink");
  GValue item = G_VALUE_INIT;
  while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    GstAppSink *sink = GST_APP_SINK(g_value_get_object(&item));
    GstAppSinkCallbacks callbacks = {};
    callbacks.new_sample = on_sample;
    gst_app_sink_set_callbacks(sink, &callbacks, &collector, nullptr);
    g_object_set(sink, "sync", FALSE, NULL);
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(it);

  GstBus *bus = gst_element_get_bus(pipeline);
  EXPECT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  for (bool done = false; !done;) {
    GstMessage *msg = gst_bus_timed_pop_filtered(
        bus, 60 * GST_SECOND,
        static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR | GST_MESSAGE_WARNING));
    if (msg == nullptr) {
      ADD_FAILURE() << description << ": no EOS within 60 s";
      break;
    }
    if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_EOS) {
      done = true;
    } else {
      GError *e = nullptr;
      gchar *debug = nullptr;
      if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR) {
        gst_message_parse_error(msg, &e, &debug);
        done = true;
      } else {
        gst_message_parse_warning(msg, &e, &debug);
      }
      ADD_FAILURE() << description << ": " << GST_OBJECT_NAME(GST_MESSAGE_SRC(msg)) << ": "
                    << e->message << " (" << (debug ? debug : "") << ")";
      g_error_free(e);
      g_free(debug);
    }
    gst_message_unref(msg);
  }
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(bus);
  gst_object_unref(pipeline);
  std::lock_guard<std::mutex> g(collector.lock);
  return std::move(collector.frames);
}

GstClockTime unix_time(GstClockTime pts) {
  return 1700000000 * GST_SECOND + 370 * GST_MSECOND + pts;
}

GstVelkorTimeVal time_val(GstClockTime pts) {
  GstClockTime t = unix_time(pts);
  GstVelkorTimeVal tv;
  tv.tv_sec = static_cast<gint32>(t / GST_SECOND);
  tv.tv_usec = static_cast<gint32>(t % GST_SECOND / GST_USECOND);
  return tv;
}

StoreItems store_items(GstClockTime pts, gint32 channel) {
  GstVelkorUserData copy;
  GstVelkorTimeVal tv = time_val(pts);
  gst_velkor_lib_user_data_get(&copy, &tv, channel);
  StoreItems items;
  items.identity.assign(copy.identity, copy.identity + sizeof copy.identity);
  items.time.assign(copy.timestamp, copy.timestamp + sizeof copy.timestamp);
  items.has_trigger = copy.trigger_data != nullptr;
  if (items.has_trigger)
    items.trigger.assign(copy.trigger_data, copy.trigger_data + strlen(copy.trigger_data));
  gst_velkor_lib_user_data_free(&copy);
  return items;
}

std::vector<Bytes> jpeg_comments(const Bytes &jpeg, size_t *first_offset) {
  std::vector<Bytes> comments;
  EXPECT_TRUE(jpeg_read(jpeg, &comments, nullptr));
  if (first_offset != nullptr) {
    // Segments from the SOI on, up to the first COM.
    size_t pos = 2;
    while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xFF && jpeg[pos + 1] != 0xFE)
      pos += 2 + (jpeg[pos + 2] << 8 | jpeg[pos + 3]);
    *first_offset = pos;
  }
  return comments;
}

Frame libjpeg_decode(const Bytes &jpeg) {
  std::vector<Bytes> comments;
  Frame f;
  EXPECT_TRUE(jpeg_read(jpeg, &comments, &f));
  return f;
}

Frame ffmpeg_decode(const Bytes &jpeg, const std::string &scratch_file) {
  Frame f;
  EXPECT_TRUE(g_file_set_contents(scratch_file.c_str(),
                                  reinterpret_cast<const gchar *>(jpeg.data()),
                                  static_cast<gssize>(jpeg.size()), nullptr));
  std::string messages = run_program({"ffmpeg", "-v", "error", "-nostdin", "-i", scratch_file, "-f",
                                      "rawvideo", "-pix_fmt", "yuvj420p", "-"},
                                     &f.data);
  EXPECT_EQ(messages, "") << "ffmpeg on " << scratch_file;
  return f;
}

bool ffmpeg_decodes(const std::string &file) {
  std::string messages =
      run_program({"ffmpeg", "-v", "error", "-nostdin", "-i", file, "-f", "null", "-"}, nullptr);
  EXPECT_EQ(messages, "") << "ffmpeg on " << file;
  return messages.empty();
}

double psnr(const Frame &a, const Frame &b) {
  if (a.data.size() != b.data.size() || a.data.empty()) {
    ADD_FAILURE() << "frames of " << a.data.size() << " and " << b.data.size() << " bytes";
    return 0;
  }
  double sum = 0;
  for (size_t i = 0; i < a.data.size(); i++) {
    double d = static_cast<double>(a.data[i]) - b.data[i];
    sum += d * d;
  }
  if (sum == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 * a.data.size() / sum);
}

}  // namespace velkor::elements

// GStreamer set up before the tests; no category handed to the library, as
// the plugin hands over its own.
int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  gst_init(&argc, &argv);
  return RUN_ALL_TESTS();
}
