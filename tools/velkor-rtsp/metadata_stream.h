/* SPDX-License-Identifier: LGPL-2.1-or-later */
// The metadata stream beside a media's video: one document a frame, made as
// each frame leaves the element that stamps the user data into it, with the
// frame's capture time and running time.
#pragma once

#include <gst/rtsp-server/rtsp-server.h>

namespace velkor::server {

// In "media-configure": adds the stream (an appsrc and its payloader, PT
// 107) to media, whose documents carry channel's user data, and gives its
// payloader the video payloader's RTP timestamp offset, so that a document
// has its frame's RTP timestamp.  A media without a stamping element gets
// none.
void add_metadata_stream(GstRTSPMedia *media, gint32 channel);

// Pushes into appsrc (format time, caps kMetadataCaps) the document of each
// frame that leaves stamper (velkorstamp or velkorjpegenc) with a capture
// time, at the frame's running time and with its "timestamp/x-unix".
void feed_documents(GstElement *stamper, GstElement *appsrc, gint32 channel);

// Sets channel's trigger data (nullptr: none) while no frame is inside a
// stamper that feed_documents watches, so that each frame's document has the
// trigger data that the frame carries.  Waits at most a few frame periods.
void set_trigger_data(const char *text, gint32 channel);

}  // namespace velkor::server
