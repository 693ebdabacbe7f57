/* SPDX-License-Identifier: LGPL-2.1-or-later */
#include "auth.h"

#include <cstdio>
#include <algorithm>
#include <map>

#include "client_limits.h"
#include "digest.h"
#include "login_guard.h"
#include "mounts.h"

namespace velkor::server {
namespace {

constexpr char kUserField[] = "velkor.user";

// A role names a GstStructure in the permissions, whose names take no ','
// (gst_structure_validate_name): the mount points are joined with '+',
// which no mount path holds.
std::string role_of(const User &u) {
  std::string mounts = u.mounts;
  std::replace(mounts.begin(), mounts.end(), ',', '+');
  return mounts.empty() ? "viewer" : "viewer:" + mounts;
}

// What the server's GstRTSPAuth knows beyond GStreamer's: the users with
// their digests, the nonces' secret and the record of wrong answers.
struct Digest {
  Server *server = nullptr;
  std::map<std::string, std::pair<User, GstRTSPToken *>> accounts;
  GstRTSPToken *anyone = nullptr;  // without credentials (--no-auth)
  NonceMint mint;
  NonceCounts counts;
  LoginGuard by_address, by_user;
  RateLimitedLog failures_log;
  ~Digest() {
    for (auto &[name, account] : accounts) gst_rtsp_token_unref(account.second);
    if (anyone != nullptr) gst_rtsp_token_unref(anyone);
  }
};

// The answer to the request in hand was refused for a stale nonce: its
// challenge says so, and the client tries again without asking its user
// (RFC 7616 3.3).  A client's requests are all handled on one thread.
thread_local bool tls_stale = false;

struct VelkorAuth {
  GstRTSPAuth parent;
  Digest *digest;
};
struct VelkorAuthClass {
  GstRTSPAuthClass parent_class;
};

G_DEFINE_TYPE(VelkorAuth, velkor_auth, GST_TYPE_RTSP_AUTH)

Digest *digest_of(GstRTSPAuth *auth) {
  return reinterpret_cast<VelkorAuth *>(auth)->digest;
}

std::string peer_address(GstRTSPContext *ctx) {
  GstRTSPConnection *conn =
      ctx->client != nullptr ? gst_rtsp_client_get_connection(ctx->client) : nullptr;
  const gchar *ip = conn != nullptr ? gst_rtsp_connection_get_ip(conn) : nullptr;
  return ip != nullptr ? ip : "?";
}

void log_failure(Digest *d, const std::string &user, const std::string &address, int count,
                 const char *what) {
  const std::string line =
      d->failures_log.pass("velkor-rtsp: failed login: user \"" + user + "\" from " + address +
                               " (" + what + ", " + std::to_string(count) + " in a row)",
                           g_get_monotonic_time());
  if (!line.empty()) std::fprintf(stderr, "%s\n", line.c_str());
}

gboolean velkor_authenticate(GstRTSPAuth *auth, GstRTSPContext *ctx) {
  Digest *d = digest_of(auth);
  if (d->accounts.empty()) {
    ctx->token = d->anyone;
    return TRUE;
  }
  gchar *value = nullptr;
  const gchar *uri = nullptr;
  GstRTSPMethod method = GST_RTSP_INVALID;
  std::map<std::string, std::string> params;
  if (ctx->request == nullptr ||
      gst_rtsp_message_get_header(ctx->request, GST_RTSP_HDR_AUTHORIZATION, &value, 0) !=
          GST_RTSP_OK ||
      gst_rtsp_message_parse_request(ctx->request, &method, &uri, nullptr) != GST_RTSP_OK ||
      uri == nullptr || gst_rtsp_method_as_text(method) == nullptr || !parse_digest(value, &params))
    return FALSE;  // no answer yet to a challenge: not a wrong one
  const gint64 now = g_get_monotonic_time();
  const std::string address = peer_address(ctx), user = params["username"];
  const std::string user_key = "user " + user;
  if (!d->by_address.may_try(address, now) || !d->by_user.may_try(user_key, now)) {
    log_failure(d, user, address, 0, "refused unchecked: too many wrong answers");
    return FALSE;
  }
  auto account = d->accounts.find(user);
  DigestVerdict verdict = DigestVerdict::kWrongResponse;
  if (account != d->accounts.end()) {
    const User &u = account->second.first;
    verdict = check_digest(params, gst_rtsp_method_as_text(method), uri, u.realm,
                           DigestSecrets{u.md5_ha1, u.sha256_ha1}, d->mint, &d->counts, now,
                           gint64(d->server->options.nonce_lifetime) * G_USEC_PER_SEC);
  }
  switch (verdict) {
    case DigestVerdict::kOk:
      d->by_address.succeeded(address);
      d->by_user.succeeded(user_key);
      ctx->token = account->second.second;
      return TRUE;
    case DigestVerdict::kStaleNonce:
      tls_stale = true;
      return FALSE;
    case DigestVerdict::kWrongResponse: {
      // Names that are no user's would grow the table of users: they count
      // against the address only.
      int count = d->by_address.failed(address, now);
      if (account != d->accounts.end()) count = std::max(count, d->by_user.failed(user_key, now));
      log_failure(d, user, address, count,
                  account != d->accounts.end() ? "wrong password" : "no such user");
      return FALSE;
    }
    default:
      return FALSE;
  }
}

void velkor_generate_authenticate_header(GstRTSPAuth *auth, GstRTSPContext *ctx) {
  Digest *d = digest_of(auth);
  if (d->accounts.empty() || ctx->response == nullptr) return;
  const std::string nonce = d->mint.make(g_get_monotonic_time());
  const std::string tail = std::string(tls_stale ? ", stale=true" : "");
  tls_stale = false;
  // RFC 7616 3.7: the preferred algorithm first.  Clients that take only
  // one challenge take the last, and those that know SHA-256 the first.
  for (const char *algorithm : {"SHA-256", "MD5"}) {
    const std::string challenge = "Digest realm=\"" + d->accounts.begin()->second.first.realm +
                                  "\", qop=\"auth\", algorithm=" + algorithm + ", nonce=\"" +
                                  nonce + "\"" + tail;
    gst_rtsp_message_add_header(ctx->response, GST_RTSP_HDR_WWW_AUTHENTICATE, challenge.c_str());
  }
}

void send_refusal(GstRTSPAuth *auth, GstRTSPContext *ctx, GstRTSPStatusCode code) {
  if (ctx->response == nullptr || ctx->client == nullptr) return;
  gst_rtsp_message_init_response(ctx->response, code, gst_rtsp_status_as_text(code), ctx->request);
  if (code == GST_RTSP_STS_UNAUTHORIZED) velkor_generate_authenticate_header(auth, ctx);
  gst_rtsp_client_send_message(ctx->client, ctx->session, ctx->response);
}

// Every request but OPTIONS, which names only the methods, is authenticated
// before anything of it is served; a session is only its owner's.
gboolean velkor_check(GstRTSPAuth *auth, GstRTSPContext *ctx, const gchar *check) {
  if (g_str_equal(check, GST_RTSP_AUTH_CHECK_URL)) {
    if (ctx->method == GST_RTSP_OPTIONS && ctx->session == nullptr) return TRUE;
    if (ctx->token == nullptr && !velkor_authenticate(auth, ctx)) {
      send_refusal(auth, ctx, GST_RTSP_STS_UNAUTHORIZED);
      return FALSE;
    }
    if (ctx->session != nullptr && !session_usable(ctx, user_of(ctx))) {
      // Another's session is answered as if it did not exist: its id tells
      // a stranger nothing.
      send_refusal(auth, ctx, GST_RTSP_STS_SESSION_NOT_FOUND);
      return FALSE;
    }
  }
  const gboolean ok = GST_RTSP_AUTH_CLASS(velkor_auth_parent_class)->check(auth, ctx, check);
  if (ok && g_str_equal(check, GST_RTSP_AUTH_CHECK_CONNECT) && ctx->conn != nullptr &&
      !digest_of(auth)->server->options.tls_cert.empty()) {
    // No client certificate is asked for, so nothing is checked against
    // the system's authorities: without a database GIO loads none for the
    // connection.
    if (GTlsConnection *tls = gst_rtsp_connection_get_tls(ctx->conn, nullptr))
      g_tls_connection_set_database(tls, nullptr);
  }
  return ok;
}

void velkor_auth_finalize(GObject *object) {
  delete reinterpret_cast<VelkorAuth *>(object)->digest;
  G_OBJECT_CLASS(velkor_auth_parent_class)->finalize(object);
}

void velkor_auth_class_init(VelkorAuthClass *klass) {
  G_OBJECT_CLASS(klass)->finalize = velkor_auth_finalize;
  GstRTSPAuthClass *auth = GST_RTSP_AUTH_CLASS(klass);
  auth->authenticate = velkor_authenticate;
  auth->check = velkor_check;
  auth->generate_authenticate_header = velkor_generate_authenticate_header;
}

void velkor_auth_init(VelkorAuth *self) {
  self->digest = new Digest;
}

GstRTSPToken *token_for(const char *role, const std::string &user) {
  return gst_rtsp_token_new(GST_RTSP_TOKEN_MEDIA_FACTORY_ROLE, G_TYPE_STRING, role, kUserField,
                            G_TYPE_STRING, user.c_str(), nullptr);
}

}  // namespace

std::string user_of(GstRTSPContext *ctx) {
  const gchar *name = ctx != nullptr && ctx->token != nullptr
                          ? gst_rtsp_token_get_string(ctx->token, kUserField)
                          : nullptr;
  return name != nullptr ? name : "";
}

void permit(const Server &s, GstRTSPMediaFactory *factory, const char *path) {
  GstRTSPPermissions *p = gst_rtsp_permissions_new();
  auto allow = [p](const std::string &role) {
    gst_rtsp_permissions_add_role(p, role.c_str(), GST_RTSP_PERM_MEDIA_FACTORY_ACCESS,
                                  G_TYPE_BOOLEAN, TRUE, GST_RTSP_PERM_MEDIA_FACTORY_CONSTRUCT,
                                  G_TYPE_BOOLEAN, TRUE, nullptr);
  };
  if (s.users.empty()) allow("anonymous");
  // A user given a main mount may open its sub-stream, the same view at a
  // lower size; a user given only the sub-stream may not open the main one.
  const std::string main = main_of(path);
  for (const User &u : s.users) {
    const std::string list = "," + u.mounts + ",";
    auto listed = [&list](const std::string &m) {
      return !m.empty() && list.find("," + m + ",") != std::string::npos;
    };
    if (u.mounts.empty() || listed(path) || listed(main)) allow(role_of(u));
  }
  gst_rtsp_media_factory_set_permissions(factory, p);
  gst_rtsp_permissions_unref(p);
}

bool set_up_auth(Server *s, std::string *error) {
  const Options &o = s->options;
  if (!o.no_auth) {
    std::string path = o.credentials;
    if (path.empty()) {
      path = default_credentials_path();
      if (!g_file_test(path.c_str(), G_FILE_TEST_EXISTS) &&
          !make_credentials(path, &s->new_password, error))
        return false;
    }
    if (!load_credentials(path, mount_paths(), &s->users, error)) return false;
    std::printf("velkor-rtsp: credentials from %s\n", path.c_str());
  }
  // Without credentials too: the sessions' owners are checked in it.
  s->auth = GST_RTSP_AUTH(g_object_new(velkor_auth_get_type(), nullptr));
  Digest *d = digest_of(s->auth);
  d->server = s;
  d->anyone = token_for("anonymous", "");
  for (const User &u : s->users)
    d->accounts.emplace(u.name, std::make_pair(u, token_for(role_of(u).c_str(), u.name)));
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
    // The key is a secret like the credentials: refused when others may read it.
    if (!check_private_file(o.tls_key, "TLS key", error)) {
      g_object_unref(cert);
      return false;
    }
    gst_rtsp_auth_set_tls_certificate(s->auth, cert);
    g_object_unref(cert);
  }
  gst_rtsp_server_set_auth(s->rtsp, s->auth);
  return true;
}

}  // namespace velkor::server
