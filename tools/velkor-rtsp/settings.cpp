/* SPDX-License-Identifier: LGPL-2.1-or-later */
#include "settings.h"

#include <glib.h>

namespace velkor::server {
namespace {

constexpr char kGroup[] = "velkor-rtsp";

struct IntSetting {
  const char *key;
  int Options::*field;
};
constexpr IntSetting kInts[] = {
    {"port", &Options::port},
    {"framerate", &Options::framerate},
    {"session-timeout", &Options::session_timeout},
    {"max-clients", &Options::max_clients},
    {"max-sessions", &Options::max_sessions},
    {"idle-timeout", &Options::idle_timeout},
    {"request-limit", &Options::request_limit},
    {"max-user-sessions", &Options::max_user_sessions},
    {"max-address-sessions", &Options::max_address_sessions},
    {"max-strangers", &Options::max_strangers},
    {"auth-timeout", &Options::auth_timeout},
    {"nonce-lifetime", &Options::nonce_lifetime},
};

struct StringSetting {
  const char *key;
  std::string Options::*field;
};
constexpr StringSetting kStrings[] = {
    {"address", &Options::address},   {"size", &Options::size},
    {"sub-size", &Options::sub_size}, {"credentials", &Options::credentials},
    {"tls-cert", &Options::tls_cert}, {"tls-key", &Options::tls_key},
};

bool known_key(const char *key) {
  for (const IntSetting &s : kInts)
    if (g_str_equal(key, s.key)) return true;
  for (const StringSetting &s : kStrings)
    if (g_str_equal(key, s.key)) return true;
  return false;
}

// A key the server does not read is a typing error that would otherwise be
// served with the default in its place.
bool check_keys(GKeyFile *kf, const std::string &path, std::string *error) {
  gchar **groups = g_key_file_get_groups(kf, nullptr);
  for (gchar **g = groups; *g != nullptr && error->empty(); g++)
    if (!g_str_equal(*g, kGroup)) *error = path + ": unknown group [" + *g + "]";
  g_strfreev(groups);
  gchar **keys = error->empty() ? g_key_file_get_keys(kf, kGroup, nullptr, nullptr) : nullptr;
  for (gchar **k = keys; k != nullptr && *k != nullptr && error->empty(); k++)
    if (!known_key(*k)) *error = path + ": unknown key " + *k + " in [" + kGroup + "]";
  g_strfreev(keys);
  return error->empty();
}

bool take_values(GKeyFile *kf, const std::string &path, Options *file, std::string *error) {
  if (!g_key_file_has_group(kf, kGroup)) return true;
  GError *err = nullptr;
  for (const IntSetting &s : kInts) {
    if (!g_key_file_has_key(kf, kGroup, s.key, nullptr)) continue;
    const int value = g_key_file_get_integer(kf, kGroup, s.key, &err);
    if (err != nullptr) {
      *error = path + ": " + s.key + ": " + err->message;
      g_error_free(err);
      return false;
    }
    file->*s.field = value;
  }
  for (const StringSetting &s : kStrings) {
    if (!g_key_file_has_key(kf, kGroup, s.key, nullptr)) continue;
    gchar *value = g_key_file_get_string(kf, kGroup, s.key, &err);
    if (value == nullptr) {
      *error = path + ": " + s.key + ": " + err->message;
      g_error_free(err);
      return false;
    }
    file->*s.field = value;
    g_free(value);
  }
  return true;
}

}  // namespace

void unset_int_settings(Options *o) {
  for (const IntSetting &s : kInts) o->*s.field = kUnset;
}

bool read_settings(const std::string &path, Options *o, Options *file, std::string *error) {
  if (!path.empty()) {
    GKeyFile *kf = g_key_file_new();
    GError *err = nullptr;
    bool ok = g_key_file_load_from_file(kf, path.c_str(), G_KEY_FILE_NONE, &err);
    if (!ok) {
      *error = "cannot read " + path + ": " + err->message;
      g_error_free(err);
    }
    ok = ok && check_keys(kf, path, error) && take_values(kf, path, file, error);
    g_key_file_free(kf);
    if (!ok) return false;
  }
  for (const IntSetting &s : kInts)
    if (o->*s.field == kUnset) o->*s.field = file->*s.field;
  return true;
}

}  // namespace velkor::server
