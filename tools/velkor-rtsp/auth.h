/* SPDX-License-Identifier: LGPL-2.1-or-later */
// Who may do what: the users of the credentials file as roles of the
// server's GstRTSPAuth, and its TLS certificate.
#pragma once

#include <string>

#include "server.h"

namespace velkor::server {

// Reads or makes the credentials and sets up the server's authentication;
// false with the reason in *error.
bool set_up_auth(Server *s, std::string *error);

// The user whose credentials the request came with: "" for none.
std::string user_of(GstRTSPContext *ctx);

// Who may see a mount point: the roles of the users allowed on it, or anyone
// when the server takes no credentials.
void permit(const Server &s, GstRTSPMediaFactory *factory, const char *path);

}  // namespace velkor::server
