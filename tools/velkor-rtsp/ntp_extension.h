/* SPDX-License-Identifier: LGPL-2.1-or-later */
// Absolute time from the first packet: the RFC 6051 NTP-64 header extension
// with each frame's capture time, on every RTP stream of a media.
#pragma once

#include <gst/rtsp-server/rtsp-server.h>

namespace velkor::server {

// The extension's id in every stream (RFC 8285 one-byte form, a=extmap:1).
constexpr guint kNtpExtensionId = 1;

// In "media-configure", after the media has all its payloaders: gives each
// one the extension, fed with the capture time of the buffers it payloads.
void add_ntp_extension(GstRTSPMedia *media);

}  // namespace velkor::server
