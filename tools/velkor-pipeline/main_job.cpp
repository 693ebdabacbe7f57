/* SPDX-License-Identifier: LGPL-2.1-or-later */
#include "main_job.h"

#include <gst/app/gstappsink.h>
#include <gst/base/gstbasesrc.h>
#include <gst/gst.h>
#include <glib-unix.h>
#include <glib/gstdio.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <memory>

#include <unistd.h>

#include "common/options.h"
#include "common/platform_hooks.h"
#include "common/sample_overlay.h"
#include "event_clips.h"
#include "jpeg_clips.h"
#include "pipeline_elements.h"
#include "recording_files.h"
#include "trigger_control.h"

namespace velkor::main_job {

namespace {

constexpr int kFps = 25;
// How long a stop may take to bring the files to their end.
constexpr guint kStopBoundSeconds = 10;
constexpr const char *kProgram = "velkor-pipeline";

// x264enc codes 4:2:0, whose chroma planes need an even width and height; a
// resolution name is left to the source.
bool odd_size(const gchar *size) {
  unsigned width = 0, height = 0;
  char rest = 0;
  return std::sscanf(size, "%ux%u%c", &width, &height, &rest) == 2 &&
         (width % 2 != 0 || height % 2 != 0);
}

}  // namespace

void parse_options(int argc, char **argv, Options *o) {
  gchar *out = nullptr, *size = nullptr, *source = nullptr, *record = nullptr;
  gint frames = o->frames, key_interval = o->key_interval;
  gboolean quiet = FALSE, control = FALSE, clip_jpeg = FALSE;
  gdouble pre = o->pre, post = o->post;
  // The help shows each default, taken from o.
  gchar *out_help = g_strdup_printf("Directory of the output files (default: %s)", o->out.c_str());
  gchar *frames_help =
      g_strdup_printf("Frames to record; 0 records until stopped (default: %d)", o->frames);
  gchar *size_help = g_strdup_printf(
      "Frame size, an even WIDTHxHEIGHT or a resolution name such as 720p (default: %s)",
      o->size.c_str());
  gchar *pre_help =
      g_strdup_printf("Seconds an event clip reaches back before its event (default: %g)", o->pre);
  gchar *post_help =
      g_strdup_printf("Seconds an event clip goes on after the last event (default: %g)", o->post);
  gchar *key_help =
      g_strdup_printf("Seconds between H.264 key frames, 1 to 10 (default: %d)", o->key_interval);
  const GOptionEntry entries[] = {
      {"out", 'o', 0, G_OPTION_ARG_FILENAME, &out, out_help, "DIR"},
      {"frames", 'n', 0, G_OPTION_ARG_INT, &frames, frames_help, "N"},
      {"size", 's', 0, G_OPTION_ARG_STRING, &size, size_help, "WxH"},
      {"quiet", 'q', 0, G_OPTION_ARG_NONE, &quiet,
       "Print nothing but errors and warnings (default: the launch line, progress and a summary)",
       nullptr},
      {"source", 0, 0, G_OPTION_ARG_STRING, &source,
       "Camera source element and its properties, as gst-launch-1.0 takes them, e.g. 'velkorsrc "
       "channel=1' (default: velkorsrc)",
       "DESCRIPTION"},
      {"record", 0, 0, G_OPTION_ARG_STRING, &record,
       "What the MP4 output holds: continuous, one file of the whole run, or events, a clip per "
       "change of the trigger data (default: continuous)",
       "MODE"},
      {"pre", 0, 0, G_OPTION_ARG_DOUBLE, &pre, pre_help, "SECONDS"},
      {"post", 0, 0, G_OPTION_ARG_DOUBLE, &post, post_help, "SECONDS"},
      {"clip-jpeg", 0, 0, G_OPTION_ARG_NONE, &clip_jpeg,
       "With --record=events, each clip's JPEG frames too, in a directory named as the clip",
       nullptr},
      {"key-interval", 0, 0, G_OPTION_ARG_INT, &key_interval, key_help, "SECONDS"},
      {"control", 0, 0, G_OPTION_ARG_NONE, &control,
       "Read commands on standard input: \"trigger TEXT\" sets the trigger data, \"trigger\" "
       "clears it",
       nullptr},
      {},
  };
  gchar *summary = g_strdup_printf(
      "Records the camera's main job on %s: JPEG frames and a fragmented MP4\n"
      "file.  Ctrl-C (SIGINT), SIGTERM or SIGHUP ends the recording with complete files; a\n"
      "second one stops at once.",
      tools::platform::kCamera);
  GOptionContext *context =
      tools::parse_options(&argc, &argv, kProgram, summary, entries, gst_init_get_option_group());
  g_free(summary);
  g_free(out_help);
  g_free(frames_help);
  g_free(size_help);
  g_free(pre_help);
  g_free(post_help);
  g_free(key_help);
  if (frames < 0) tools::usage_error(context, kProgram, "--frames takes a count of 0 or more");
  const bool events = g_strcmp0(record, "events") == 0;
  if (record != nullptr && !events && g_strcmp0(record, "continuous") != 0) {
    gchar *cause = g_strdup_printf("--record %s: continuous or events", record);
    g_free(record);
    tools::usage_error_free(context, kProgram, cause);
  }
  g_free(record);
  if (!(pre >= 0 && pre <= 3600) || !(post > 0 && post <= 3600))
    tools::usage_error(context, kProgram,
                       "--pre takes 0 to 3600 seconds, --post more than 0 to 3600");
  if (clip_jpeg && !events)
    tools::usage_error(context, kProgram, "--clip-jpeg goes with --record=events");
  if (key_interval < 1 || key_interval > 10)
    tools::usage_error(context, kProgram, "--key-interval takes 1 to 10 seconds");
  if (size != nullptr && odd_size(size)) {
    gchar *cause =
        g_strdup_printf("--size %s: the H.264 branch takes an even width and height", size);
    tools::usage_error_free(context, kProgram, cause);
  }
  o->out = tools::take_string(out, o->out.c_str());
  o->size = tools::take_string(size, o->size.c_str());
  std::string problem;
  if (source != nullptr &&
      !tools::parse_source(source, frames > 0, o->size, &o->source, &problem)) {
    g_free(source);
    tools::usage_error(context, kProgram, problem.c_str());
  }
  g_free(source);
  g_option_context_free(context);
  o->frames = frames;
  o->quiet = quiet;
  o->key_interval = key_interval;
  o->events = events;
  o->pre = pre;
  o->post = post;
  o->control = control;
  o->clip_jpeg = clip_jpeg;
}

// The source is live: x264enc codes without lookahead (zerolatency), or the
// JPEG branch would fill its queue and hold back the frames the encoder waits
// for; it runs on one thread, one slice a frame, as the RTSP server's H.264
// mount does, since frame threads each hold a frame back.  A key frame each
// second starts each MP4 fragment (mp4mux starts one at every key frame), so
// a fragment holds one second.  Mask corners count in the frame of the channel's maximum
// resolution (1920x1080); the library scales them to the capture size.
std::vector<std::string> pipeline_args(const Options &o, const std::string &overlay,
                                       bool stock_sinks) {
  std::vector<std::string> a =
      tools::source_launch_words(o.source, nullptr, o.frames, o.size, kFps);
  auto add = [&a](std::initializer_list<std::string> words) {
    a.insert(a.end(), words.begin(), words.end());
  };
  add({"!", "velkoroverlay", "text=Velkor camera 1  -  main job", "text-size=4",
       "background=semitransparent", "image=" + overlay, "image-x=40", "image-y=8", "!",
       "velkorprivacymask",
       "masks=<\"160,600,560,880,black\",\"700,600,1100,880,red\",\"1150,560,1750,960,blurred\">",
       "!", "tee", "name=t"});
  add({"t.", "!", "queue", "!", "videoconvert", "!", "velkorjpegenc", "compression=30", "!"});
  if (stock_sinks)
    add({"multifilesink", "location=" + o.out + "/frame-%05d.jpg"});
  else
    add({"appsink", "name=jpeg-writer", "sync=false"});
  add({
      "t.",
      "!",
      "queue",
      "!",
      "videoconvert",
      "!",
      "x264enc",
      "speed-preset=superfast",
      "tune=zerolatency",
      "threads=1",
      "sliced-threads=false",
      "key-int-max=" + std::to_string(kFps * o.key_interval),
      "!",
      "velkorstamp",
      "!",
      "h264parse",
      "!",
  });
  if (o.events) {
    // The clips' muxers take avc: parameter sets in the caps.
    add({"video/x-h264,stream-format=avc,alignment=au", "!"});
    if (stock_sinks)
      add({"fakesink"});
    else
      add({"appsink", "name=mp4-writer", "sync=false"});
    return a;
  }
  add({"mp4mux", "fragment-duration=1000", "!"});
  if (stock_sinks)
    add({"filesink", "location=" + o.out + "/camera.mp4"});
  else
    add({"appsink", "name=mp4-writer", "sync=false"});
  return a;
}

std::string shell_quote(const std::string &word) {
  static const char kPlain[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_@%+=:,./-";
  if (!word.empty() && word.find_first_not_of(kPlain) == std::string::npos) return word;
  // "!" alone links elements; bash takes it as history only before a word.
  if (word == "!") return word;
  std::string quoted = "'";
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string launch_line(const std::vector<std::string> &args) {
  std::string line = "gst-launch-1.0 -e";
  for (const auto &a : args) line += " " + shell_quote(a);
  return line;
}

namespace {

struct Job {
  GMainLoop *loop = nullptr;
  GstElement *pipeline = nullptr;
  std::unique_ptr<FrameFiles> jpeg;
  std::unique_ptr<FragmentedFile> mp4;
  std::unique_ptr<EventClips> clips;  // instead of mp4 when recording events
  std::unique_ptr<JpegClips> jpeg_clips;
  bool failed = false;
  bool stopping = false;
  guint stop_bound = 0;  // timeout source of a stop under way
  int signals = 0;
  // Writers that got the end of the stream or failed: a failed one gets no
  // EOS (the muxer in front of it stops), and the job ends when both are done.
  bool jpeg_done = false, mp4_done = false;
  const char *stopped_by = nullptr;
  GThread *stopper = nullptr;  // sends the EOS of a stop
  guint progress = 0;          // timeout source of the progress lines
  uint64_t dropped = 0;        // frames the camera lost, as the source counts them
  bool tty = false;            // progress rewritten in place
  bool line_open = false;      // a progress line without its newline
  gint64 start_us = 0;
  std::string out;
};

struct SignalHandler {
  Job *job;
  int signo;
  const char *name;
};

double elapsed(const Job &job) {
  return double(g_get_monotonic_time() - job.start_us) / 1e6;
}

std::string size_text(uint64_t bytes) {
  gchar *s = g_format_size(bytes);
  std::string text = s;
  g_free(s);
  return text;
}

uint64_t mp4_bytes(const Job &job) {
  return job.clips != nullptr ? job.clips->bytes() : job.mp4->bytes();
}

// Ends a progress line on the terminal before other output.
void end_line(Job *job) {
  if (job->line_open) std::fputc('\n', stdout), std::fflush(stdout);
  job->line_open = false;
}

void print_progress(Job *job) {
  const double t = elapsed(*job);
  const uint64_t frames = job->jpeg->frames();
  gchar *line =
      g_strdup_printf("%" G_GUINT64_FORMAT " frames  %.1f fps  %.1f s  JPEG %s  MP4 %s", frames,
                      t > 0 ? double(frames) / t : 0.0, t, size_text(job->jpeg->bytes()).c_str(),
                      size_text(mp4_bytes(*job)).c_str());
  if (job->tty) {
    std::printf("\r\033[K%s", line);
    job->line_open = true;
  } else {
    std::printf("%s\n", line);
  }
  std::fflush(stdout);
  g_free(line);
}

// A standard output that went away (its reader closed the pipe: EPIPE, with
// SIGPIPE ignored) ends the progress lines, not the recording.
gboolean on_progress(gpointer data) {
  Job *job = static_cast<Job *>(data);
  print_progress(job);
  if (!std::ferror(stdout)) return G_SOURCE_CONTINUE;
  std::fprintf(stderr, "velkor-pipeline: cannot write the progress (%s); recording on\n",
               g_strerror(errno));
  job->progress = 0;
  return G_SOURCE_REMOVE;
}

gboolean on_stop_bound(gpointer data) {
  Job *job = static_cast<Job *>(data);
  end_line(job);
  std::fprintf(stderr, "velkor-pipeline: the pipeline did not end within %u s; stopping it\n",
               kStopBoundSeconds);
  job->failed = true;
  job->stop_bound = 0;
  g_main_loop_quit(job->loop);
  return G_SOURCE_REMOVE;
}

gpointer send_eos(gpointer pipeline) {
  gst_element_send_event(GST_ELEMENT(pipeline), gst_event_new_eos());
  return nullptr;
}

// Ends the stream at the source, so that every file is brought to its end.
// The EOS goes from a thread of its own: sending it waits for the source's
// streaming thread, and the main loop must stay free for the stop bound and a
// second signal meanwhile.
void begin_stop(Job *job) {
  if (job->stopping) return;
  job->stopping = true;
  job->stopper = g_thread_new("velkor-stop", send_eos, job->pipeline);
  job->stop_bound = g_timeout_add_seconds(kStopBoundSeconds, on_stop_bound, job);
}

gboolean on_signal(gpointer data) {
  const auto *h = static_cast<const SignalHandler *>(data);
  Job *job = h->job;
  end_line(job);
  if (++job->signals > 1) {
    // The files hold every fragment and frame written so far.
    std::fprintf(stderr, "velkor-pipeline: %s again, stopping at once\n", h->name);
    std::signal(h->signo, SIG_DFL);
    std::raise(h->signo);
    return G_SOURCE_REMOVE;
  }
  std::fprintf(stderr, "velkor-pipeline: %s, ending the recording (a second one stops at once)\n",
               h->name);
  job->stopped_by = h->name;
  begin_stop(job);
  return G_SOURCE_CONTINUE;
}

constexpr const char *kWriterDone = "velkor-writer-done";

void writer_done(Job *job, GstObject *writer) {
  if (g_strcmp0(GST_OBJECT_NAME(writer), "jpeg-writer") == 0) job->jpeg_done = true;
  if (g_strcmp0(GST_OBJECT_NAME(writer), "mp4-writer") == 0) job->mp4_done = true;
  if (job->jpeg_done && job->mp4_done) g_main_loop_quit(job->loop);
}

gboolean on_message(GstBus *, GstMessage *msg, gpointer data) {
  Job *job = static_cast<Job *>(data);
  GError *err = nullptr;
  gchar *debug = nullptr;
  switch (GST_MESSAGE_TYPE(msg)) {
    case GST_MESSAGE_APPLICATION:
      if (gst_message_has_name(msg, kWriterDone)) writer_done(job, msg->src);
      break;
    case GST_MESSAGE_ERROR:
      gst_message_parse_error(msg, &err, &debug);
      // After the first error, the flow errors of the elements it stopped and
      // the base class's "Failed to start" of a source that named its cause
      // only repeat it.
      if (!job->failed || !(g_error_matches(err, GST_STREAM_ERROR, GST_STREAM_ERROR_FAILED) ||
                            g_error_matches(err, GST_CORE_ERROR, GST_CORE_ERROR_STATE_CHANGE))) {
        end_line(job);
        std::fprintf(stderr, "error from %s: %s\n  %s\n", GST_OBJECT_NAME(msg->src), err->message,
                     debug ? debug : "");
      }
      job->failed = true;
      begin_stop(job);
      writer_done(job, msg->src);
      break;
    case GST_MESSAGE_WARNING:
      gst_message_parse_warning(msg, &err, &debug);
      end_line(job);
      std::fprintf(stderr, "warning from %s: %s\n", GST_OBJECT_NAME(msg->src), err->message);
      break;
    case GST_MESSAGE_QOS: {
      GstFormat format;
      guint64 processed = 0, dropped = 0;
      gst_message_parse_qos_stats(msg, &format, &processed, &dropped);
      if (format == GST_FORMAT_BUFFERS && GST_IS_BASE_SRC(msg->src) && dropped != G_MAXUINT64)
        job->dropped = std::max<uint64_t>(job->dropped, dropped);
      break;
    }
    case GST_MESSAGE_LATENCY:
      // The encoder's latency changed: the sinks need the new total.
      gst_bin_recalculate_latency(GST_BIN(job->pipeline));
      break;
    case GST_MESSAGE_EOS:
      g_main_loop_quit(job->loop);
      break;
    default:
      break;
  }
  g_clear_error(&err);
  g_free(debug);
  return G_SOURCE_CONTINUE;
}

// Posts a write error of a writer as its appsink's ERROR.
GstFlowReturn write_failed(GstAppSink *sink, GError *error) {
  if (error == nullptr) return GST_FLOW_ERROR;
  gst_element_post_message(GST_ELEMENT(sink),
                           gst_message_new_error(GST_OBJECT(sink), error, "the job's file writer"));
  g_error_free(error);
  return GST_FLOW_ERROR;
}

template <typename Writer>
GstFlowReturn on_sample(GstAppSink *sink, gpointer data) {
  auto *writer = static_cast<Writer *>(data);
  GstSample *sample = gst_app_sink_pull_sample(sink);
  if (sample == nullptr) return GST_FLOW_EOS;
  GstMapInfo map;
  GstBuffer *buffer = gst_sample_get_buffer(sample);
  GError *error = nullptr;
  bool ok = gst_buffer_map(buffer, &map, GST_MAP_READ);
  if (ok) {
    ok = writer->write(map.data, map.size, &error);
    gst_buffer_unmap(buffer, &map);
  }
  gst_sample_unref(sample);
  return ok ? GST_FLOW_OK : write_failed(sink, error);
}

// The muxer's byte positions (it rewrites its header at the end) and the
// end of the stream, which closes the file before the sink posts EOS.
void post_done(GstPad *pad) {
  GstObject *sink = gst_pad_get_parent(pad);
  gst_element_post_message(GST_ELEMENT(sink),
                           gst_message_new_application(sink, gst_structure_new_empty(kWriterDone)));
  gst_object_unref(sink);
}

GstPadProbeReturn on_mp4_event(GstPad *pad, GstPadProbeInfo *info, gpointer data) {
  auto *file = static_cast<FragmentedFile *>(data);
  GstEvent *event = GST_PAD_PROBE_INFO_EVENT(info);
  if (GST_EVENT_TYPE(event) == GST_EVENT_SEGMENT) {
    const GstSegment *segment;
    gst_event_parse_segment(event, &segment);
    if (segment->format == GST_FORMAT_BYTES) file->seek(segment->start);
  } else if (GST_EVENT_TYPE(event) == GST_EVENT_EOS) {
    GError *error = nullptr;
    if (!file->finish(&error) && error != nullptr) {
      GstElement *sink = gst_pad_get_parent_element(pad);
      write_failed(GST_APP_SINK(sink), error);
      gst_object_unref(sink);
    }
    post_done(pad);
  }
  return GST_PAD_PROBE_OK;
}

// The file takes seeks, as filesink's does: the muxer then ends it with its
// random access index and the duration in its header.
GstPadProbeReturn on_mp4_query(GstPad *, GstPadProbeInfo *info, gpointer) {
  GstQuery *query = GST_PAD_PROBE_INFO_QUERY(info);
  GstFormat format;
  if (GST_QUERY_TYPE(query) != GST_QUERY_SEEKING) return GST_PAD_PROBE_OK;
  gst_query_parse_seeking(query, &format, nullptr, nullptr, nullptr);
  if (format != GST_FORMAT_BYTES) return GST_PAD_PROBE_OK;
  gst_query_set_seeking(query, GST_FORMAT_BYTES, TRUE, 0, -1);
  return GST_PAD_PROBE_HANDLED;
}

GstPadProbeReturn on_jpeg_eos(GstPad *pad, GstPadProbeInfo *info, gpointer data) {
  if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_EOS) {
    static_cast<FrameFiles *>(data)->finish();
    post_done(pad);
  }
  return GST_PAD_PROBE_OK;
}

template <typename Writer>
void attach(GstElement *pipeline, const char *name, Writer *writer, GstPadProbeCallback on_event,
            GstPadProbeCallback on_query = nullptr) {
  GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline), name);
  GstAppSinkCallbacks callbacks = {};
  callbacks.new_sample = on_sample<Writer>;
  gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, writer, nullptr);
  GstPad *pad = gst_element_get_static_pad(sink, "sink");
  gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, on_event, writer, nullptr);
  if (on_query != nullptr)
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_QUERY_DOWNSTREAM, on_query, nullptr, nullptr);
  gst_object_unref(pad);
  gst_object_unref(sink);
}

// The first key frame after the one that starts the stream comes at this
// frame rather than a second in, so the first fragment closes, and the MP4
// file appears, about a third of a second after the first frame: a stop soon
// after the start leaves a file that plays.  The fragments after it hold a
// second each.
constexpr guint64 kFirstFragmentFrames = 8;

GstPadProbeReturn on_encoder_input(GstPad *pad, GstPadProbeInfo *info, gpointer data) {
  auto *frames = static_cast<guint64 *>(data);
  if ((*frames)++ < kFirstFragmentFrames) return GST_PAD_PROBE_OK;
  // The encoder's downstream force-key-unit event, with its fields written
  // out: the job links no video library.
  GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  GstStructure *s = gst_structure_new(
      "GstForceKeyUnit", "timestamp", G_TYPE_UINT64, GST_BUFFER_PTS(buffer), "stream-time",
      G_TYPE_UINT64, GST_CLOCK_TIME_NONE, "running-time", G_TYPE_UINT64, GST_CLOCK_TIME_NONE,
      "all-headers", G_TYPE_BOOLEAN, TRUE, "count", G_TYPE_UINT, 0u, nullptr);
  gst_pad_send_event(pad, gst_event_new_custom(GST_EVENT_CUSTOM_DOWNSTREAM, s));
  return GST_PAD_PROBE_REMOVE;
}

void close_first_fragment_early(GstElement *pipeline) {
  GstElement *encoder = first_element_of(pipeline, "x264enc");
  if (encoder == nullptr) return;
  GstPad *pad = gst_element_get_static_pad(encoder, "sink");
  gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, on_encoder_input, new guint64(0),
                    [](gpointer p) { delete static_cast<guint64 *>(p); });
  gst_object_unref(pad);
  gst_object_unref(encoder);
}

// What of an earlier run's recording the directory holds, as a few words;
// empty when nothing.  The frames a killed run was writing (".tmp") count:
// they are its last ones.
std::string earlier_recording(const std::string &dir) {
  GDir *d = g_dir_open(dir.c_str(), 0, nullptr);
  if (d == nullptr) return "";
  int frames = 0, unfinished = 0, clips = 0, unfinished_clips = 0, clip_frames = 0;
  bool mp4 = false;
  while (const gchar *name = g_dir_read_name(d)) {
    if (g_str_has_prefix(name, "event-") && g_str_has_suffix(name, ".mp4")) clips++;
    // The directory of a clip's JPEG frames.
    if (g_str_has_prefix(name, "event-") && g_str_has_suffix(name, "Z")) clip_frames++;
    if (g_str_has_prefix(name, "event-") && g_str_has_suffix(name, ".mp4.tmp")) unfinished_clips++;
    if (g_str_has_prefix(name, "frame-") && g_str_has_suffix(name, ".jpg")) frames++;
    if (g_str_has_prefix(name, "frame-") && g_str_has_suffix(name, ".jpg.tmp")) unfinished++;
    if (g_strcmp0(name, "camera.mp4") == 0) mp4 = true;
  }
  g_dir_close(d);
  std::string what = mp4 ? "camera.mp4" : "";
  auto add = [&what](int n, const char *kind) {
    if (n == 0) return;
    if (!what.empty()) what += ", ";
    what += std::to_string(n) + kind;
  };
  add(frames, frames == 1 ? " JPEG frame" : " JPEG frames");
  add(clips, clips == 1 ? " event clip" : " event clips");
  add(clip_frames, clip_frames == 1 ? " directory of clip frames" : " directories of clip frames");
  add(unfinished, unfinished == 1 ? " unfinished JPEG frame" : " unfinished JPEG frames");
  add(unfinished_clips,
      unfinished_clips == 1 ? " unfinished event clip" : " unfinished event clips");
  return what;
}

void print_summary(const Job &job) {
  const double t = elapsed(job);
  const uint64_t frames = job.jpeg->frames();
  std::printf("%s %" G_GUINT64_FORMAT " frames in %.1f s (%.1f fps): JPEG %s, MP4 %s\n",
              job.failed       ? "Failed after"
              : job.stopped_by ? "Stopped after"
                               : "Recorded",
              frames, t, t > 0 ? double(frames) / t : 0.0, size_text(job.jpeg->bytes()).c_str(),
              size_text(mp4_bytes(job)).c_str());
  if (job.dropped > 0)
    std::printf("%" G_GUINT64_FORMAT " frames dropped: the camera no longer held them when read\n",
                job.dropped);
  if (frames > 0)
    std::printf("JPEG frames: %s to frame-%05" G_GUINT64_FORMAT ".jpg\n", job.jpeg->name(0).c_str(),
                frames - 1);
  if (job.mp4->bytes() > 0) std::printf("MP4 file:    %s\n", job.mp4->path().c_str());
  if (job.clips != nullptr)
    std::printf("Event clips: %" G_GUINT64_FORMAT " in %s (pre-roll held: at most %s%s%s)\n",
                job.clips->clips(), job.out.c_str(), size_text(job.clips->preroll_peak()).c_str(),
                job.jpeg_clips != nullptr ? ", JPEG " : "",
                job.jpeg_clips != nullptr ? size_text(job.jpeg_clips->preroll_peak()).c_str() : "");
}

}  // namespace

// A reader of the standard output that goes away costs the progress lines
// (their writes fail with EPIPE), not the recording.
struct IgnoreSigpipe {
  IgnoreSigpipe() : previous(std::signal(SIGPIPE, SIG_IGN)) {}
  ~IgnoreSigpipe() { std::signal(SIGPIPE, previous); }
  void (*previous)(int);
};

int run(const Options &o) {
  const IgnoreSigpipe sigpipe;
  // Nothing in the directory changes before the checks have passed, so that a
  // run that cannot start leaves it as it found it.
  const bool existed = g_file_test(o.out.c_str(), G_FILE_TEST_EXISTS);
  if (existed) {
    const std::string in_the_way = earlier_recording(o.out);
    if (!in_the_way.empty()) {
      std::fprintf(stderr,
                   "velkor-pipeline: %s holds the recording of an earlier run (%s); give another "
                   "--out or move it away\n",
                   o.out.c_str(), in_the_way.c_str());
      return 1;
    }
  } else if (g_mkdir_with_parents(o.out.c_str(), 0755) != 0) {
    std::fprintf(stderr, "velkor-pipeline: cannot create %s: %s\n", o.out.c_str(),
                 g_strerror(errno));
    return 1;
  }
  if (access(o.out.c_str(), W_OK | X_OK) != 0) {
    std::fprintf(stderr, "velkor-pipeline: cannot write in %s: %s\n", o.out.c_str(),
                 g_strerror(errno));
    return 1;
  }
  // A directory made here and left empty goes again when the run cannot start.
  auto cannot_start = [&]() {
    if (!existed) g_rmdir(o.out.c_str());
    return 1;
  };
  // The camera's own files (its overlay image; on the simulated camera its
  // release variables) are no part of the recording.
  // The user's cache folder, or the temporary one where there is no home to
  // write in (a build user's).
  std::string camera_dir = std::string(g_get_user_cache_dir()) + "/velkor-pipeline";
  if (g_mkdir_with_parents(camera_dir.c_str(), 0755) != 0 || access(camera_dir.c_str(), W_OK) != 0)
    camera_dir = std::string(g_get_tmp_dir()) + "/velkor-pipeline-" + std::to_string(getuid());
  if (g_mkdir_with_parents(camera_dir.c_str(), 0700) != 0) {
    std::fprintf(stderr, "velkor-pipeline: cannot create %s: %s\n", camera_dir.c_str(),
                 g_strerror(errno));
    return cannot_start();
  }
  const std::string overlay = camera_dir + "/overlay.ovl";
  if (!velkor::tools::write_sample_overlay(overlay)) {
    std::fprintf(stderr, "velkor-pipeline: cannot write %s: %s\n", overlay.c_str(),
                 g_strerror(errno));
    return cannot_start();
  }
  if (!velkor::tools::platform::set_up(camera_dir)) {
    std::fprintf(stderr, "velkor-pipeline: cannot write the camera's release variables in %s: %s\n",
                 camera_dir.c_str(), g_strerror(errno));
    return cannot_start();
  }

  if (!o.quiet) std::printf("%s\n\n", launch_line(pipeline_args(o, overlay, true)).c_str());
  const std::vector<std::string> args = pipeline_args(o, overlay, false);
  std::vector<const gchar *> argv;
  for (const auto &a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  GError *err = nullptr;
  GstElement *pipeline = gst_parse_launchv(argv.data(), &err);
  if (pipeline == nullptr || err != nullptr) {
    std::fprintf(stderr, "velkor-pipeline: cannot build the pipeline: %s\n",
                 err ? err->message : "?");
    // GStreamer looks for plugins in GST_PLUGIN_PATH and its system directory only.
    GstPlugin *plugin = gst_registry_find_plugin(gst_registry_get(), "velkor");
    if (plugin != nullptr)
      gst_object_unref(plugin);
    else
      std::fprintf(stderr,
                   "velkor-pipeline: GStreamer finds no velkor plugin: set GST_PLUGIN_PATH to its "
                   "directory (build/gst/velkor) or run scripts/run-demo.sh\n");
    g_clear_error(&err);
    if (pipeline) gst_object_unref(pipeline);
    return cannot_start();
  }

  Job job;
  job.pipeline = pipeline;
  job.loop = g_main_loop_new(nullptr, FALSE);
  job.jpeg = std::make_unique<FrameFiles>(o.out, kFps);
  job.mp4 = std::make_unique<FragmentedFile>(o.out + "/camera.mp4");
  job.out = o.out;
  job.tty = isatty(STDOUT_FILENO) != 0;
  attach(pipeline, "jpeg-writer", job.jpeg.get(), on_jpeg_eos);
  if (o.events) {
    const ClipTimes times{GstClockTime(o.pre * GST_SECOND), GstClockTime(o.post * GST_SECOND)};
    job.clips = std::make_unique<EventClips>(o.out, times);
    attach_event_clips(pipeline, "mp4-writer", job.clips.get(), post_done);
    if (o.clip_jpeg) {
      // The JPEG branch may run a little ahead of the H.264 one: a second more.
      job.jpeg_clips = std::make_unique<JpegClips>(times.pre + (o.key_interval + 1) * GST_SECOND);
      job.jpeg_clips->follow(job.clips.get());
      attach_jpeg_clips(pipeline, "jpeg-writer", job.jpeg_clips.get());
    }
  } else {
    attach(pipeline, "mp4-writer", job.mp4.get(), on_mp4_event, on_mp4_query);
    close_first_fragment_early(pipeline);
  }
  const guint commands = o.control ? watch_commands(pipeline) : 0;

  GstBus *bus = gst_element_get_bus(pipeline);
  const guint bus_watch = gst_bus_add_watch(bus, on_message, &job);
  // A closed terminal (SIGHUP) ends the recording as SIGTERM does.
  SignalHandler handlers[] = {
      {&job, SIGINT, "SIGINT"}, {&job, SIGTERM, "SIGTERM"}, {&job, SIGHUP, "SIGHUP"}};
  guint signal_sources[G_N_ELEMENTS(handlers)];
  for (size_t i = 0; i < G_N_ELEMENTS(handlers); i++)
    signal_sources[i] = g_unix_signal_add(handlers[i].signo, on_signal, &handlers[i]);
  job.progress = !o.quiet ? g_timeout_add(1000, on_progress, &job) : 0;

  job.start_us = g_get_monotonic_time();
  if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    // The errors that say why are on the bus.
    while (GstMessage *msg = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
      job.stopping = true;  // nothing to stop
      on_message(bus, msg, &job);
      gst_message_unref(msg);
    }
    job.failed = true;
  } else {
    g_main_loop_run(job.loop);
  }
  // The summary takes the progress line's place.
  if (job.line_open) std::printf("\r\033[K");
  job.line_open = false;
  gst_element_set_state(pipeline, GST_STATE_NULL);
  if (job.stopper != nullptr) g_thread_join(job.stopper);
  if (job.progress) g_source_remove(job.progress);
  if (job.stop_bound) g_source_remove(job.stop_bound);
  for (guint source : signal_sources) g_source_remove(source);
  // The end of the input removed it already.
  if (commands != 0 && g_main_context_find_source_by_id(nullptr, commands) != nullptr)
    g_source_remove(commands);
  g_source_remove(bus_watch);
  gst_object_unref(bus);
  gst_object_unref(pipeline);
  g_main_loop_unref(job.loop);
  // After a stop that did not reach the end of the stream: what was written
  // is flushed all the same.
  GError *error = nullptr;
  if (job.mp4->finish(&error) == false && error != nullptr) g_error_free(error);
  if (job.clips != nullptr) job.clips->finish();
  if (job.jpeg_clips != nullptr && !job.jpeg_clips->finish(&error)) {
    std::fprintf(stderr, "velkor-pipeline: %s\n", error->message);
    g_clear_error(&error);
    job.failed = true;
  }
  job.jpeg->finish();
  if (!existed && job.jpeg->frames() == 0 && mp4_bytes(job) == 0) g_rmdir(o.out.c_str());
  if (!o.quiet) print_summary(job);
  return job.failed ? 1 : 0;
}

}  // namespace velkor::main_job
