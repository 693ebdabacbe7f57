/* SPDX-License-Identifier: LGPL-2.1-or-later */
#include "capture.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "client_limits.h"
#include "common/source.h"

namespace velkor::server {

struct Capture {
  GstRTSPServer *rtsp;  // whose clients it feeds
  std::string launch;   // the capture's pipeline
  GstCaps *caps;        // of its frames
  GstClockTime period;  // of a frame, ns
  // Held while the capture starts or stops, which waits for its streaming
  // thread: that thread takes only lock.
  std::mutex run;
  std::mutex lock;                  // guards what follows, written under run too
  GstElement *pipeline = nullptr;   // while any media takes its frames
  bool failed = false;              // it posted an error: the next media starts it again
  std::vector<GstElement *> feeds;  // the medias' appsrcs, a reference each
};

namespace {

// Frames leave the capture as I420 at the capture size, the format that
// every encoder behind it takes.
std::string frame_caps(const Server &s) {
  return "video/x-raw,format=I420,width=" + s.options.size.substr(0, s.options.size.find('x')) +
         ",height=" + s.options.size.substr(s.options.size.find('x') + 1) +
         ",framerate=" + std::to_string(s.options.framerate) + "/1,pixel-aspect-ratio=1/1";
}

// The camera source with the overlay and masks that every stream shows.  Mask
// corners are in the 1920x1080 frame of the channel's largest size.
std::string capture_line(const Server &s) {
  return tools::launch_description(tools::source_launch_words(
             s.options.source, "camera", 0, s.options.size, s.options.framerate)) +
         " ! velkoroverlay text=\"Velkor camera 1\" text-size=2"
         " background=semitransparent image=\"" +
         s.overlay_file +
         "\" image-x=40 image-y=8"
         " ! velkorprivacymask masks=<\"160,600,560,880,black\",\"1150,560,1750,960,blurred\">"
         " ! queue max-size-buffers=2 leaky=downstream ! videoconvert ! " +
         frame_caps(s) + " ! appsink name=frames sync=false async=false max-buffers=2 drop=true";
}

// A frame carries the capture's running time.  Each media's pipeline runs
// on the same clock (the system clock) from a base time of its own: the
// frame gets the media's running time of the same moment, and a media that
// started after the frame was captured, or is not playing, does not get it.
GstFlowReturn on_frame(GstAppSink *sink, gpointer data) {
  auto *c = static_cast<Capture *>(data);
  GstSample *sample = gst_app_sink_pull_sample(sink);
  if (sample == nullptr) return GST_FLOW_EOS;
  GstBuffer *frame = gst_sample_get_buffer(sample);
  const GstClockTime captured =
      GST_BUFFER_PTS(frame) + gst_element_get_base_time(GST_ELEMENT(sink));
  std::lock_guard<std::mutex> hold(c->lock);
  // A capture that is stopping while the next one starts.
  const bool current = GST_OBJECT_PARENT(sink) == GST_OBJECT(c->pipeline);
  for (GstElement *feed : current ? c->feeds : std::vector<GstElement *>()) {
    GstState state = GST_STATE_VOID_PENDING;
    gst_element_get_state(feed, &state, nullptr, 0);
    const GstClockTime base = gst_element_get_base_time(feed);
    if (state != GST_STATE_PLAYING || !GST_BUFFER_PTS_IS_VALID(frame) || captured < base) continue;
    // The copy shares the frame's memory and carries its metas (the
    // capture time among them).
    GstBuffer *copy = gst_buffer_copy(frame);
    GST_BUFFER_PTS(copy) = captured - base;
    GST_BUFFER_DTS(copy) = GST_CLOCK_TIME_NONE;
    gst_app_src_push_buffer(GST_APP_SRC(feed), copy);
  }
  gst_sample_unref(sample);
  return GST_FLOW_OK;
}

constexpr char kMediaKey[] = "velkor-media";

// The medias that a failed capture fed, and the server of their clients.
struct Failed {
  GstRTSPServer *rtsp;
  std::vector<GstRTSPMedia *> medias;  // a reference each
};

bool holds_failed(GstRTSPSession *session, Failed *f) {
  GList *held = gst_rtsp_session_filter(
      session,
      [](GstRTSPSession *, GstRTSPSessionMedia *sm, gpointer data) {
        const auto &medias = static_cast<Failed *>(data)->medias;
        const bool failed = std::find(medias.begin(), medias.end(),
                                      gst_rtsp_session_media_get_media(sm)) != medias.end();
        return failed ? GST_RTSP_FILTER_REF : GST_RTSP_FILTER_KEEP;
      },
      f);
  g_list_free_full(held, g_object_unref);
  return held != nullptr;
}

// A media in error stays in its factory, refusing every new client with 503,
// for as long as a session holds it; and the sessions that hold it get no
// more data and no word of why.  So they end: their connections close, and
// so do the sessions of UDP clients whose connection closed already.  The
// next client gets a media of its own, which starts the capture again.
gboolean end_failed_sessions(gpointer data) {
  auto *f = static_cast<Failed *>(data);
  GList *none = gst_rtsp_server_client_filter(
      f->rtsp,
      [](GstRTSPServer *server, GstRTSPClient *client, gpointer data) {
        GList *held = gst_rtsp_client_session_filter(
            client,
            [](GstRTSPClient *, GstRTSPSession *session, gpointer data) {
              return holds_failed(session, static_cast<Failed *>(data)) ? GST_RTSP_FILTER_REF
                                                                        : GST_RTSP_FILTER_KEEP;
            },
            data);
        g_list_free_full(held, g_object_unref);
        return held != nullptr ? close_client(server, client, nullptr) : GST_RTSP_FILTER_KEEP;
      },
      f);
  g_list_free(none);
  GstRTSPSessionPool *pool = gst_rtsp_server_get_session_pool(f->rtsp);
  none = gst_rtsp_session_pool_filter(
      pool,
      [](GstRTSPSessionPool *, GstRTSPSession *session, gpointer data) {
        return holds_failed(session, static_cast<Failed *>(data)) ? GST_RTSP_FILTER_REMOVE
                                                                  : GST_RTSP_FILTER_KEEP;
      },
      f);
  g_list_free(none);
  g_object_unref(pool);
  for (GstRTSPMedia *media : f->medias) g_object_unref(media);
  g_object_unref(f->rtsp);
  delete f;
  return G_SOURCE_REMOVE;
}

// The capture's errors (a driver that fails) end the medias it feeds and
// their sessions; its warnings (frames lost in a stall) are the media's own
// business already, as a gap in the times.
GstBusSyncReply on_message(GstBus *, GstMessage *message, gpointer data) {
  auto *c = static_cast<Capture *>(data);
  if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
    GError *err = nullptr;
    gchar *debug = nullptr;
    gst_message_parse_error(message, &err, &debug);
    std::lock_guard<std::mutex> hold(c->lock);
    if (!c->failed) {
      g_printerr("velkor-rtsp: the capture failed: %s\n", err->message);
      auto *f = new Failed{GST_RTSP_SERVER(g_object_ref(c->rtsp)), {}};
      for (GstElement *feed : c->feeds)
        if (auto *media = static_cast<GstRTSPMedia *>(g_object_get_data(G_OBJECT(feed), kMediaKey)))
          f->medias.push_back(GST_RTSP_MEDIA(g_object_ref(media)));
      g_idle_add(end_failed_sessions, f);
    }
    c->failed = true;
    for (GstElement *feed : c->feeds)
      gst_element_post_message(feed, gst_message_new_error(GST_OBJECT(feed), err, debug));
    g_clear_error(&err);
    g_free(debug);
  }
  gst_message_unref(message);
  return GST_BUS_DROP;
}

GstElement *start(Capture *c) {
  GError *err = nullptr;
  GstElement *pipeline = gst_parse_launch(c->launch.c_str(), &err);
  // A missing element leaves a pipeline without it, and the error.
  if (pipeline == nullptr || err != nullptr) {
    g_printerr("velkor-rtsp: cannot make the capture: %s\n", err != nullptr ? err->message : "?");
    g_clear_error(&err);
    if (pipeline != nullptr) gst_object_unref(pipeline);
    return nullptr;
  }
  GstClock *clock = gst_system_clock_obtain();
  gst_pipeline_use_clock(GST_PIPELINE(pipeline), clock);
  gst_object_unref(clock);
  GstBus *bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline));
  gst_bus_set_sync_handler(bus, on_message, c, nullptr);
  gst_object_unref(bus);
  GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline), "frames");
  GstAppSinkCallbacks callbacks = {};
  callbacks.new_sample = on_frame;
  gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, c, nullptr);
  gst_object_unref(sink);
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  return pipeline;
}

void detach(Capture *c, GstElement *feed) {
  std::lock_guard<std::mutex> running(c->run);
  GstElement *stopping = nullptr;
  {
    std::lock_guard<std::mutex> hold(c->lock);
    auto at = std::find(c->feeds.begin(), c->feeds.end(), feed);
    if (at == c->feeds.end()) return;
    c->feeds.erase(at);
    if (c->feeds.empty()) std::swap(stopping, c->pipeline);
  }
  gst_object_unref(feed);
  if (stopping != nullptr) {
    gst_element_set_state(stopping, GST_STATE_NULL);
    gst_object_unref(stopping);
  }
}

// One media's feed, until the media is unprepared or, failing that, gone.
struct Feed {
  Capture *capture;
  GstElement *appsrc;
  bool attached = true;
};

void on_unprepared(GstRTSPMedia *, gpointer data) {
  auto *f = static_cast<Feed *>(data);
  if (f->attached) detach(f->capture, f->appsrc);
  f->attached = false;
}

void on_media_gone(gpointer data, GClosure *) {
  on_unprepared(nullptr, data);
  delete static_cast<Feed *>(data);
}

}  // namespace

Capture *capture_new(const Server &s) {
  auto *c = new Capture;
  c->rtsp = s.rtsp;
  c->launch = capture_line(s);
  c->caps = gst_caps_from_string(frame_caps(s).c_str());
  c->period = GST_SECOND / GstClockTime(s.options.framerate);
  return c;
}

void capture_free(Capture *c) {
  gst_caps_unref(c->caps);
  delete c;
}

std::string capture_source(const Capture *) {
  return "appsrc name=camera ! ";
}

void capture_attach(Capture *c, GstRTSPMedia *media) {
  GstElement *bin = gst_rtsp_media_get_element(media);
  GstElement *feed = gst_bin_get_by_name(GST_BIN(bin), "camera");
  gst_object_unref(bin);
  if (feed == nullptr) return;
  // A live source of one frame's latency, as the camera source is; a media
  // that falls behind loses the oldest frames, not the newest.
  g_object_set(feed, "caps", c->caps, "is-live", TRUE, "format", GST_FORMAT_TIME, "min-latency",
               gint64(c->period), "max-buffers", guint64(2), "leaky-type", 2 /* downstream */,
               nullptr);
  // The media outlives its feed, which leaves the capture when it is unprepared.
  g_object_set_data(G_OBJECT(feed), kMediaKey, media);
  g_signal_connect_data(media, "unprepared", G_CALLBACK(on_unprepared), new Feed{c, feed},
                        on_media_gone, GConnectFlags(0));
  std::lock_guard<std::mutex> running(c->run);
  GstElement *failed = nullptr;
  {
    std::lock_guard<std::mutex> hold(c->lock);
    c->feeds.push_back(feed);
    if (c->failed) std::swap(failed, c->pipeline);
    c->failed = false;
    if (c->pipeline != nullptr) return;
  }
  if (failed != nullptr) {
    gst_element_set_state(failed, GST_STATE_NULL);
    gst_object_unref(failed);
  }
  GstElement *pipeline = start(c);
  std::lock_guard<std::mutex> hold(c->lock);
  c->pipeline = pipeline;
  // A capture that cannot be made fails its medias at once: they would wait
  // for frames that never come.
  if (pipeline == nullptr) {
    GError *err = g_error_new(GST_CORE_ERROR, GST_CORE_ERROR_MISSING_PLUGIN,
                              "Could not make the camera's capture pipeline.");
    for (GstElement *f : c->feeds)
      gst_element_post_message(f, gst_message_new_error(GST_OBJECT(f), err, nullptr));
    g_error_free(err);
  }
}

}  // namespace velkor::server
