/* SPDX-License-Identifier: LGPL-2.1-or-later */
// The settings file (--config): a GLib key file whose [velkor-rtsp] group
// holds the long options' values under their names, e.g.
//   [velkor-rtsp]
//   address=0.0.0.0
//   port=554
// Options given on the command line win over the file.
#pragma once

#include <string>

#include "server.h"

namespace velkor::server {

// What an int option holds until the command line or the file sets it.
constexpr int kUnset = G_MININT;

// Marks every int option that the file may set as unset, before the
// command line is parsed into o.
void unset_int_settings(Options *o);

// Reads the file (when path is not empty) into file, which starts with the
// defaults; then every int option of o still unset takes the file's value.
// false with the cause in *error: an unreadable file, a group or key it does
// not know, a value of the wrong type.
bool read_settings(const std::string &path, Options *o, Options *file, std::string *error);

}  // namespace velkor::server
