/* SPDX-License-Identifier: LGPL-2.1-or-later */
// velkor-rtsp: the camera's H.264, MPEG-4 and JPEG streams served over RTSP
// through the velkor plugin's elements (on a host, the simulated camera's),
// each at the capture size (/h264, /mpeg4, /jpeg) and as a sub-stream at
// --sub-size (/h264/sub, ...).
//
//   velkor-rtsp [OPTION...]        (velkor-rtsp --help lists them)
//
// One capture (camera source, overlay, privacy masks) runs while any stream
// is watched and feeds them all.  Every mount point is shared: the first
// client builds its pipeline (scaler for a sub-stream, encoder, payloader),
// later clients receive the same packets, and the pipeline stops when the
// last one leaves.  It
// listens on 127.0.0.1 unless told otherwise; port 0 takes any free port.
// SIGINT and SIGTERM close every client and stop it.
//
// Every request but OPTIONS is authenticated with digest authentication
// (RFC 7616: MD5 or SHA-256, qop=auth, nonces that go stale) against a
// credentials file of lines
//   user:realm:HA1[:mount,mount...]
// HA1 being the hex MD5, SHA-256 or both (comma-separated) of
// "user:realm:password"; the optional fourth field limits the user to those
// mount points.  Without --credentials the file is
// $STATE_DIRECTORY/credentials (systemd's StateDirectory=) or
// $XDG_STATE_HOME/velkor-rtsp/credentials, made on first use with a generated
// password that is printed once.  --no-auth serves without credentials, on a
// loopback address only unless --insecure is given as well.
//
// The parts: credentials.cpp and digest.cpp (the file, the digest
// arithmetic), login_guard.cpp (wrong answers slowed down), auth.cpp (the
// server's GstRTSPAuth), client_limits.cpp (clients, strangers, sessions),
// restamp.cpp (frame times), capture.cpp (the camera's one capture, which
// feeds every pipeline), mounts.cpp (the pipelines: each codec at the capture
// size and as a sub-stream at --sub-size, path/sub), metadata_stream.cpp,
// metadata_pay.cpp and metadata_document.cpp (the metadata stream beside each
// video), ntp_extension.cpp (the capture time in every RTP stream's headers),
// settings.cpp (the --config file: the options' values in a key file, the
// command line winning).
//
// With --control it reads commands from standard input, one a line:
//   trigger TEXT   sets the channel's trigger data ("trigger" alone: none)
//   status         prints one "status" line: clients, sessions, pipelines,
//                  descriptors, heap and RSS, and on the simulated camera
//                  the driver's overlays, masks, mappings and open node
//                  descriptors
//   user-data      prints the store's identity block and trigger data
#include <gio/gio.h>
#include <glib-unix.h>
#include <glib/gstdio.h>
#include <gst/gst.h>
#include <gst/rtsp-server/rtsp-server.h>
#include <gst/velkorlib/gstvelkorlib.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "auth.h"
#include "capture.h"
#include "client_limits.h"
#include "common/descriptors.h"
#include "common/options.h"
#include "common/platform_hooks.h"
#include "common/sample_overlay.h"
#include "common/source.h"
#include "metadata_stream.h"
#include "mounts.h"
#include "server.h"
#include "settings.h"

namespace velkor::server {
namespace {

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
  std::printf(
      "status clients=%d sessions=%u pipelines=%d fds=%d threads=%d heap=%zu rss-kb=%ld%s\n",
      s->clients.load(), sessions, s->medias.load(), velkor::tools::open_descriptors(),
      velkor::tools::count_proc_entries("/proc/self/task"), mi.uordblks + mi.hblkhd, rss_kb(),
      velkor::tools::platform::driver_figures().c_str());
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
    set_trigger_data(nullptr, kChannel);
    std::printf("trigger none\n");
  } else if (std::strncmp(line, "trigger ", 8) == 0) {
    set_trigger_data(line + 8, kChannel);
    std::printf("trigger set\n");
  } else if (line[0] != '\0') {
    std::printf("unknown command: %s\n", line);
  }
  std::fflush(stdout);
  g_free(line);
  return TRUE;
}

gboolean on_stop_signal(gpointer data) {
  g_main_loop_quit(static_cast<Server *>(data)->loop);
  return G_SOURCE_CONTINUE;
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
  std::printf("velkor-rtsp: serving %s on %s port %d\n", velkor::tools::platform::kCamera,
              host.c_str(), port);
  for (const Mount &m : kMounts)
    std::printf("  %s://%s:%d%s\t%s%s%s%s\n", scheme, host.c_str(), port, m.path, m.what,
                m.sub ? " (" : "", m.sub ? s.options.sub_size.c_str() : "", m.sub ? ")" : "");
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

// Every connection takes a descriptor: the soft limit goes up to the hard
// one, so that strangers' connections are closed by the server's own limits
// before the kernel refuses new ones (and the listener then spins on accept).
int raise_descriptor_limit() {
  struct rlimit limit = {};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  if (limit.rlim_cur < limit.rlim_max) {
    const rlim_t wanted = limit.rlim_max;
    limit.rlim_cur = wanted;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) getrlimit(RLIMIT_NOFILE, &limit);
  }
  return limit.rlim_cur > rlim_t(G_MAXINT) ? G_MAXINT : int(limit.rlim_cur);
}

// GIO's GnuTLS backend takes its priorities from the environment before it
// makes its first session: TLS 1.2 and 1.3 only, key exchanges with forward
// secrecy and AEAD ciphers (RFC 9325 4.2), nothing with CBC, SHA-1 MACs or
// static RSA.  A priority string already in the environment is the
// administrator's and stays.
void restrict_tls() {
  g_setenv("G_TLS_GNUTLS_PRIORITY",
           "SECURE128:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2:-CIPHER-ALL:+AES-256-GCM:+AES-128-GCM:"
           "+CHACHA20-POLY1305:-MAC-ALL:+AEAD:-KX-ALL:+ECDHE-ECDSA:+ECDHE-RSA:+DHE-RSA:"
           "%SAFE_RENEGOTIATION",
           FALSE);
}

// A frame size "WxH" from 16x16 to max_w x max_h.
bool parse_size(const std::string &text, int max_w, int max_h, int *w, int *h) {
  char tail = 0;
  return std::sscanf(text.c_str(), "%dx%d%c", w, h, &tail) == 2 && *w >= 16 && *h >= 16 &&
         *w <= max_w && *h <= max_h;
}

// Parses the command line into o; a bad one exits 2 with its cause and the
// usage line.
void parse(int *argc, char ***argv, Options *o) {
  gchar *address = nullptr, *size = nullptr, *sub_size = nullptr, *trigger = nullptr,
        *credentials = nullptr;
  gchar *cert = nullptr, *key = nullptr, *source = nullptr, *config = nullptr;
  gboolean control = FALSE, no_auth = FALSE, insecure = FALSE;
  unset_int_settings(o);
  const GOptionEntry entries[] = {
      {"config", 0, 0, G_OPTION_ARG_FILENAME, &config,
       "Settings file, a key file whose [velkor-rtsp] keys are these options' names (none)",
       "FILE"},
      {"address", 0, 0, G_OPTION_ARG_STRING, &address, "Address to listen on (127.0.0.1)", "ADDR"},
      {"port", 0, 0, G_OPTION_ARG_INT, &o->port, "Port to listen on, 0 for any free one (8554)",
       "N"},
      {"size", 0, 0, G_OPTION_ARG_STRING, &size, "Frame size, 16x16 to 2040x2040 (640x360)", "WxH"},
      {"sub-size", 0, 0, G_OPTION_ARG_STRING, &sub_size,
       "Frame size of the sub-streams (/h264/sub, ...), 16x16 up to --size (640x360, or --size "
       "where smaller)",
       "WxH"},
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
      {"tls-key", 0, 0, G_OPTION_ARG_FILENAME, &key,
       "PEM private key of the certificate (mode 0600)", "FILE"},
      {"max-clients", 0, 0, G_OPTION_ARG_INT, &o->max_clients,
       "Authenticated clients served at once; others get 503 (64)", "N"},
      {"max-sessions", 0, 0, G_OPTION_ARG_INT, &o->max_sessions,
       "Sessions at once; others get 503 (64)", "N"},
      {"idle-timeout", 0, 0, G_OPTION_ARG_INT, &o->idle_timeout,
       "Seconds a connection that set up no session may send nothing (10)", "S"},
      {"request-limit", 0, 0, G_OPTION_ARG_INT, &o->request_limit,
       "Bytes of a request's head and of its body, 1024 to 16777216 (65536)", "BYTES"},
      {"max-user-sessions", 0, 0, G_OPTION_ARG_INT, &o->max_user_sessions,
       "Sessions of one user at once; more get 503 (16)", "N"},
      {"max-address-sessions", 0, 0, G_OPTION_ARG_INT, &o->max_address_sessions,
       "Sessions made from one address at once; more get 503 (32)", "N"},
      {"max-strangers", 0, 0, G_OPTION_ARG_INT, &o->max_strangers,
       "Connections that have not authenticated yet, at once; the oldest go (32)", "N"},
      {"auth-timeout", 0, 0, G_OPTION_ARG_INT, &o->auth_timeout,
       "Seconds a connection has to authenticate (5)", "S"},
      {"nonce-lifetime", 0, 0, G_OPTION_ARG_INT, &o->nonce_lifetime,
       "Seconds a digest challenge may be answered, 1 to 3600 (60)", "S"},
      {"source", 0, 0, G_OPTION_ARG_STRING, &source,
       "Camera source element and its properties, as gst-launch-1.0 takes them, e.g. 'velkorsrc "
       "channel=1' (velkorsrc)",
       "DESCRIPTION"},
      {},
  };
  gchar *summary = g_strdup_printf("Serves %s's H.264, MPEG-4 and JPEG streams.",
                                   velkor::tools::platform::kCamera);
  GOptionContext *context = velkor::tools::parse_options(argc, argv, "velkor-rtsp", summary,
                                                         entries, gst_init_get_option_group());
  g_free(summary);
  // The command line wins over the settings file, the file over the defaults.
  Options file;
  std::string problem;
  if (!read_settings(velkor::tools::take_string(config), o, &file, &problem))
    velkor::tools::usage_error(context, "velkor-rtsp", problem.c_str());
  o->address = velkor::tools::take_string(address, file.address.c_str());
  o->size = velkor::tools::take_string(size, file.size.c_str());
  o->sub_size = velkor::tools::take_string(sub_size, file.sub_size.c_str());
  o->credentials = velkor::tools::take_string(credentials, file.credentials.c_str());
  o->tls_cert = velkor::tools::take_string(cert, file.tls_cert.c_str());
  o->tls_key = velkor::tools::take_string(key, file.tls_key.c_str());
  o->trigger = trigger;  // kept for the life of the process
  o->control = control;
  o->no_auth = no_auth;
  o->insecure = insecure;
  int w = 0, h = 0, sub_w = 0, sub_h = 0;
  const bool sized = parse_size(o->size, 2040, 2040, &w, &h);
  if (sized && o->sub_size.empty())
    o->sub_size =
        std::to_string(std::min(w, kSubWidth)) + "x" + std::to_string(std::min(h, kSubHeight));
  if (o->port < 0 || o->port > 65535) {
    problem = "--port: 0 to 65535";
  } else if (!sized) {
    problem = "--size: WxH from 16x16 to 2040x2040";
  } else if (!parse_size(o->sub_size, w, h, &sub_w, &sub_h)) {
    problem = "--sub-size: WxH from 16x16 up to --size (" + o->size + ")";
  } else if (o->framerate < 1 || o->framerate > 60) {
    problem = "--framerate: 1 to 60";
  } else if (o->session_timeout < 1 || o->session_timeout > 3600) {
    problem = "--session-timeout: 1 to 3600";
  } else if (o->max_clients < 1 || o->max_sessions < 1 || o->idle_timeout < 1 ||
             o->max_user_sessions < 1 || o->max_address_sessions < 1 || o->max_strangers < 1 ||
             o->auth_timeout < 1) {
    problem =
        "--max-clients, --max-sessions, --max-user-sessions, --max-address-sessions, "
        "--max-strangers, --idle-timeout and --auth-timeout: 1 or more";
  } else if (o->nonce_lifetime < 1 || o->nonce_lifetime > 3600) {
    problem = "--nonce-lifetime: 1 to 3600";
  } else if (o->request_limit < 1024 || o->request_limit > (16 << 20)) {
    problem = "--request-limit: 1024 to 16777216";
  } else if (o->tls_cert.empty() != o->tls_key.empty()) {
    problem = "--tls-cert and --tls-key go together";
  } else if (o->no_auth && !o->credentials.empty()) {
    problem = "--no-auth and --credentials exclude each other";
  } else if (o->no_auth && !is_loopback(o->address) && !o->insecure) {
    problem = "--no-auth on " + o->address +
              ", an address other hosts reach, lets anyone watch: add --insecure to mean it";
  } else if (source != nullptr) {
    velkor::tools::parse_source(source, false, o->size, &o->source, &problem);
  }
  g_free(source);
  if (!problem.empty()) velkor::tools::usage_error(context, "velkor-rtsp", problem.c_str());
  g_option_context_free(context);
}

}  // namespace
}  // namespace velkor::server

int main(int argc, char **argv) {
  using namespace velkor::server;
  Server s;
  parse(&argc, &argv, &s.options);
  s.descriptor_limit = raise_descriptor_limit();
  restrict_tls();
  s.rtsp = gst_rtsp_server_new();
  std::string problem;
  if (!set_up_auth(&s, &problem)) {
    std::fprintf(stderr, "velkor-rtsp: %s\n", problem.c_str());
    if (s.auth != nullptr) g_object_unref(s.auth);
    g_object_unref(s.rtsp);
    return 1;
  }
  gchar *dir = g_dir_make_tmp("velkor-rtsp-XXXXXX", nullptr);
  if (dir == nullptr || !velkor::tools::platform::set_up(dir)) {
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
  if (s.options.trigger != nullptr) set_trigger_data(s.options.trigger, kChannel);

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
  // A media that outlived the wait still holds the capture.
  if (s.medias == 0) capture_free(s.capture);
  if (s.commands != 0) g_source_remove(s.commands);
  if (in != nullptr) g_io_channel_unref(in);
  g_object_unref(s.rtsp);
  if (s.auth != nullptr) g_object_unref(s.auth);
  g_main_loop_unref(s.loop);
  velkor::tools::platform::tear_down();
  remove_camera_files(dir);
  std::printf("velkor-rtsp: stopped\n");
  return 0;
}
