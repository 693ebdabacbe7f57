/* SPDX-License-Identifier: LGPL-2.1-or-later */
// The XML document of the metadata stream: one a frame, with the channel's
// identity, the frame's capture time and its trigger data, and an event when
// the trigger data changed.
#pragma once

#include <glib.h>

#include <string>

namespace velkor::server {

// A frame's user data, as the stamp wrote it into the frame.
struct FrameRecord {
  gint32 channel = 0;
  guint8 identity[11] = {};  // the store's identity block
  gint64 utc_us = 0;         // capture time, microseconds since 1970 (UTC)
  const char *trigger = nullptr;
};

// What the document says about the trigger data besides the frame's value.
enum class TriggerEvent { kNone, kInitialized, kChanged };

// The document for frame.
std::string metadata_document(const FrameRecord &frame, TriggerEvent event);

// text as the value of an XML 1.0 attribute in double quotes: markup
// escaped, line ends and tabs as character references (they would be
// normalised to blanks), invalid UTF-8 and characters that XML 1.0 does not
// allow as U+FFFD.
std::string xml_attribute(const char *text);

// "YYYY-MM-DDThh:mm:ss.mmmZ" (ISO 8601, UTC, milliseconds cut, not rounded,
// as the user data's hundredths are).
std::string utc_time(gint64 utc_us);

}  // namespace velkor::server
