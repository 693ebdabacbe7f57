/* SPDX-License-Identifier: LGPL-2.1-or-later */
// The RTP payloader of the metadata stream: one XML document a buffer, split
// over as many packets as the MTU asks, the marker on the packet that closes
// it, under encoding "VND.ONVIF.METADATA" at 90 kHz.
#pragma once

#include <gst/gst.h>

namespace velkor::server {

// The documents' caps on the payloader's sink pad.
constexpr char kMetadataCaps[] = "application/x-velkor-metadata";
constexpr char kMetadataEncoding[] = "VND.ONVIF.METADATA";

// A new payloader.
GstElement *metadata_pay_new(const char *name);

}  // namespace velkor::server
