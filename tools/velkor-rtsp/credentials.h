/* SPDX-License-Identifier: LGPL-2.1-or-later */
// The credentials file: one user a line, user:realm:HA1[:mount,mount...].
#pragma once

#include <string>
#include <vector>

namespace velkor::server {

// One line of the credentials file.
struct User {
  std::string name, realm;
  std::string md5_ha1, sha256_ha1;  // hex, lower case; "" where the file gives none
  std::string mounts;               // comma-separated mount points; empty: every one
};

constexpr char kRealm[] = "velkor-rtsp";
constexpr char kDefaultUser[] = "viewer";

// Whether path is a regular file that only its owner may read; false with
// the reason in *error.
bool check_private_file(const std::string &path, const char *what, std::string *error);

// Takes in the text of a credentials file (named name in errors); every line
// that could be read more than one way is refused with its number.
bool parse_credentials(const std::string &text, const std::string &name,
                       const std::vector<std::string> &mounts, std::vector<User> *users,
                       std::string *error);

// Reads the credentials file; users may be limited to the given mount points
// only.  false with the reason (and the line) in *error.
bool load_credentials(const std::string &path, const std::vector<std::string> &mounts,
                      std::vector<User> *users, std::string *error);

// A password of 20 letters and digits; "" when no random bytes could be had.
std::string generate_password();

// The credentials file used without --credentials: "credentials" in the
// service's state directory ($STATE_DIRECTORY, which systemd sets from the
// unit's StateDirectory=), else $XDG_STATE_HOME/velkor-rtsp/credentials.
std::string default_credentials_path();

// Makes the default credentials file, with one user and a new password.
bool make_credentials(const std::string &path, std::string *password, std::string *error);

}  // namespace velkor::server
