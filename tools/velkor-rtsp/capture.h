/* SPDX-License-Identifier: LGPL-2.1-or-later */
// The camera's one capture, shared by every mount point: a pipeline of its
// own (camera source, overlay, privacy masks) that runs while any mount's
// pipeline takes its frames, each through an appsrc named "camera".
#pragma once

#include <gst/rtsp-server/rtsp-server.h>

#include <string>

#include "server.h"

namespace velkor::server {

struct Capture;

// The capture of s's camera, made once before the server serves.
Capture *capture_new(const Server &s);
void capture_free(Capture *c);

// The start of a mount's launch line: the appsrc that the capture feeds.
std::string capture_source(const Capture *c);

// Feeds the media's "camera" appsrc from the capture, started with its first
// media, until the media is unprepared; the capture stops with its last one.
void capture_attach(Capture *c, GstRTSPMedia *media);

}  // namespace velkor::server
