/* SPDX-License-Identifier: LGPL-2.1-or-later */
#include "credentials.h"

#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace velkor::server {
namespace {

bool known_mount(const std::vector<std::string> &mounts, const std::string &path) {
  for (const std::string &m : mounts)
    if (path == m) return true;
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

}  // namespace

// Reads the credentials file.  It holds password equivalents (HA1 lets
// anyone answer a digest challenge), so like a private key it must be
// readable by its owner only.
bool load_credentials(const std::string &path, const std::vector<std::string> &known,
                      std::vector<User> *users, std::string *error) {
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
        if (!known_mount(known, *m)) *error = where + ": no mount point " + *m;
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

}  // namespace velkor::server
