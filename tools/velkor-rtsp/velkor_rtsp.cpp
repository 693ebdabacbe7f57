// velkor-rtsp: the simulated camera's H.264, MPEG-4 and JPEG streams served
// over RTSP through the velkor plugin's elements.
//
//   velkor-rtsp [--address ADDR] [--port N] [--size WxH] [--framerate N]
//               [--session-timeout S] [--trigger-data TEXT] [--control]
//
// Every mount point is shared: the first client builds its pipeline (camera
// source, overlay, privacy masks, encoder, payloader), later clients receive
// the same packets, and the pipeline stops when the last one leaves.  It
// listens on 127.0.0.1 unless told otherwise; port 0 takes any free port.
// SIGINT and SIGTERM close every client and stop it.
//
// With --control it reads commands from standard input, one a line:
//   trigger TEXT   sets the channel's trigger data ("trigger" alone: none)
//   status         prints one "status" line: clients, sessions, pipelines,
//                  descriptors, heap and RSS, and the driver's overlays,
//                  masks, mappings and open node descriptors
//   user-data      prints the store's identity block and trigger data
#include <gio/gio.h>
#include <glib-unix.h>
#include <glib/gstdio.h>
#include <gst/gst.h>
#include <gst/rtsp-server/rtsp-server.h>
#include <gst/velkorlib/gstvelkorlib.h>
#include <malloc.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bootblock/bootblock.h"
#include "camsim/camsim.h"
#include "common/sample_overlay.h"

namespace {

constexpr gint32 kChannel = 1;

struct Options {
  std::string address = "127.0.0.1";
  int port = 8554;
  std::string size = "640x360";
  int framerate = 25;
  int session_timeout = 60;
  const char *trigger = nullptr;
  bool control = false;
};

struct Mount {
  const char *path;
  const char *what;
  const char *encoder;  // encoder and payloader, behind the shared front
};

// x264enc codes without lookahead behind the live source, one slice a frame:
// rtph264pay puts the SPS and PPS in front of every IDR slice, which would cut
// a frame of several slices into as many access units.  Every stream has a
// key frame each second, and the payloaders repeat the configuration (SPS and
// PPS, VOS to VOL) with it, so that a client joining a running stream decodes
// from its next key frame on.
const Mount kMounts[] = {
    {"/h264", "H.264, SEI user data",
     "x264enc speed-preset=ultrafast tune=zerolatency sliced-threads=false bitrate=1000"
     " key-int-max=%d"
     " ! velkorstamp ! rtph264pay name=pay0 pt=96 config-interval=-1"},
    {"/mpeg4", "MPEG-4 Visual, user data behind the configuration headers",
     "avenc_mpeg4 name=mpeg4enc bitrate=1000000 gop-size=%d ! velkorstamp"
     " ! rtpmp4vpay name=pay0 pt=96 config-interval=-1"},
    {"/jpeg", "JPEG (RTP/JPEG), quantisation tables in band",
     "velkorjpegenc compression=30 ! rtpjpegpay name=pay0 pt=26"},
};

struct Server {
  Options options;
  std::string overlay_file;
  GstRTSPServer *rtsp = nullptr;
  GMainLoop *loop = nullptr;
  std::atomic<int> clients{0};
  std::atomic<int> medias{0};
  guint commands = 0;  // the watch on standard input, 0 once it ended
};

// The camera source with the overlay and masks that every stream shows.  Mask
// corners count in the frame of the channel's maximum resolution (1920x1080).
std::string front(const Server &s) {
  return "velkorsrc resolution=" + s.options.size +
         " framerate=" + std::to_string(s.options.framerate) +
         "/1"
         " ! velkoroverlay text=\"Velkor camera 1\" text-size=2"
         " background=semitransparent image=\"" +
         s.overlay_file +
         "\" image-x=40 image-y=8"
         " ! velkorprivacymask masks=<\"160,600,560,880,black\",\"1150,560,1750,960,blurred\">"
         " ! queue max-size-buffers=2 leaky=downstream ! videoconvert ! ";
}

std::string launch_line(const Server &s, const Mount &m) {
  char encoder[512];
  std::snprintf(encoder, sizeof encoder, m.encoder, s.options.framerate);
  return "( " + front(s) + encoder + " )";
}

// The simulated camera's identity: release variables and boot block values.
bool set_up_camera(const std::string &dir) {
  const std::string variables = dir + "/release-variables";
  if (!g_file_set_contents(variables.c_str(), "RELEASE=\"5.51\"\nBUILD=\"300\"\n", -1, nullptr))
    return false;
  camsim_redirect_path("/usr/share/tamo-release/variables", variables.c_str());
  bootblock_sim_set_param("SERNO", "00408CA1B2C3");
  bootblock_sim_set_param("HWID", "1A2");
  return true;
}

void remove_camera_files(gchar *dir) {
  for (const char *name : {"overlay.ovl", "release-variables"}) {
    gchar *path = g_build_filename(dir, name, nullptr);
    g_remove(path);
    g_free(path);
  }
  g_rmdir(dir);
  g_free(dir);
}

// Entries of a /proc directory; with skip, those whose link target starts
// with it are left out.
int count_entries(const char *dir, const char *skip = nullptr) {
  GDir *d = g_dir_open(dir, 0, nullptr);
  if (d == nullptr) return -1;
  int n = 0;
  while (const gchar *name = g_dir_read_name(d)) {
    if (skip != nullptr) {
      gchar *path = g_build_filename(dir, name, nullptr);
      gchar *target = g_file_read_link(path, nullptr);
      const bool skipped = target != nullptr && g_str_has_prefix(target, skip);
      g_free(target);
      g_free(path);
      if (skipped) continue;
    }
    n++;
  }
  g_dir_close(d);
  return n;
}

long rss_kb() {
  long pages = 0, resident = 0;
  FILE *f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return -1;
  if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = -1;
  std::fclose(f);
  return resident < 0 ? -1 : resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The simulator keeps the driver's overlay memory in a memfd of its own from
// the first allocation to the end of the process; on the camera that memory
// is the driver's, not a descriptor of the process.
constexpr char kSimMemory[] = "/memfd:camsim-overlay-memory";

void print_status(Server *s) {
  struct mallinfo2 mi = mallinfo2();
  GstRTSPSessionPool *pool = gst_rtsp_server_get_session_pool(s->rtsp);
  const guint sessions = gst_rtsp_session_pool_get_n_sessions(pool);
  g_object_unref(pool);
  CamsimMask masks[16];
  std::printf(
      "status clients=%d sessions=%u pipelines=%d fds=%d threads=%d heap=%zu rss-kb=%ld "
      "overlays=%d masks=%d mappings=%d node-fds=%d\n",
      s->clients.load(), sessions, s->medias.load(), count_entries("/proc/self/fd", kSimMemory),
      count_entries("/proc/self/task"), mi.uordblks + mi.hblkhd, rss_kb(), camsim_overlay_count(),
      camsim_masks(masks, 16), camsim_live_mappings(), camsim_open_descriptors());
}

void print_user_data() {
  GstVelkorUserData copy;
  const GstVelkorTimeVal tv = {0, 0};
  gst_velkor_lib_user_data_get(&copy, &tv, kChannel);
  std::printf("user-data identity=");
  for (guint8 b : copy.identity) std::printf("%02X", b);
  if (copy.trigger_data != nullptr)
    std::printf(" trigger=%s\n", copy.trigger_data);
  else
    std::printf(" no-trigger\n");
  gst_velkor_lib_user_data_free(&copy);
}

void set_trigger(const char *text) {
  // The store copies the text.
  gchar *data = const_cast<gchar *>(text);
  gst_velkor_lib_user_data_set(GST_VELKOR_USER_DATA_TRIGGER, &data, kChannel);
}

gboolean on_command(GIOChannel *channel, GIOCondition, gpointer data) {
  auto *s = static_cast<Server *>(data);
  gchar *line = nullptr;
  gsize terminator = 0;
  const GIOStatus status = g_io_channel_read_line(channel, &line, nullptr, &terminator, nullptr);
  if (status != G_IO_STATUS_NORMAL) {
    g_free(line);
    if (status == G_IO_STATUS_AGAIN) return TRUE;
    // End of input ends the commands, not the server.
    s->commands = 0;
    return FALSE;
  }
  line[terminator] = '\0';
  if (std::strcmp(line, "status") == 0) {
    print_status(s);
  } else if (std::strcmp(line, "user-data") == 0) {
    print_user_data();
  } else if (std::strcmp(line, "trigger") == 0) {
    set_trigger(nullptr);
    std::printf("trigger none\n");
  } else if (std::strncmp(line, "trigger ", 8) == 0) {
    set_trigger(line + 8);
    std::printf("trigger set\n");
  } else if (line[0] != '\0') {
    std::printf("unknown command: %s\n", line);
  }
  std::fflush(stdout);
  g_free(line);
  return TRUE;
}

void on_client_closed(GstRTSPClient *, gpointer data) {
  static_cast<Server *>(data)->clients--;
}

void on_new_session(GstRTSPClient *, GstRTSPSession *session, gpointer data) {
  gst_rtsp_session_set_timeout(session, static_cast<Server *>(data)->options.session_timeout);
}

void on_client_connected(GstRTSPServer *, GstRTSPClient *client, gpointer data) {
  static_cast<Server *>(data)->clients++;
  g_signal_connect(client, "closed", G_CALLBACK(on_client_closed), data);
  g_signal_connect(client, "new-session", G_CALLBACK(on_new_session), data);
}

void on_media_gone(gpointer data, GObject *) {
  static_cast<Server *>(data)->medias--;
}

// avenc_mpeg4 (gst-libav 1.22 on FFmpeg 5) stamps every frame it codes with
// 2^63 ns and moves its segment to suit, which holds a synchronising sink back
// for good.  It codes no B-VOPs, so its frames leave in the order they came:
// each one gets back the time of the frame that went in, and the segment
// downstream stays the one upstream.
struct Restamp {
  GMutex lock;
  GQueue times = G_QUEUE_INIT;
  GstSegment segment;
};

GstPadProbeReturn remember_time(GstPad *, GstPadProbeInfo *info, gpointer data) {
  auto *r = static_cast<Restamp *>(data);
  g_mutex_lock(&r->lock);
  if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
    // Frames that wait in the encoder never number more than a few.
    if (r->times.length > 64) delete static_cast<GstClockTime *>(g_queue_pop_head(&r->times));
    g_queue_push_tail(&r->times, new GstClockTime(GST_BUFFER_PTS(GST_PAD_PROBE_INFO_BUFFER(info))));
  } else if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_SEGMENT) {
    gst_event_copy_segment(GST_PAD_PROBE_INFO_EVENT(info), &r->segment);
  }
  g_mutex_unlock(&r->lock);
  return GST_PAD_PROBE_OK;
}

GstPadProbeReturn restore_time(GstPad *, GstPadProbeInfo *info, gpointer data) {
  auto *r = static_cast<Restamp *>(data);
  g_mutex_lock(&r->lock);
  if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
    auto *time = static_cast<GstClockTime *>(g_queue_pop_head(&r->times));
    if (time != nullptr) {
      GstBuffer *buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
      GST_BUFFER_PTS(buffer) = GST_BUFFER_DTS(buffer) = *time;
      GST_PAD_PROBE_INFO_DATA(info) = buffer;
      delete time;
    }
  } else if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_SEGMENT) {
    GstEvent *event = gst_event_new_segment(&r->segment);
    gst_event_set_seqnum(event, gst_event_get_seqnum(GST_PAD_PROBE_INFO_EVENT(info)));
    gst_event_unref(GST_PAD_PROBE_INFO_EVENT(info));
    GST_PAD_PROBE_INFO_DATA(info) = event;
  }
  g_mutex_unlock(&r->lock);
  return GST_PAD_PROBE_OK;
}

void free_restamp(gpointer data) {
  auto *r = static_cast<Restamp *>(data);
  g_queue_clear_full(&r->times, [](gpointer t) { delete static_cast<GstClockTime *>(t); });
  g_mutex_clear(&r->lock);
  delete r;
}

void restamp_encoder(GstElement *encoder) {
  auto *r = new Restamp;
  g_mutex_init(&r->lock);
  gst_segment_init(&r->segment, GST_FORMAT_TIME);
  g_object_set_data_full(G_OBJECT(encoder), "velkor-restamp", r, free_restamp);
  const auto types =
      GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM);
  GstPad *sink = gst_element_get_static_pad(encoder, "sink");
  GstPad *src = gst_element_get_static_pad(encoder, "src");
  gst_pad_add_probe(sink, types, remember_time, r, nullptr);
  gst_pad_add_probe(src, types, restore_time, r, nullptr);
  gst_object_unref(sink);
  gst_object_unref(src);
}

void on_media_configure(GstRTSPMediaFactory *, GstRTSPMedia *media, gpointer data) {
  static_cast<Server *>(data)->medias++;
  g_object_weak_ref(G_OBJECT(media), on_media_gone, data);
  GstElement *bin = gst_rtsp_media_get_element(media);
  GstElement *encoder = gst_bin_get_by_name(GST_BIN(bin), "mpeg4enc");
  if (encoder != nullptr) {
    restamp_encoder(encoder);
    gst_object_unref(encoder);
  }
  gst_object_unref(bin);
}

// Expired sessions (clients that vanished without TEARDOWN) are only removed
// when the pool is cleaned.
gboolean clean_sessions(gpointer data) {
  GstRTSPSessionPool *pool = gst_rtsp_server_get_session_pool(static_cast<Server *>(data)->rtsp);
  gst_rtsp_session_pool_cleanup(pool);
  g_object_unref(pool);
  return G_SOURCE_CONTINUE;
}

gboolean on_stop_signal(gpointer data) {
  g_main_loop_quit(static_cast<Server *>(data)->loop);
  return G_SOURCE_CONTINUE;
}

GstRTSPFilterResult close_client(GstRTSPServer *, GstRTSPClient *client, gpointer) {
  gst_rtsp_client_close(client);
  return GST_RTSP_FILTER_REMOVE;
}

void add_mounts(Server *s) {
  GstRTSPMountPoints *mounts = gst_rtsp_server_get_mount_points(s->rtsp);
  for (const Mount &m : kMounts) {
    GstRTSPMediaFactory *factory = gst_rtsp_media_factory_new();
    gst_rtsp_media_factory_set_launch(factory, launch_line(*s, m).c_str());
    gst_rtsp_media_factory_set_shared(factory, TRUE);
    g_signal_connect(factory, "media-configure", G_CALLBACK(on_media_configure), s);
    gst_rtsp_mount_points_add_factory(mounts, m.path, factory);
  }
  g_object_unref(mounts);
}

void print_urls(const Server &s, int port) {
  // An IPv6 literal goes into brackets in a URL.
  const std::string host = s.options.address.find(':') != std::string::npos
                               ? "[" + s.options.address + "]"
                               : s.options.address;
  std::printf("velkor-rtsp: serving the simulated camera on %s port %d\n", host.c_str(), port);
  for (const Mount &m : kMounts)
    std::printf("  rtsp://%s:%d%s\t%s\n", host.c_str(), port, m.path, m.what);
  std::printf("Watch them with any of:\n");
  for (const Mount &m : kMounts) {
    const std::string url = "rtsp://" + host + ":" + std::to_string(port) + m.path;
    std::printf("  ffplay -rtsp_transport tcp %s\n", url.c_str());
    std::printf("  gst-play-1.0 %s\n", url.c_str());
    std::printf("  gst-launch-1.0 rtspsrc location=%s ! decodebin ! videoconvert ! autovideosink\n",
                url.c_str());
  }
  std::printf("Ctrl-C stops it.\n");
  std::fflush(stdout);
}

bool parse_int(const char *text, int low, int high, int *out) {
  char *end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || v < low || v > high) return false;
  *out = static_cast<int>(v);
  return true;
}

bool parse(int argc, char **argv, Options *o) {
  for (int i = 1; i < argc; ++i) {
    const char *arg = argv[i];
    const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (std::strcmp(arg, "--control") == 0) {
      o->control = true;
      continue;
    }
    if (value == nullptr) return false;
    ++i;
    if (std::strcmp(arg, "--address") == 0) {
      o->address = value;
    } else if (std::strcmp(arg, "--port") == 0) {
      if (!parse_int(value, 0, 65535, &o->port)) return false;
    } else if (std::strcmp(arg, "--size") == 0) {
      int w = 0, h = 0;
      char tail = 0;
      if (std::sscanf(value, "%dx%d%c", &w, &h, &tail) != 2 || w < 16 || h < 16 || w > 2040 ||
          h > 2040)
        return false;
      o->size = value;
    } else if (std::strcmp(arg, "--framerate") == 0) {
      if (!parse_int(value, 1, 60, &o->framerate)) return false;
    } else if (std::strcmp(arg, "--session-timeout") == 0) {
      if (!parse_int(value, 1, 3600, &o->session_timeout)) return false;
    } else if (std::strcmp(arg, "--trigger-data") == 0) {
      o->trigger = value;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  gst_init(&argc, &argv);
  Server s;
  if (!parse(argc, argv, &s.options)) {
    std::fprintf(stderr,
                 "usage: velkor-rtsp [--address ADDR] [--port N] [--size WxH] [--framerate N]\n"
                 "                   [--session-timeout S] [--trigger-data TEXT] [--control]\n");
    return 2;
  }
  gchar *dir = g_dir_make_tmp("velkor-rtsp-XXXXXX", nullptr);
  if (dir == nullptr || !set_up_camera(dir)) {
    std::fprintf(stderr, "velkor-rtsp: cannot set up the camera's files\n");
    if (dir != nullptr) remove_camera_files(dir);
    return 1;
  }
  s.overlay_file = std::string(dir) + "/overlay.ovl";
  if (!velkor::tools::write_sample_overlay(s.overlay_file)) {
    std::fprintf(stderr, "velkor-rtsp: cannot write %s\n", s.overlay_file.c_str());
    remove_camera_files(dir);
    return 1;
  }
  if (s.options.trigger != nullptr) set_trigger(s.options.trigger);

  s.loop = g_main_loop_new(nullptr, FALSE);
  s.rtsp = gst_rtsp_server_new();
  gst_rtsp_server_set_address(s.rtsp, s.options.address.c_str());
  gst_rtsp_server_set_service(s.rtsp, std::to_string(s.options.port).c_str());
  g_signal_connect(s.rtsp, "client-connected", G_CALLBACK(on_client_connected), &s);
  add_mounts(&s);

  GError *err = nullptr;
  GSource *listener = gst_rtsp_server_create_source(s.rtsp, nullptr, &err);
  if (listener == nullptr) {
    std::fprintf(stderr, "velkor-rtsp: cannot listen on %s port %d: %s\n",
                 s.options.address.c_str(), s.options.port, err ? err->message : "?");
    g_clear_error(&err);
    remove_camera_files(dir);
    return 1;
  }
  g_source_attach(listener, nullptr);
  const guint cleaner = g_timeout_add_seconds(1, clean_sessions, &s);
  const guint on_int = g_unix_signal_add(SIGINT, on_stop_signal, &s);
  const guint on_term = g_unix_signal_add(SIGTERM, on_stop_signal, &s);
  GIOChannel *in = nullptr;
  if (s.options.control) {
    in = g_io_channel_unix_new(0);
    // Trigger texts are bytes, whatever their encoding.
    g_io_channel_set_encoding(in, nullptr, nullptr);
    s.commands = g_io_add_watch(in, GIOCondition(G_IO_IN | G_IO_HUP), on_command, &s);
  }
  print_urls(s, gst_rtsp_server_get_bound_port(s.rtsp));

  g_main_loop_run(s.loop);

  // Stop listening, then close every client: their sessions and the shared
  // pipelines go with them.
  g_source_destroy(listener);
  g_source_unref(listener);
  gst_rtsp_server_client_filter(s.rtsp, close_client, nullptr);
  GstRTSPSessionPool *pool = gst_rtsp_server_get_session_pool(s.rtsp);
  gst_rtsp_session_pool_filter(
      pool, [](GstRTSPSessionPool *, GstRTSPSession *, gpointer) { return GST_RTSP_FILTER_REMOVE; },
      nullptr);
  g_object_unref(pool);
  // The closed clients let go of their pipelines from the main context.
  const gint64 give_up = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
  while ((s.medias > 0 || s.clients > 0) && g_get_monotonic_time() < give_up)
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(10000);
  for (GSource *src : {g_main_context_find_source_by_id(nullptr, cleaner),
                       g_main_context_find_source_by_id(nullptr, on_int),
                       g_main_context_find_source_by_id(nullptr, on_term)})
    g_source_destroy(src);
  if (s.commands != 0) g_source_remove(s.commands);
  if (in != nullptr) g_io_channel_unref(in);
  g_object_unref(s.rtsp);
  g_main_loop_unref(s.loop);
  camsim_redirect_path("/usr/share/tamo-release/variables", nullptr);
  remove_camera_files(dir);
  std::printf("velkor-rtsp: stopped\n");
  return 0;
}
