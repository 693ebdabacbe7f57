/* SPDX-License-Identifier: LGPL-2.1-or-later */
#include "credentials.h"

#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "digest.h"

namespace velkor::server {
namespace {

bool known_mount(const std::vector<std::string> &mounts, const std::string &path) {
  for (const std::string &m : mounts)
    if (path == m) return true;
  return false;
}

// A digest of the given number of hex digits, in lower case.
bool take_hex(const std::string &text, size_t digits, std::string *out) {
  if (text.size() != digits) return false;
  out->clear();
  for (char ch : text) {
    if (!g_ascii_isxdigit(ch)) return false;
    *out += g_ascii_tolower(ch);
  }
  return true;
}

// Names and realms go into quoted strings of the digest headers and are
// compared byte for byte: printable ASCII without blanks or the characters
// that quoting or the file's own fields would change.
bool plain_name(const std::string &name) {
  if (name.empty()) return false;
  for (unsigned char ch : name)
    if (ch <= 0x20 || ch >= 0x7f || ch == '"' || ch == '\\' || ch == ':') return false;
  return true;
}

// The HA1 field: the MD5 one (32 hex digits, as htdigest writes it), the
// SHA-256 one (64), or both, comma-separated.
bool take_ha1s(const std::string &field, User *u) {
  gchar **parts = g_strsplit(field.c_str(), ",", -1);
  bool ok = g_strv_length(parts) >= 1 && g_strv_length(parts) <= 2;
  for (gchar **p = parts; ok && *p != nullptr; p++) {
    const std::string part = *p;
    std::string *slot = part.size() == 32 ? &u->md5_ha1 : &u->sha256_ha1;
    ok = slot->empty() && take_hex(part, part.size() == 32 ? 32 : 64, slot);
  }
  g_strfreev(parts);
  return ok;
}

std::string check_line(const std::string &line, const std::vector<std::string> &known,
                       const std::vector<User> &users, User *u) {
  gchar **f = g_strsplit(line.c_str(), ":", 5);
  const guint n = g_strv_length(f);
  std::string problem;
  if (n != 3 && n != 4) {
    problem = "not user:realm:HA1[:mounts]";
  } else {
    u->name = f[0];
    u->realm = f[1];
    if (n == 4) u->mounts = f[3];
    if (!plain_name(u->name) || !plain_name(u->realm))
      problem = "a user or realm empty or with blanks, quotes or other than ASCII";
    else if (!take_ha1s(f[2], u))
      problem = "HA1 is not 32 hex digits (MD5), 64 (SHA-256) or both, comma-separated";
    else if (n == 4 && u->mounts.empty())
      problem = "an empty list of mount points (leave out the last ':' for every one)";
  }
  g_strfreev(f);
  if (!problem.empty()) return problem;
  if (!users.empty() && u->realm != users.front().realm)
    return "realm \"" + u->realm + "\" differs from the first line's";
  for (const User &other : users)
    if (other.name == u->name) return "user " + u->name + " again";
  gchar **mounts = g_strsplit(u->mounts.c_str(), ",", -1);
  for (gchar **m = mounts; *m != nullptr && !u->mounts.empty() && problem.empty(); m++)
    if (!known_mount(known, *m)) problem = std::string("no mount point ") + *m;
  g_strfreev(mounts);
  return problem;
}

}  // namespace

bool check_private_file(const std::string &path, const char *what, std::string *error) {
  struct stat st;
  if (g_stat(path.c_str(), &st) != 0) {
    *error = "cannot read " + path + ": " + g_strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode) || (st.st_mode & 077) != 0) {
    *error =
        path + " (" + what + ") is not a regular file readable by its owner only (chmod 600 it)";
    return false;
  }
  return true;
}

bool parse_credentials(const std::string &text, const std::string &name,
                       const std::vector<std::string> &known, std::vector<User> *users,
                       std::string *error) {
  gchar **lines = g_strsplit(text.c_str(), "\n", -1);
  int number = 0;
  for (gchar **line = lines; *line != nullptr && error->empty(); line++) {
    number++;
    g_strstrip(*line);
    if (**line == '\0' || **line == '#') continue;
    User u;
    const std::string problem = check_line(*line, known, *users, &u);
    if (!problem.empty())
      *error = name + " line " + std::to_string(number) + ": " + problem;
    else
      users->push_back(u);
  }
  g_strfreev(lines);
  if (error->empty() && users->empty())
    *error = name + " names no user (without --credentials: delete it to have a new one made)";
  return error->empty();
}

// The file holds password equivalents (HA1 lets anyone answer a digest
// challenge), so like a private key it must be readable by its owner only.
bool load_credentials(const std::string &path, const std::vector<std::string> &known,
                      std::vector<User> *users, std::string *error) {
  if (!check_private_file(path, "credentials", error)) return false;
  gchar *text = nullptr;
  GError *err = nullptr;
  if (!g_file_get_contents(path.c_str(), &text, nullptr, &err)) {
    *error = err->message;
    g_error_free(err);
    return false;
  }
  const bool ok = parse_credentials(text, path, known, users, error);
  g_free(text);
  return ok;
}

// 119 bits, and it goes into a URL as it is.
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

std::string default_credentials_path() {
  // systemd.exec(5): a list separated by colons when the unit names several.
  const gchar *state = g_getenv("STATE_DIRECTORY");
  gchar *path = nullptr;
  if (state != nullptr && state[0] == '/') {
    gchar *first = g_strndup(state, std::strcspn(state, ":"));
    path = g_build_filename(first, "credentials", nullptr);
    g_free(first);
  } else {
    path = g_build_filename(g_get_user_state_dir(), "velkor-rtsp", "credentials", nullptr);
  }
  std::string out = path;
  g_free(path);
  return out;
}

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
  // Both digests: MD5 for the clients that know no other, SHA-256 for the
  // rest (RFC 7616).
  const std::string a1 = std::string(kDefaultUser) + ":" + kRealm + ":" + *password;
  const std::string line = std::string(kDefaultUser) + ":" + kRealm + ":" +
                           digest_hex(DigestAlgorithm::kMd5, a1) + "," +
                           digest_hex(DigestAlgorithm::kSha256, a1) + "\n";
  const bool written = write(fd, line.data(), line.size()) == ssize_t(line.size());
  if (close(fd) != 0 || !written) {
    *error = "cannot write " + path;
    g_unlink(path.c_str());
    return false;
  }
  return true;
}

}  // namespace velkor::server
