/* SPDX-License-Identifier: LGPL-2.1-or-later */
// velkor-rtsp: the simulated camera's H.264, MPEG-4 and JPEG streams served
// over RTSP through the velkor plugin's elements.
//
//   velkor-rtsp [OPTION...]        (velkor-rtsp --help lists them)
//
// Every mount point is shared: the first client builds its pipeline (camera
// source, overlay, privacy masks, encoder, payloader), later clients receive
// the same packets, and the pipeline stops when the last one leaves.  It
// listens on 127.0.0.1 unless told otherwise; port 0 takes any free port.
// SIGINT and SIGTERM close every client and stop it.
//
// Clients authenticate with RTSP digest authentication (RFC 2617 as RTSP 1.0
// uses it) against a credentials file of htdigest lines
//   user:realm:HA1[:mount,mount...]
// HA1 being the hex MD5 of "user:realm:password"; the optional fourth field
// limits the user to those mount points.  Without --credentials the file is
// $XDG_STATE_HOME/velkor-rtsp/credentials, made on first use with a generated
// password that is printed once.  --no-auth serves without credentials, on a
// loopback address only unless --insecure is given as well.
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
#include <fcntl.h>
#include <linux/tcp.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "camsim/camsim.h"
#include "common/descriptors.h"
#include "common/options.h"
#include "common/sample_camera.h"
#include "common/sample_overlay.h"
#include "common/shared_value.h"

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
  std::string credentials;  // empty: the file in the user's state directory
  bool no_auth = false;
  bool insecure = false;
  std::string tls_cert, tls_key;
  int max_clients = 64;
  int max_sessions = 64;
  int idle_timeout = 10;      // seconds a connection that set up no session may stay silent
  int request_limit = 65536;  // bytes of one request's head, and of its body
};

// One line of the credentials file.
struct User {
  std::string name, realm, ha1;
  std::string mounts;  // comma-separated mount points; empty: every one
};

struct Mount {
  const char *path;
  const char *what;
  const char *encoder;  // encoder and payloader, behind the shared front
};

// x264enc codes without lookahead behind the live source, one slice a frame:
// rtph264pay puts the SPS and PPS in front of every IDR slice, which would cut
// a frame of several slices into as many access units.  One thread: x264's
// frame threads each hold a frame back (about 0.8 s at 1280x720 with the
// automatic count on many cores, and a quarter of a gigabyte of heap), while
// one thread codes a 720p frame in a few milliseconds.  rtph264pay sends each
// access unit as it comes, the marker on its last packet.  rtpmp4vpay would
// put two small frames into one packet under one timestamp: a packet of at
// most half a frame period holds one frame.  Every stream has a key frame
// each second, and the payloaders repeat the configuration (SPS and PPS, VOS
// to VOL) with it, so that a client joining a running stream decodes from its
// next key frame on.  The formats take the frame rate and, for max-ptime,
// half the frame period in nanoseconds.
const Mount kMounts[] = {
    {"/h264", "H.264, SEI user data",
     "x264enc speed-preset=ultrafast tune=zerolatency threads=1 sliced-threads=false"
     " bitrate=1000 key-int-max=%d"
     " ! velkorstamp ! rtph264pay name=pay0 pt=96 config-interval=-1"},
    {"/mpeg4", "MPEG-4 Visual, user data behind the configuration headers",
     "avenc_mpeg4 name=mpeg4enc bitrate=1000000 gop-size=%d ! velkorstamp"
     " ! rtpmp4vpay name=pay0 pt=96 config-interval=-1 max-ptime=%lld"},
    {"/jpeg", "JPEG (RTP/JPEG), quantisation tables in band",
     "velkorjpegenc compression=30 ! rtpjpegpay name=pay0 pt=26"},
};

struct Server {
  Options options;
  std::string overlay_file;
  GstRTSPServer *rtsp = nullptr;
  GMainLoop *loop = nullptr;
  std::vector<User> users;      // empty: no authentication
  std::string new_password;     // set when the credentials file was just made
  GstRTSPAuth *auth = nullptr;  // digest users, TLS certificate, or both
  std::atomic<int> clients{0};
  std::atomic<int> admitted{0};  // clients that sent a request and were let in
  std::atomic<int> medias{0};
  guint commands = 0;  // the watch on standard input, 0 once it ended
};

// The camera source with the overlay and masks that every stream shows.  Mask
// corners count in the frame of the channel's maximum resolution (1920x1080).
std::string front(const Server &s) {
  return "velkorsrc name=camera resolution=" + s.options.size +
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
  const long long half_period = 500000000LL / s.options.framerate;
  std::snprintf(encoder, sizeof encoder, m.encoder, s.options.framerate, half_period);
  return "( " + front(s) + encoder + " )";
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

long rss_kb() {
  long pages = 0, resident = 0;
  FILE *f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return -1;
  if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = -1;
  std::fclose(f);
  return resident < 0 ? -1 : resident * (sysconf(_SC_PAGESIZE) / 1024);
}

void print_status(Server *s) {
  struct mallinfo2 mi = mallinfo2();
  GstRTSPSessionPool *pool = gst_rtsp_server_get_session_pool(s->rtsp);
  const guint sessions = gst_rtsp_session_pool_get_n_sessions(pool);
  g_object_unref(pool);
  CamsimMask masks[16];
  std::printf(
      "status clients=%d sessions=%u pipelines=%d fds=%d threads=%d heap=%zu rss-kb=%ld "
      "overlays=%d masks=%d mappings=%d node-fds=%d\n",
      s->clients.load(), sessions, s->medias.load(), velkor::tools::open_descriptors(),
      velkor::tools::count_proc_entries("/proc/self/task"), mi.uordblks + mi.hblkhd, rss_kb(),
      camsim_overlay_count(), camsim_masks(masks, 16), camsim_live_mappings(),
      camsim_open_descriptors());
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

using velkor::tools::Shared;

// What the server keeps of one connection.  The byte counts are the
// kernel's (TCP_INFO), so they see a request that GstRTSPConnection is still
// taking in, header line by header line.
struct Conn {
  Server *server = nullptr;
  GSocket *socket = nullptr;   // a reference of our own: closed, it no longer names an fd
  Shared<guint64> answered;    // bytes received when the last answer went out
  Shared<gint64> answered_at;  // and when, monotonic µs
  std::atomic<bool> admitted{false};
  std::atomic<bool> had_session{false};
  Shared<gint64> close_at;  // once set, the main loop closes it then
  // The context of the pool thread that serves the client (a reference),
  // known from its first request or answer there.
  std::atomic<GMainContext *> context{nullptr};
  // Main loop only.
  guint64 seen = 0;
  gint64 seen_at = 0;
  gint64 closing_since = 0;
};

// close_at of a connection whose socket was shut down.
constexpr gint64 kClosing = 1;

constexpr char kConnKey[] = "velkor-conn";
// Between two answers a client over TCP also sends RTCP reports: that much
// a second on top of a request's size.
constexpr guint64 kReportAllowance = 1024;
// The answer to a refused or cut-off request leaves before the close.
constexpr gint64 kLinger = 200 * 1000;

// Notes the context the client's watch runs in, from a signal that its own
// thread emits.  The same signals emitted from the main loop (the answer to a
// cut-off request) are not its thread's.
void note_client_thread(Conn *c) {
  if (c->context.load() != nullptr) return;
  GSource *source = g_main_current_source();
  GMainContext *context = source != nullptr ? g_source_get_context(source) : nullptr;
  if (context == nullptr || context == g_main_context_default()) return;
  GMainContext *none = nullptr;
  g_main_context_ref(context);
  if (!c->context.compare_exchange_strong(none, context)) g_main_context_unref(context);
}

// gst_rtsp_client_close tears the connection's streams down; run from any
// thread but the client's own it can pull them from under a read there, and
// GIO then reads from a NULL stream.  So the close runs in the client's
// thread; a client whose thread is not known yet has read nothing, and
// shutting its socket down makes that thread read the end and close it.
void close_in_client_thread(GstRTSPClient *client, Conn *c) {
  if (GMainContext *context = c->context.load()) {
    g_main_context_invoke_full(
        context, G_PRIORITY_DEFAULT,
        [](gpointer p) {
          gst_rtsp_client_close(GST_RTSP_CLIENT(p));
          return G_SOURCE_REMOVE;
        },
        g_object_ref(client), g_object_unref);
  } else if (c->socket != nullptr && !g_socket_is_closed(c->socket)) {
    g_socket_shutdown(c->socket, TRUE, TRUE, nullptr);
  }
}

// Bytes the kernel received on a TCP socket; false where it cannot tell.
bool bytes_received(GSocket *socket, guint64 *bytes) {
  struct tcp_info info = {};
  socklen_t len = sizeof info;
  if (socket == nullptr || g_socket_is_closed(socket) ||
      getsockopt(g_socket_get_fd(socket), IPPROTO_TCP, TCP_INFO, &info, &len) != 0 ||
      len < offsetof(struct tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received)
    return false;
  *bytes = info.tcpi_bytes_received;
  return true;
}

// RTSP 1.0 (RFC 2326 10.1): Public names the methods this server serves; it
// neither records nor takes announced media.
constexpr char kMethods[] =
    "OPTIONS, DESCRIBE, SETUP, PLAY, PAUSE, TEARDOWN, GET_PARAMETER, SET_PARAMETER";

void on_send_message(GstRTSPClient *, GstRTSPContext *ctx, GstRTSPMessage *message, gpointer data) {
  auto *c = static_cast<Conn *>(data);
  note_client_thread(c);
  // Only a request served ends what counts as one: a flood that the parser
  // answers with an error line by line goes on counting.
  GstRTSPStatusCode code = GST_RTSP_STS_INVALID;
  guint64 bytes = 0;
  if (gst_rtsp_message_get_type(message) == GST_RTSP_MESSAGE_RESPONSE &&
      gst_rtsp_message_parse_response(message, &code, nullptr, nullptr) == GST_RTSP_OK &&
      code < 400 && bytes_received(c->socket, &bytes)) {
    c->answered.set(bytes);
    c->answered_at.set(g_get_monotonic_time());
  }
  GstRTSPMethod method = GST_RTSP_INVALID;
  if (ctx != nullptr && ctx->request != nullptr &&
      gst_rtsp_message_get_type(ctx->request) == GST_RTSP_MESSAGE_REQUEST)
    gst_rtsp_message_parse_request(ctx->request, &method, nullptr, nullptr);
  gchar *public_methods = nullptr;
  if (method == GST_RTSP_OPTIONS &&
      gst_rtsp_message_get_header(message, GST_RTSP_HDR_PUBLIC, &public_methods, 0) ==
          GST_RTSP_OK) {
    gst_rtsp_message_remove_header(message, GST_RTSP_HDR_PUBLIC, -1);
    gst_rtsp_message_add_header(message, GST_RTSP_HDR_PUBLIC, kMethods);
  }
}

// The first request of a connection makes it a client; past --max-clients
// it gets 503 (RFC 2326 11.5.1) and the connection closes.
GstRTSPStatusCode admit(GstRTSPClient *, GstRTSPContext *, gpointer data) {
  auto *c = static_cast<Conn *>(data);
  note_client_thread(c);
  if (c->close_at.get() != 0) return GST_RTSP_STS_SERVICE_UNAVAILABLE;
  if (c->admitted.exchange(true)) return GST_RTSP_STS_OK;
  if (++c->server->admitted <= c->server->options.max_clients) return GST_RTSP_STS_OK;
  c->close_at.set(g_get_monotonic_time() + kLinger);
  return GST_RTSP_STS_SERVICE_UNAVAILABLE;
}

void on_client_closed(GstRTSPClient *client, gpointer data) {
  auto *s = static_cast<Server *>(data);
  auto *c = static_cast<Conn *>(g_object_get_data(G_OBJECT(client), kConnKey));
  if (c != nullptr && c->admitted.exchange(false)) s->admitted--;
  s->clients--;
}

void on_new_session(GstRTSPClient *client, GstRTSPSession *session, gpointer data) {
  gst_rtsp_session_set_timeout(session, static_cast<Server *>(data)->options.session_timeout);
  if (auto *c = static_cast<Conn *>(g_object_get_data(G_OBJECT(client), kConnKey)))
    c->had_session = true;
}

void on_client_connected(GstRTSPServer *, GstRTSPClient *client, gpointer data) {
  auto *s = static_cast<Server *>(data);
  s->clients++;
  auto *c = new Conn;
  c->server = s;
  // The client hands its limit to a connection it is given later, not to
  // the one it already has.
  gst_rtsp_client_set_content_length_limit(client, guint(s->options.request_limit));
  if (GstRTSPConnection *conn = gst_rtsp_client_get_connection(client)) {
    gst_rtsp_connection_set_content_length_limit(conn, guint(s->options.request_limit));
    c->socket = G_SOCKET(g_object_ref(gst_rtsp_connection_get_read_socket(conn)));
  }
  guint64 bytes = 0;
  if (bytes_received(c->socket, &bytes)) {
    c->answered.set(bytes);
    c->seen = bytes;
  }
  c->seen_at = g_get_monotonic_time();
  c->answered_at.set(c->seen_at);
  g_object_set_data_full(G_OBJECT(client), kConnKey, c, [](gpointer p) {
    auto *conn = static_cast<Conn *>(p);
    if (conn->socket != nullptr) g_object_unref(conn->socket);
    if (GMainContext *context = conn->context.load()) g_main_context_unref(context);
    delete conn;
  });
  g_signal_connect(client, "closed", G_CALLBACK(on_client_closed), data);
  g_signal_connect(client, "new-session", G_CALLBACK(on_new_session), data);
  g_signal_connect(client, "send-message", G_CALLBACK(on_send_message), c);
  for (const char *request : {"options", "describe", "setup", "play", "pause", "teardown",
                              "set-parameter", "get-parameter", "announce", "record"}) {
    const std::string name = std::string("pre-") + request + "-request";
    g_signal_connect(client, name.c_str(), G_CALLBACK(admit), c);
  }
}

// A request larger than the limit is cut off: 400 (RFC 2326 11.3.1 has no
// closer code for an endless head) and the connection closed.
void cut_off(GstRTSPClient *client, Conn *c) {
  GstRTSPMessage *answer = nullptr;
  gst_rtsp_message_new_response(&answer, GST_RTSP_STS_BAD_REQUEST, "Request Too Large", nullptr);
  gst_rtsp_message_add_header(answer, GST_RTSP_HDR_CONNECTION, "close");
  gst_rtsp_client_send_message(client, nullptr, answer);
  gst_rtsp_message_free(answer);
  c->close_at.set(g_get_monotonic_time() + kLinger);
}

// GstRTSPConnection reads for as long as bytes keep coming: the socket is
// shut down first (data that still comes then gets a reset), and the client's
// own thread reads the end and closes.  One that has not closed in a while is
// closed in its thread.
void close_now(GstRTSPClient *client, Conn *c) {
  if (c->close_at.get() == kClosing) {
    close_in_client_thread(client, c);
    c->close_at.set(G_MAXINT64);
    return;
  }
  if (c->socket != nullptr && !g_socket_is_closed(c->socket))
    g_socket_shutdown(c->socket, TRUE, TRUE, nullptr);
  c->close_at.set(kClosing);
  c->closing_since = g_get_monotonic_time();
}

void watch_client(Server *s, GstRTSPClient *client) {
  auto *c = static_cast<Conn *>(g_object_get_data(G_OBJECT(client), kConnKey));
  if (c == nullptr) return;
  const gint64 now = g_get_monotonic_time();
  const gint64 close_at = c->close_at.get();
  if (close_at == kClosing) {
    if (now - c->closing_since > 2 * G_USEC_PER_SEC) close_now(client, c);
    return;
  }
  if (close_at != 0) {
    if (now >= close_at) close_now(client, c);
    return;
  }
  // The answer's count is read before the kernel's: one that the client's
  // thread records in between is then no larger than bytes, and the
  // difference cannot wrap into what looks like a flood.
  const guint64 answered = c->answered.get();
  const gint64 answered_at = c->answered_at.get();
  guint64 bytes = 0;
  if (!bytes_received(c->socket, &bytes)) return;
  if (bytes != c->seen) {
    c->seen = bytes;
    c->seen_at = now;
  }
  const guint64 allowance = 2 * guint64(s->options.request_limit) +
                            kReportAllowance * guint64((now - answered_at) / G_USEC_PER_SEC);
  if (bytes > answered && bytes - answered > allowance) {
    cut_off(client, c);
  } else if (now - c->seen_at > gint64(s->options.idle_timeout) * G_USEC_PER_SEC &&
             !c->had_session) {
    close_now(client, c);
  }
}

gboolean watch_clients(gpointer data) {
  auto *s = static_cast<Server *>(data);
  // Taken out of the server's lock first: a client that closes takes it.
  GList *clients = gst_rtsp_server_client_filter(
      s->rtsp, [](GstRTSPServer *, GstRTSPClient *, gpointer) { return GST_RTSP_FILTER_REF; },
      nullptr);
  for (GList *l = clients; l != nullptr; l = l->next) watch_client(s, GST_RTSP_CLIENT(l->data));
  g_list_free_full(clients, g_object_unref);
  return G_SOURCE_CONTINUE;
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
  std::mutex lock;
  std::deque<GstClockTime> times;
  GstSegment segment;
};

GstPadProbeReturn remember_time(GstPad *, GstPadProbeInfo *info, gpointer data) {
  auto *r = static_cast<Restamp *>(data);
  std::lock_guard<std::mutex> hold(r->lock);
  if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
    // Frames that wait in the encoder never number more than a few.
    if (r->times.size() > 64) r->times.pop_front();
    r->times.push_back(GST_BUFFER_PTS(GST_PAD_PROBE_INFO_BUFFER(info)));
  } else if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_SEGMENT) {
    gst_event_copy_segment(GST_PAD_PROBE_INFO_EVENT(info), &r->segment);
  }
  return GST_PAD_PROBE_OK;
}

GstPadProbeReturn restore_time(GstPad *, GstPadProbeInfo *info, gpointer data) {
  auto *r = static_cast<Restamp *>(data);
  std::lock_guard<std::mutex> hold(r->lock);
  if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
    if (!r->times.empty()) {
      GstBuffer *buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
      GST_BUFFER_PTS(buffer) = GST_BUFFER_DTS(buffer) = r->times.front();
      GST_PAD_PROBE_INFO_DATA(info) = buffer;
      r->times.pop_front();
    }
  } else if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_SEGMENT) {
    GstEvent *event = gst_event_new_segment(&r->segment);
    gst_event_set_seqnum(event, gst_event_get_seqnum(GST_PAD_PROBE_INFO_EVENT(info)));
    gst_event_unref(GST_PAD_PROBE_INFO_EVENT(info));
    GST_PAD_PROBE_INFO_DATA(info) = event;
  }
  return GST_PAD_PROBE_OK;
}

void restamp_encoder(GstElement *encoder) {
  auto *r = new Restamp;
  gst_segment_init(&r->segment, GST_FORMAT_TIME);
  g_object_set_data_full(G_OBJECT(encoder), "velkor-restamp", r,
                         [](gpointer p) { delete static_cast<Restamp *>(p); });
  const auto types =
      GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM);
  GstPad *sink = gst_element_get_static_pad(encoder, "sink");
  GstPad *src = gst_element_get_static_pad(encoder, "src");
  gst_pad_add_probe(sink, types, remember_time, r, nullptr);
  gst_pad_add_probe(src, types, restore_time, r, nullptr);
  gst_object_unref(sink);
  gst_object_unref(src);
}

// The frame's capture time as the "timestamp/x-unix" reference that the
// stamp and the JPEG encoder write into the user data: the real time of the
// buffer's PTS, not of the moment an encoder let the frame go.
GstPadProbeReturn stamp_capture_time(GstPad *pad, GstPadProbeInfo *info, gpointer) {
  static GstCaps *const unix_caps = gst_caps_new_empty_simple("timestamp/x-unix");
  GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  GstElement *source = GST_ELEMENT(GST_OBJECT_PARENT(pad));
  GstClock *clock = source != nullptr ? gst_element_get_clock(source) : nullptr;
  if (clock == nullptr || !GST_BUFFER_PTS_IS_VALID(buffer)) {
    if (clock != nullptr) gst_object_unref(clock);
    return GST_PAD_PROBE_OK;
  }
  const GstClockTime running = gst_clock_get_time(clock) - gst_element_get_base_time(source);
  gst_object_unref(clock);
  const GstClockTime age = running > GST_BUFFER_PTS(buffer) ? running - GST_BUFFER_PTS(buffer) : 0;
  buffer = gst_buffer_make_writable(buffer);
  gst_buffer_add_reference_timestamp_meta(
      buffer, unix_caps, GstClockTime(g_get_real_time()) * GST_USECOND - age, GST_CLOCK_TIME_NONE);
  GST_PAD_PROBE_INFO_DATA(info) = buffer;
  return GST_PAD_PROBE_OK;
}

// The RTCP sender reports map an RTP time to the NTP time of its capture (the
// buffer's running time), not to the time it was sent.
//
// The media only sends, so the appsrc that each stream adds to the pipeline
// receives the RTCP of its TCP clients.  It comes without caps (the udpsrc
// beside it, for UDP clients, has them): a TCP client's first RTCP then
// brings a segment into the RTCP funnel before any caps, and GStreamer warns
// of misordered sticky events.
void on_element_added(GstBin *, GstElement *element, gpointer) {
  GstElementFactory *factory = gst_element_get_factory(element);
  if (factory == nullptr) return;
  const char *name = GST_OBJECT_NAME(factory);
  if (std::strcmp(name, "rtpbin") == 0) {
    g_object_set(element, "rtcp-sync-send-time", FALSE, nullptr);
  } else if (std::strcmp(name, "appsrc") == 0) {
    GstCaps *caps = nullptr;
    g_object_get(element, "caps", &caps, nullptr);
    if (caps == nullptr) {
      caps = gst_caps_new_empty_simple("application/x-rtcp");
      g_object_set(element, "caps", caps, nullptr);
    }
    gst_caps_unref(caps);
  }
}

void on_media_configure(GstRTSPMediaFactory *, GstRTSPMedia *media, gpointer data) {
  static_cast<Server *>(data)->medias++;
  g_object_weak_ref(G_OBJECT(media), on_media_gone, data);
  GstElement *bin = gst_rtsp_media_get_element(media);
  if (GstObject *pipeline = gst_object_get_parent(GST_OBJECT(bin))) {
    g_signal_connect(pipeline, "element-added", G_CALLBACK(on_element_added), nullptr);
    gst_object_unref(pipeline);
  }
  if (GstElement *camera = gst_bin_get_by_name(GST_BIN(bin), "camera")) {
    GstPad *pad = gst_element_get_static_pad(camera, "src");
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, stamp_capture_time, nullptr, nullptr);
    gst_object_unref(pad);
    gst_object_unref(camera);
  }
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
  if (auto *c = static_cast<Conn *>(g_object_get_data(G_OBJECT(client), kConnKey)))
    close_in_client_thread(client, c);
  return GST_RTSP_FILTER_KEEP;
}

constexpr char kRealm[] = "velkor-rtsp";
constexpr char kDefaultUser[] = "viewer";

bool known_mount(const std::string &path) {
  for (const Mount &m : kMounts)
    if (path == m.path) return true;
  return false;
}

bool is_hex_digest(std::string *text) {
  if (text->size() != 32) return false;
  for (char &ch : *text) {
    if (!g_ascii_isxdigit(ch)) return false;
    ch = g_ascii_tolower(ch);
  }
  return true;
}

// Reads the credentials file.  It holds password equivalents (HA1 lets
// anyone answer a digest challenge), so like a private key it must be
// readable by its owner only.
bool load_credentials(const std::string &path, std::vector<User> *users, std::string *error) {
  struct stat st;
  if (g_stat(path.c_str(), &st) != 0) {
    *error = "cannot read " + path + ": " + g_strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode) || (st.st_mode & 077) != 0) {
    *error = path + " is not a regular file readable by its owner only (chmod 600 it)";
    return false;
  }
  gchar *text = nullptr;
  GError *err = nullptr;
  if (!g_file_get_contents(path.c_str(), &text, nullptr, &err)) {
    *error = err->message;
    g_error_free(err);
    return false;
  }
  gchar **lines = g_strsplit(text, "\n", -1);
  g_free(text);
  int number = 0;
  for (gchar **line = lines; *line != nullptr && error->empty(); line++) {
    number++;
    g_strstrip(*line);
    if (**line == '\0' || **line == '#') continue;
    gchar **f = g_strsplit(*line, ":", 5);
    const guint n = g_strv_length(f);
    User u;
    if (n == 3 || n == 4) {
      u.name = f[0];
      u.realm = f[1];
      u.ha1 = f[2];
      if (n == 4) u.mounts = f[3];
    }
    const std::string where = path + " line " + std::to_string(number);
    if (u.name.empty() || u.realm.empty() || !is_hex_digest(&u.ha1)) {
      *error = where + ": not user:realm:HA1[:mounts] with HA1 32 hex digits";
    } else if (!users->empty() && u.realm != users->front().realm) {
      *error = where + ": realm \"" + u.realm + "\" differs from the first line's";
    } else {
      gchar **mounts = g_strsplit(u.mounts.c_str(), ",", -1);
      for (gchar **m = mounts; *m != nullptr && !u.mounts.empty(); m++)
        if (!known_mount(*m)) *error = where + ": no mount point " + *m;
      g_strfreev(mounts);
    }
    g_strfreev(f);
    users->push_back(u);
  }
  g_strfreev(lines);
  if (error->empty() && users->empty())
    *error = path + " names no user (without --credentials: delete it to have a new one made)";
  return error->empty();
}

// A password of 20 letters and digits (119 bits) that goes into a URL as it is.
std::string generate_password() {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string out;
  while (out.size() < 20) {
    guint8 bytes[32];
    if (getrandom(bytes, sizeof bytes, 0) != ssize_t(sizeof bytes)) return "";
    // 248 = 4 * 62: the bytes above it would favour the first letters.
    for (guint8 b : bytes)
      if (b < 248 && out.size() < 20) out += kAlphabet[b % 62];
  }
  return out;
}

// Makes the default credentials file, with one user and a new password.
bool make_credentials(const std::string &path, std::string *password, std::string *error) {
  gchar *dir = g_path_get_dirname(path.c_str());
  const int made = g_mkdir_with_parents(dir, 0700);
  g_free(dir);
  *password = generate_password();
  const int fd = made == 0 && !password->empty()
                     ? open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)
                     : -1;
  if (fd < 0) {
    *error = "cannot make " + path + ": " + g_strerror(errno);
    return false;
  }
  const std::string a1 = std::string(kDefaultUser) + ":" + kRealm + ":" + *password;
  gchar *ha1 = g_compute_checksum_for_string(G_CHECKSUM_MD5, a1.c_str(), -1);
  const std::string line = std::string(kDefaultUser) + ":" + kRealm + ":" + ha1 + "\n";
  g_free(ha1);
  const bool written = write(fd, line.data(), line.size()) == ssize_t(line.size());
  if (close(fd) != 0 || !written) {
    *error = "cannot write " + path;
    g_unlink(path.c_str());
    return false;
  }
  return true;
}

std::string role_of(const User &u) {
  return u.mounts.empty() ? "viewer" : "viewer:" + u.mounts;
}

// gst_rtsp_auth_parse_htdigest takes the HA1 of a file; each set of mount
// points is one role, read from a file of its own lines.
bool add_users(Server *s, std::string *error) {
  std::map<std::string, std::string> lines_of_role;
  for (const User &u : s->users)
    lines_of_role[role_of(u)] += u.name + ":" + u.realm + ":" + u.ha1 + "\n";
  for (const auto &[role, lines] : lines_of_role) {
    gchar *path = nullptr;
    const int fd = g_file_open_tmp("velkor-rtsp-users-XXXXXX", &path, nullptr);
    bool ok = fd >= 0 && write(fd, lines.data(), lines.size()) == ssize_t(lines.size());
    if (fd >= 0) ok = close(fd) == 0 && ok;
    GstRTSPToken *token =
        gst_rtsp_token_new(GST_RTSP_TOKEN_MEDIA_FACTORY_ROLE, G_TYPE_STRING, role.c_str(), nullptr);
    ok = ok && gst_rtsp_auth_parse_htdigest(s->auth, path, token);
    gst_rtsp_token_unref(token);
    if (path != nullptr) g_unlink(path);
    g_free(path);
    if (!ok) {
      *error = "cannot take in the credentials";
      return false;
    }
  }
  gst_rtsp_auth_set_realm(s->auth, s->users.front().realm.c_str());
  gst_rtsp_auth_set_supported_methods(s->auth, GST_RTSP_AUTH_DIGEST);
  return true;
}

// Who may see a mount point: the roles of the users allowed on it, or anyone
// when the server takes no credentials.
void permit(const Server &s, GstRTSPMediaFactory *factory, const char *path) {
  if (s.auth == nullptr) return;
  GstRTSPPermissions *p = gst_rtsp_permissions_new();
  auto allow = [p](const std::string &role) {
    gst_rtsp_permissions_add_role(p, role.c_str(), GST_RTSP_PERM_MEDIA_FACTORY_ACCESS,
                                  G_TYPE_BOOLEAN, TRUE, GST_RTSP_PERM_MEDIA_FACTORY_CONSTRUCT,
                                  G_TYPE_BOOLEAN, TRUE, nullptr);
  };
  if (s.users.empty()) allow("anonymous");
  for (const User &u : s.users) {
    const std::string list = "," + u.mounts + ",";
    if (u.mounts.empty() || list.find(std::string(",") + path + ",") != std::string::npos)
      allow(role_of(u));
  }
  gst_rtsp_media_factory_set_permissions(factory, p);
  gst_rtsp_permissions_unref(p);
}

bool set_up_auth(Server *s, std::string *error) {
  const Options &o = s->options;
  if (!o.no_auth) {
    std::string path = o.credentials;
    if (path.empty()) {
      gchar *p = g_build_filename(g_get_user_state_dir(), "velkor-rtsp", "credentials", nullptr);
      path = p;
      g_free(p);
      if (!g_file_test(path.c_str(), G_FILE_TEST_EXISTS) &&
          !make_credentials(path, &s->new_password, error))
        return false;
    }
    if (!load_credentials(path, &s->users, error)) return false;
    std::printf("velkor-rtsp: credentials from %s\n", path.c_str());
  }
  if (!o.no_auth || !o.tls_cert.empty()) {
    s->auth = gst_rtsp_auth_new();
    if (s->users.empty()) {
      GstRTSPToken *anyone = gst_rtsp_token_new(GST_RTSP_TOKEN_MEDIA_FACTORY_ROLE, G_TYPE_STRING,
                                                "anonymous", nullptr);
      gst_rtsp_auth_set_default_token(s->auth, anyone);
      gst_rtsp_token_unref(anyone);
    } else if (!add_users(s, error)) {
      return false;
    }
  }
  if (!o.tls_cert.empty()) {
    GError *err = nullptr;
    GTlsCertificate *cert =
        g_tls_certificate_new_from_files(o.tls_cert.c_str(), o.tls_key.c_str(), &err);
    if (cert == nullptr) {
      *error = "cannot load the TLS certificate " + o.tls_cert + " and key " + o.tls_key + ": " +
               err->message;
      g_error_free(err);
      return false;
    }
    gst_rtsp_auth_set_tls_certificate(s->auth, cert);
    g_object_unref(cert);
  }
  if (s->auth != nullptr) gst_rtsp_server_set_auth(s->rtsp, s->auth);
  return true;
}

void add_mounts(Server *s) {
  GstRTSPMountPoints *mounts = gst_rtsp_server_get_mount_points(s->rtsp);
  for (const Mount &m : kMounts) {
    GstRTSPMediaFactory *factory = gst_rtsp_media_factory_new();
    gst_rtsp_media_factory_set_launch(factory, launch_line(*s, m).c_str());
    gst_rtsp_media_factory_set_shared(factory, TRUE);
    g_signal_connect(factory, "media-configure", G_CALLBACK(on_media_configure), s);
    permit(*s, factory, m.path);
    gst_rtsp_mount_points_add_factory(mounts, m.path, factory);
  }
  g_object_unref(mounts);
}

void print_urls(const Server &s, int port) {
  // An IPv6 literal goes into brackets in a URL.
  const std::string host = s.options.address.find(':') != std::string::npos
                               ? "[" + s.options.address + "]"
                               : s.options.address;
  const char *scheme = s.options.tls_cert.empty() ? "rtsp" : "rtsps";
  std::string login;
  if (!s.users.empty()) {
    login = s.users.front().name + ":" +
            (s.new_password.empty() ? std::string("PASSWORD") : s.new_password) + "@";
    if (!s.new_password.empty())
      std::printf(
          "velkor-rtsp: made the credentials file: user %s, password %s\n"
          "  (shown this once: the file keeps only its digest; delete the file for a new one)\n",
          s.users.front().name.c_str(), s.new_password.c_str());
  }
  std::printf("velkor-rtsp: serving the simulated camera on %s port %d\n", host.c_str(), port);
  for (const Mount &m : kMounts)
    std::printf("  %s://%s:%d%s\t%s\n", scheme, host.c_str(), port, m.path, m.what);
  std::printf("Watch them with any of:\n");
  for (const Mount &m : kMounts) {
    const std::string url =
        std::string(scheme) + "://" + login + host + ":" + std::to_string(port) + m.path;
    std::printf("  ffplay -rtsp_transport tcp %s\n", url.c_str());
    std::printf("  gst-play-1.0 %s\n", url.c_str());
    std::printf("  gst-launch-1.0 rtspsrc location=%s ! decodebin ! videoconvert ! autovideosink\n",
                url.c_str());
  }
  std::printf("Ctrl-C stops it.\n");
  std::fflush(stdout);
}

bool is_loopback(const std::string &address) {
  if (address == "localhost") return true;
  GInetAddress *a = g_inet_address_new_from_string(address.c_str());
  const bool loopback = a != nullptr && g_inet_address_get_is_loopback(a);
  if (a != nullptr) g_object_unref(a);
  return loopback;
}

// Parses the command line into o; a bad one exits 2 with its cause and the
// usage line.
void parse(int *argc, char ***argv, Options *o) {
  gchar *address = nullptr, *size = nullptr, *trigger = nullptr, *credentials = nullptr;
  gchar *cert = nullptr, *key = nullptr;
  gboolean control = FALSE, no_auth = FALSE, insecure = FALSE;
  const GOptionEntry entries[] = {
      {"address", 0, 0, G_OPTION_ARG_STRING, &address, "Address to listen on (127.0.0.1)", "ADDR"},
      {"port", 0, 0, G_OPTION_ARG_INT, &o->port, "Port to listen on, 0 for any free one (8554)",
       "N"},
      {"size", 0, 0, G_OPTION_ARG_STRING, &size, "Frame size, 16x16 to 2040x2040 (640x360)", "WxH"},
      {"framerate", 0, 0, G_OPTION_ARG_INT, &o->framerate, "Frames a second, 1 to 60 (25)", "N"},
      {"session-timeout", 0, 0, G_OPTION_ARG_INT, &o->session_timeout,
       "Seconds a session lives without a sign of its client, 1 to 3600 (60)", "S"},
      {"trigger-data", 0, 0, G_OPTION_ARG_STRING, &trigger, "Trigger data to start with", "TEXT"},
      {"control", 0, 0, G_OPTION_ARG_NONE, &control, "Read commands from standard input", nullptr},
      {"credentials", 0, 0, G_OPTION_ARG_FILENAME, &credentials,
       "File of user:realm:HA1[:mounts] lines (default: one made in the state directory)", "FILE"},
      {"no-auth", 0, 0, G_OPTION_ARG_NONE, &no_auth,
       "Serve without credentials (loopback addresses only, unless with --insecure)", nullptr},
      {"insecure", 0, 0, G_OPTION_ARG_NONE, &insecure,
       "With --no-auth, serve without credentials on any address", nullptr},
      {"tls-cert", 0, 0, G_OPTION_ARG_FILENAME, &cert, "PEM certificate: serve rtsps:// (TLS)",
       "FILE"},
      {"tls-key", 0, 0, G_OPTION_ARG_FILENAME, &key, "PEM private key of the certificate", "FILE"},
      {"max-clients", 0, 0, G_OPTION_ARG_INT, &o->max_clients,
       "Clients served at once; others get 503 (64)", "N"},
      {"max-sessions", 0, 0, G_OPTION_ARG_INT, &o->max_sessions,
       "Sessions at once; others get 503 (64)", "N"},
      {"idle-timeout", 0, 0, G_OPTION_ARG_INT, &o->idle_timeout,
       "Seconds a connection that set up no session may send nothing (10)", "S"},
      {"request-limit", 0, 0, G_OPTION_ARG_INT, &o->request_limit,
       "Bytes of a request's head and of its body, 1024 to 16777216 (65536)", "BYTES"},
      {},
  };
  GOptionContext *context = velkor::tools::parse_options(
      argc, argv, "velkor-rtsp", "Serves the simulated camera's H.264, MPEG-4 and JPEG streams.",
      entries, gst_init_get_option_group());
  o->address = velkor::tools::take_string(address, o->address.c_str());
  o->size = velkor::tools::take_string(size, o->size.c_str());
  o->credentials = velkor::tools::take_string(credentials);
  o->tls_cert = velkor::tools::take_string(cert);
  o->tls_key = velkor::tools::take_string(key);
  o->trigger = trigger;  // kept for the life of the process
  o->control = control;
  o->no_auth = no_auth;
  o->insecure = insecure;
  int w = 0, h = 0;
  char tail = 0;
  std::string problem;
  if (o->port < 0 || o->port > 65535) {
    problem = "--port: 0 to 65535";
  } else if (std::sscanf(o->size.c_str(), "%dx%d%c", &w, &h, &tail) != 2 || w < 16 || h < 16 ||
             w > 2040 || h > 2040) {
    problem = "--size: WxH from 16x16 to 2040x2040";
  } else if (o->framerate < 1 || o->framerate > 60) {
    problem = "--framerate: 1 to 60";
  } else if (o->session_timeout < 1 || o->session_timeout > 3600) {
    problem = "--session-timeout: 1 to 3600";
  } else if (o->max_clients < 1 || o->max_sessions < 1 || o->idle_timeout < 1) {
    problem = "--max-clients, --max-sessions and --idle-timeout: 1 or more";
  } else if (o->request_limit < 1024 || o->request_limit > (16 << 20)) {
    problem = "--request-limit: 1024 to 16777216";
  } else if (o->tls_cert.empty() != o->tls_key.empty()) {
    problem = "--tls-cert and --tls-key go together";
  } else if (o->no_auth && !o->credentials.empty()) {
    problem = "--no-auth and --credentials exclude each other";
  } else if (o->no_auth && !is_loopback(o->address) && !o->insecure) {
    problem = "--no-auth on " + o->address +
              ", an address other hosts reach, lets anyone watch: add --insecure to mean it";
  }
  if (!problem.empty()) velkor::tools::usage_error(context, "velkor-rtsp", problem.c_str());
  g_option_context_free(context);
}

}  // namespace

int main(int argc, char **argv) {
  Server s;
  parse(&argc, &argv, &s.options);
  s.rtsp = gst_rtsp_server_new();
  std::string problem;
  if (!set_up_auth(&s, &problem)) {
    std::fprintf(stderr, "velkor-rtsp: %s\n", problem.c_str());
    if (s.auth != nullptr) g_object_unref(s.auth);
    g_object_unref(s.rtsp);
    return 1;
  }
  gchar *dir = g_dir_make_tmp("velkor-rtsp-XXXXXX", nullptr);
  if (dir == nullptr || !velkor::tools::set_up_sample_camera(dir)) {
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
  gst_rtsp_server_set_address(s.rtsp, s.options.address.c_str());
  gst_rtsp_server_set_service(s.rtsp, std::to_string(s.options.port).c_str());
  // A burst of connections waits in the kernel's queue, not in SYN retries.
  gst_rtsp_server_set_backlog(s.rtsp, 1024);
  // Every client's requests are read on one thread of the pool: players
  // that join a shared media from several threads at once fail now and then
  // in gst-rtsp-server 1.22 ("Unhandled error" in rtspsrc, on a loaded
  // machine).  A flood holds that thread only until watch_clients cuts it
  // off, a few hundred milliseconds.
  GstRTSPThreadPool *threads = gst_rtsp_server_get_thread_pool(s.rtsp);
  gst_rtsp_thread_pool_set_max_threads(threads, 1);
  g_object_unref(threads);
  GstRTSPSessionPool *sessions = gst_rtsp_server_get_session_pool(s.rtsp);
  gst_rtsp_session_pool_set_max_sessions(sessions, guint(s.options.max_sessions));
  g_object_unref(sessions);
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
  const guint watcher = g_timeout_add(100, watch_clients, &s);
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
                       g_main_context_find_source_by_id(nullptr, watcher),
                       g_main_context_find_source_by_id(nullptr, on_int),
                       g_main_context_find_source_by_id(nullptr, on_term)})
    g_source_destroy(src);
  if (s.commands != 0) g_source_remove(s.commands);
  if (in != nullptr) g_io_channel_unref(in);
  g_object_unref(s.rtsp);
  if (s.auth != nullptr) g_object_unref(s.auth);
  g_main_loop_unref(s.loop);
  camsim_redirect_path(velkor::tools::kReleaseVariables, nullptr);
  remove_camera_files(dir);
  std::printf("velkor-rtsp: stopped\n");
  return 0;
}
