/* SPDX-License-Identifier: LGPL-2.1-or-later */
// Clients and sessions within their limits: admission, floods cut off,
// silent connections closed, expired sessions removed.
#pragma once

#include <string>

#include "server.h"

namespace velkor::server {

// The server's "client-connected": sets the client's limits and watches it.
void on_client_connected(GstRTSPServer *, GstRTSPClient *client, gpointer server);

// Whether the request's session may be used by user on the request's
// connection: only its owner may, and only on the connection that made it
// but for keep-alives.
bool session_usable(GstRTSPContext *ctx, const std::string &user);

// Every 100 ms on the main loop: closes the clients past their limits.
gboolean watch_clients(gpointer server);

// Every second on the main loop: removes the sessions that expired.
gboolean clean_sessions(gpointer server);

// For gst_rtsp_server_client_filter: closes the client in its own thread.
GstRTSPFilterResult close_client(GstRTSPServer *, GstRTSPClient *client, gpointer);

}  // namespace velkor::server
