/* SPDX-License-Identifier: LGPL-2.1-or-later */
#include "client_limits.h"

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <vector>
#include <cstddef>
#include <string>

#include "auth.h"
#include "common/descriptors.h"
#include "common/shared_value.h"

namespace velkor::server {
namespace {

using velkor::tools::Shared;

// What the server keeps of one connection.  The byte counts are the
// kernel's (TCP_INFO), so they see a request that GstRTSPConnection is still
// taking in, header line by header line.
struct Conn {
  Server *server = nullptr;
  GSocket *socket = nullptr;          // a reference of our own: closed, it no longer names an fd
  Shared<guint64> answered;           // bytes received when the last answer went out
  Shared<gint64> answered_at;         // and when, monotonic µs
  guint64 serial = 0;                 // names the connection in its sessions' owners
  std::string address;                // the peer's
  gint64 connected_at = 0;            // monotonic µs
  std::atomic<bool> admitted{false};  // authenticated and counted as a client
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

// Descriptors kept for the connections of viewers who authenticate, and
// for the pipelines they start.
constexpr int kDescriptorReserve = 64;

// Connections from one address that may wait to authenticate at once.
constexpr int kStrangersPerAddress = 8;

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

// Who made a session, and how it is used.
struct Owner {
  std::string user, address;
  guint64 conn = 0;
  std::atomic<bool> tcp{false}, played{false};
};
constexpr char kOwnerKey[] = "velkor-owner";

Owner *owner_of(GstRTSPSession *session) {
  return static_cast<Owner *>(g_object_get_data(G_OBJECT(session), kOwnerKey));
}

struct SessionCount {
  const std::string &user, &address;
  int of_user = 0, of_address = 0;
};

// A session whose connection closed ends with it when its media went over
// that connection (RFC 7826 C.2: interleaved data has no other path) or
// when it never played: only a UDP session that plays lives on, until its
// timeout, for clients that drop the connection while they watch.
gboolean end_sessions_of(gpointer data) {
  auto *closed = static_cast<std::pair<Server *, guint64> *>(data);
  GstRTSPSessionPool *pool = gst_rtsp_server_get_session_pool(closed->first->rtsp);
  gst_rtsp_session_pool_filter(
      pool,
      [](GstRTSPSessionPool *, GstRTSPSession *session, gpointer conn) {
        const Owner *o = owner_of(session);
        const bool ends =
            o != nullptr && o->conn == *static_cast<guint64 *>(conn) && (o->tcp || !o->played);
        return ends ? GST_RTSP_FILTER_REMOVE : GST_RTSP_FILTER_KEEP;
      },
      &closed->second);
  g_object_unref(pool);
  delete closed;
  return G_SOURCE_REMOVE;
}

void on_client_closed(GstRTSPClient *client, gpointer data) {
  auto *s = static_cast<Server *>(data);
  auto *c = static_cast<Conn *>(g_object_get_data(G_OBJECT(client), kConnKey));
  if (c != nullptr && c->admitted.exchange(false)) s->admitted--;
  // On the main loop: removing a session here would call back into the
  // client that is closing.
  if (c != nullptr && c->had_session)
    g_idle_add(end_sessions_of, new std::pair<Server *, guint64>(s, c->serial));
  s->clients--;
}

void on_new_session(GstRTSPClient *client, GstRTSPSession *session, gpointer data) {
  auto *s = static_cast<Server *>(data);
  gst_rtsp_session_set_timeout(session, s->options.session_timeout);
  // RFC 2326 12.37: the timeout is announced even at its default of 60 s,
  // so that a client knows how often to show it is alive.
  g_object_set(session, "timeout-always-visible", TRUE, nullptr);
  auto *c = static_cast<Conn *>(g_object_get_data(G_OBJECT(client), kConnKey));
  if (c == nullptr) return;
  c->had_session = true;
  auto *o = new Owner;
  o->user = user_of(gst_rtsp_context_get_current());
  o->address = c->address;
  o->conn = c->serial;
  g_object_set_data_full(G_OBJECT(session), kOwnerKey, o,
                         [](gpointer p) { delete static_cast<Owner *>(p); });
}

// The transport that the session has already for the stream of the request.
// gst-rtsp-server 1.22 aborts on a SETUP that moves a stream of a session
// from TCP to UDP (the client's data sequence table is only made for
// interleaved transports), so a stream once set up keeps its lower
// transport: RFC 2326 10.4 lets a server refuse the change.  The stream is
// the one that the server resolved itself (ctx->stream, set before this
// signal), so that every URL that names it counts: the bare media URL of a
// one-stream media too, not only its control URL.
GstRTSPStreamTransport *known_transport(GstRTSPContext *ctx) {
  struct Find {
    GstRTSPMedia *media;
    guint index;
    GstRTSPStreamTransport *found;
  } find{ctx->media, gst_rtsp_stream_get_index(ctx->stream), nullptr};
  GList *none = gst_rtsp_session_filter(
      ctx->session,
      [](GstRTSPSession *, GstRTSPSessionMedia *sm, gpointer p) {
        auto *f = static_cast<Find *>(p);
        if (f->found == nullptr && gst_rtsp_session_media_get_media(sm) == f->media)
          f->found = gst_rtsp_session_media_get_transport(sm, f->index);
        return GST_RTSP_FILTER_KEEP;
      },
      &find);
  g_list_free(none);
  return find.found;
}

GstRTSPStatusCode check_setup_again(GstRTSPContext *ctx) {
  if (ctx->session == nullptr || ctx->media == nullptr || ctx->stream == nullptr)
    return GST_RTSP_STS_OK;
  GstRTSPStreamTransport *known = known_transport(ctx);
  if (known == nullptr) return GST_RTSP_STS_OK;
  const bool was_tcp =
      gst_rtsp_stream_transport_get_transport(known)->lower_transport == GST_RTSP_LOWER_TRANS_TCP;
  // Every candidate must keep the lower transport: the server takes the
  // first that it can serve, and an unparsable one does not hide those
  // after it.  Each is stripped as the server strips it (RFC 2326 12.39
  // allows space around the commas).
  gchar *value = nullptr;
  if (gst_rtsp_message_get_header(ctx->request, GST_RTSP_HDR_TRANSPORT, &value, 0) != GST_RTSP_OK)
    return GST_RTSP_STS_OK;
  gchar **candidates = g_strsplit(value, ",", -1);
  bool same = true;
  for (gchar **t = candidates; *t != nullptr; t++) {
    GstRTSPTransport *transport = nullptr;
    gst_rtsp_transport_new(&transport);
    if (gst_rtsp_transport_parse(g_strstrip(*t), transport) == GST_RTSP_OK)
      same = same && (transport->lower_transport == GST_RTSP_LOWER_TRANS_TCP) == was_tcp;
    gst_rtsp_transport_free(transport);
  }
  g_strfreev(candidates);
  return same ? GST_RTSP_STS_OK : GST_RTSP_STS_UNSUPPORTED_TRANSPORT;
}

GstRTSPStatusCode before_setup(GstRTSPClient *client, GstRTSPContext *ctx, gpointer data) {
  auto *c = static_cast<Conn *>(data);
  const GstRTSPStatusCode admitted = admit(client, ctx, data);
  if (admitted != GST_RTSP_STS_OK) return admitted;
  if (ctx->session != nullptr) return check_setup_again(ctx);
  // A new session: within the caps of its user and of its address, so that
  // one user or host cannot take every session of --max-sessions.
  const Options &o = c->server->options;
  SessionCount count{user_of(ctx), c->address};
  GstRTSPSessionPool *pool = gst_rtsp_server_get_session_pool(c->server->rtsp);
  gst_rtsp_session_pool_filter(
      pool,
      [](GstRTSPSessionPool *, GstRTSPSession *session, gpointer p) {
        auto *n = static_cast<SessionCount *>(p);
        if (const Owner *owner = owner_of(session)) {
          n->of_user += owner->user == n->user;
          n->of_address += owner->address == n->address;
        }
        return GST_RTSP_FILTER_KEEP;
      },
      &count);
  g_object_unref(pool);
  if (count.of_user >= o.max_user_sessions || count.of_address >= o.max_address_sessions)
    return GST_RTSP_STS_SERVICE_UNAVAILABLE;
  return GST_RTSP_STS_OK;
}

void after_setup(GstRTSPClient *, GstRTSPContext *ctx, gpointer) {
  Owner *o = ctx->session != nullptr ? owner_of(ctx->session) : nullptr;
  if (o != nullptr && ctx->trans != nullptr &&
      gst_rtsp_stream_transport_get_transport(ctx->trans)->lower_transport ==
          GST_RTSP_LOWER_TRANS_TCP)
    o->tcp = true;
}

void after_play(GstRTSPClient *, GstRTSPContext *ctx, gpointer) {
  if (Owner *o = ctx->session != nullptr ? owner_of(ctx->session) : nullptr) o->played = true;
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

// Connections that have not authenticated have a budget of their own, a
// share of it per address and a deadline: past the budget the oldest ones
// go, so that a viewer who has just connected stays while strangers that
// hold connections open lose theirs.
void limit_strangers(Server *s, GList *clients) {
  const gint64 now = g_get_monotonic_time();
  std::vector<std::pair<GstRTSPClient *, Conn *>> waiting;
  for (GList *l = clients; l != nullptr; l = l->next) {
    auto *client = GST_RTSP_CLIENT(l->data);
    auto *c = static_cast<Conn *>(g_object_get_data(G_OBJECT(client), kConnKey));
    if (c == nullptr || c->admitted || c->close_at.get() != 0) continue;
    if (now - c->connected_at > gint64(s->options.auth_timeout) * G_USEC_PER_SEC)
      close_now(client, c);
    else
      waiting.emplace_back(client, c);
  }
  std::sort(waiting.begin(), waiting.end(), [](const auto &a, const auto &b) {
    return a.second->connected_at > b.second->connected_at;
  });
  std::map<std::string, int> of_address;
  int kept = 0;
  for (auto &[client, c] : waiting) {
    if (kept < s->options.max_strangers && ++of_address[c->address] <= kStrangersPerAddress)
      kept++;
    else
      close_now(client, c);
  }
}

GList *all_clients(Server *s) {
  // Taken out of the server's lock first: a client that closes takes it.
  return gst_rtsp_server_client_filter(
      s->rtsp, [](GstRTSPServer *, GstRTSPClient *, gpointer) { return GST_RTSP_FILTER_REF; },
      nullptr);
}

gboolean sweep_strangers(gpointer data) {
  auto *s = static_cast<Server *>(data);
  s->sweep_due = false;
  GList *clients = all_clients(s);
  limit_strangers(s, clients);
  g_list_free_full(clients, g_object_unref);
  return G_SOURCE_REMOVE;
}

}  // namespace

void on_client_connected(GstRTSPServer *, GstRTSPClient *client, gpointer data) {
  auto *s = static_cast<Server *>(data);
  s->clients++;
  // Connections arrive on the main loop only: a plain counter will do (a
  // 64-bit atomic would need libatomic on 32-bit MIPS).
  static guint64 serials = 0;
  auto *c = new Conn;
  c->server = s;
  c->serial = ++serials;
  c->connected_at = g_get_monotonic_time();
  // The client hands its limit to a connection it is given later, not to
  // the one it already has.
  gst_rtsp_client_set_content_length_limit(client, guint(s->options.request_limit));
  if (GstRTSPConnection *conn = gst_rtsp_client_get_connection(client)) {
    gst_rtsp_connection_set_content_length_limit(conn, guint(s->options.request_limit));
    c->socket = G_SOCKET(g_object_ref(gst_rtsp_connection_get_read_socket(conn)));
    if (const gchar *ip = gst_rtsp_connection_get_ip(conn)) c->address = ip;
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
  // A burst of strangers must not use up the descriptors before the next
  // watch: past the budget, or close to the limit, they are swept at once.
  if (s->clients > s->options.max_clients + s->options.max_strangers ||
      velkor::tools::open_descriptors() > s->descriptor_limit - kDescriptorReserve) {
    if (!s->sweep_due.exchange(true)) g_idle_add(sweep_strangers, s);
  }
  g_signal_connect(client, "closed", G_CALLBACK(on_client_closed), data);
  g_signal_connect(client, "new-session", G_CALLBACK(on_new_session), data);
  g_signal_connect(client, "send-message", G_CALLBACK(on_send_message), c);
  g_signal_connect(client, "pre-setup-request", G_CALLBACK(before_setup), c);
  g_signal_connect(client, "setup-request", G_CALLBACK(after_setup), c);
  g_signal_connect(client, "play-request", G_CALLBACK(after_play), c);
  // OPTIONS needs no credentials: it does not make a connection a client.
  for (const char *request : {"describe", "play", "pause", "teardown", "set-parameter",
                              "get-parameter", "announce", "record"}) {
    const std::string name = std::string("pre-") + request + "-request";
    g_signal_connect(client, name.c_str(), G_CALLBACK(admit), c);
  }
}

bool session_usable(GstRTSPContext *ctx, const std::string &user) {
  const Owner *o = owner_of(ctx->session);
  auto *c = ctx->client != nullptr
                ? static_cast<Conn *>(g_object_get_data(G_OBJECT(ctx->client), kConnKey))
                : nullptr;
  if (o == nullptr || c == nullptr) return true;
  if (o->user != user) return false;
  // A player that sends its keep-alives on a connection of their own (UDP
  // transport, the RTSP connection dropped) shows its session is alive.
  return o->conn == c->serial || ctx->method == GST_RTSP_GET_PARAMETER ||
         ctx->method == GST_RTSP_OPTIONS;
}

gboolean watch_clients(gpointer data) {
  auto *s = static_cast<Server *>(data);
  GList *clients = all_clients(s);
  for (GList *l = clients; l != nullptr; l = l->next) watch_client(s, GST_RTSP_CLIENT(l->data));
  limit_strangers(s, clients);
  g_list_free_full(clients, g_object_unref);
  return G_SOURCE_CONTINUE;
}

// Expired sessions (clients that vanished without TEARDOWN) are only removed
// when the pool is cleaned.
gboolean clean_sessions(gpointer data) {
  GstRTSPSessionPool *pool = gst_rtsp_server_get_session_pool(static_cast<Server *>(data)->rtsp);
  gst_rtsp_session_pool_cleanup(pool);
  g_object_unref(pool);
  return G_SOURCE_CONTINUE;
}

GstRTSPFilterResult close_client(GstRTSPServer *, GstRTSPClient *client, gpointer) {
  if (auto *c = static_cast<Conn *>(g_object_get_data(G_OBJECT(client), kConnKey)))
    close_in_client_thread(client, c);
  return GST_RTSP_FILTER_KEEP;
}

}  // namespace velkor::server
