/* SPDX-License-Identifier: LGPL-2.1-or-later */
#include "auth.h"

#include <glib/gstdio.h>
#include <unistd.h>

#include <cstdio>
#include <map>

#include "mounts.h"

namespace velkor::server {
namespace {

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

}  // namespace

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
    if (!load_credentials(path, mount_paths(), &s->users, error)) return false;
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

}  // namespace velkor::server
