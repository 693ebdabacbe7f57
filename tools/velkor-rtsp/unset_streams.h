/* SPDX-License-Identifier: LGPL-2.1-or-later */
// Streams of a media that no client set up: their packets are dropped.
#pragma once

#include <gst/gst.h>

namespace velkor::server {

// For a media's rtpbin, when the media adds it: gst-rtsp-server links a
// stream's "send_rtp_src" only once a client sets the stream up, and a push
// on the unlinked pad fails with not-linked, which stops the whole shared
// pipeline.  A client that sets up only the video (or only the metadata) of
// a mount would stop it for every client; the stream's packets are dropped
// instead.
void drop_unset_streams(GstElement *rtpbin);

}  // namespace velkor::server
