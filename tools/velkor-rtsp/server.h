/* SPDX-License-Identifier: LGPL-2.1-or-later */
// What every part of velkor-rtsp shares: its options and the server's state.
#pragma once

#include <gst/rtsp-server/rtsp-server.h>

#include <atomic>
#include <string>
#include <vector>

#include "common/source.h"
#include "credentials.h"

namespace velkor::server {

// The camera channel whose user data the streams carry.
constexpr gint32 kChannel = 1;

// The sub-streams' frame size unless told otherwise.
constexpr int kSubWidth = 640, kSubHeight = 360;

struct Options {
  std::string address = "127.0.0.1";
  int port = 8554;
  std::string size = "640x360";
  std::string sub_size;  // the sub-streams' frame size; empty: kSubSize, or size where smaller
  int framerate = 25;
  int session_timeout = 60;
  const char *trigger = nullptr;
  bool control = false;
  std::string credentials;  // empty: the file in the user's state directory
  bool no_auth = false;
  bool insecure = false;
  std::string tls_cert, tls_key;
  int max_clients = 64;
  int max_sessions = 64;
  int idle_timeout = 10;          // seconds a connection that set up no session may stay silent
  int request_limit = 65536;      // bytes of one request's head, and of its body
  int max_user_sessions = 16;     // sessions of one user at once
  int max_address_sessions = 32;  // sessions made from one address at once
  int max_strangers = 32;         // connections waiting to authenticate at once
  int auth_timeout = 5;           // seconds a connection may take to authenticate
  int nonce_lifetime = 60;        // seconds a digest nonce is taken for
  velkor::tools::Source source;
};

struct Capture;

struct Server {
  Options options;
  std::string overlay_file;
  GstRTSPServer *rtsp = nullptr;
  GMainLoop *loop = nullptr;
  std::vector<User> users;      // empty: no authentication
  std::string new_password;     // set when the credentials file was just made
  GstRTSPAuth *auth = nullptr;  // digest users, TLS certificate, or both
  std::atomic<int> clients{0};
  std::atomic<int> admitted{0};  // clients that sent a request and were let in
  std::atomic<int> medias{0};
  int descriptor_limit = 1024;  // the soft limit, once raised at the start
  std::atomic<bool> sweep_due{false};
  guint commands = 0;          // the watch on standard input, 0 once it ended
  Capture *capture = nullptr;  // the camera's, shared by every mount point
};

}  // namespace velkor::server
