/* SPDX-License-Identifier: LGPL-2.1-or-later */
#include "metadata_document.h"

#include <cstdio>
#include <ctime>

namespace velkor::server {
namespace {

constexpr char kNamespaces[] =
    " xmlns:tt=\"http://www.onvif.org/ver10/schema\""
    " xmlns:wsnt=\"http://docs.oasis-open.org/wsn/b-2\""
    " xmlns:vk=\"urn:velkor:user-data\"";
constexpr char kConcreteSet[] = "http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet";

// XML 1.0 2.2 Char, less what the caller writes as a reference.
bool xml_char(gunichar c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

std::string hex(const guint8 *bytes, size_t n) {
  std::string out;
  char two[3];
  for (size_t i = 0; i < n; i++) {
    std::snprintf(two, sizeof two, "%02X", bytes[i]);
    out += two;
  }
  return out;
}

// The identity block: hardware id (2 bytes), release major and minor (FF FF:
// unknown), build number, serial number (6 bytes).
std::string identity_attributes(const guint8 *id) {
  std::string out = " HardwareId=\"" + hex(id, 2) + "\"";
  if (id[2] != 0xFF || id[3] != 0xFF)
    out += " Release=\"" + std::to_string(id[2]) + "." + std::to_string(id[3]) + "\"";
  out += " Build=\"" + std::to_string(id[4]) + "\" SerialNumber=\"" + hex(id + 5, 6) + "\"";
  return out;
}

}  // namespace

std::string xml_attribute(const char *text) {
  gchar *valid = g_utf8_make_valid(text, -1);
  std::string out;
  for (const gchar *p = valid; *p != '\0'; p = g_utf8_next_char(p)) {
    const gunichar c = g_utf8_get_char(p);
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\t':
        out += "&#9;";
        break;
      case '\n':
        out += "&#10;";
        break;
      case '\r':
        out += "&#13;";
        break;
      default:
        if (xml_char(c))
          out.append(p, size_t(g_utf8_next_char(p) - p));
        else
          out += "\xEF\xBF\xBD";
    }
  }
  g_free(valid);
  return out;
}

std::string utc_time(gint64 utc_us) {
  if (utc_us < 0) utc_us = 0;
  const time_t seconds = time_t(utc_us / G_USEC_PER_SEC);
  struct tm tm;
  gmtime_r(&seconds, &tm);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                int(utc_us % G_USEC_PER_SEC / 1000));
  return text;
}

std::string metadata_document(const FrameRecord &frame, TriggerEvent event) {
  const std::string time = utc_time(frame.utc_us);
  const std::string channel = std::to_string(frame.channel);
  const std::string trigger =
      frame.trigger != nullptr ? " Trigger=\"" + xml_attribute(frame.trigger) + "\"" : "";
  std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tt:MetadataStream";
  doc += kNamespaces;
  doc += "><tt:VideoAnalytics><tt:Frame UtcTime=\"" + time +
         "\"><tt:Extension><vk:UserData Channel=\"" + channel + "\"" +
         identity_attributes(frame.identity) + trigger +
         "/></tt:Extension></tt:Frame></tt:VideoAnalytics>";
  if (event != TriggerEvent::kNone) {
    // No trigger data: the Data item is left out.
    const std::string data = frame.trigger != nullptr ? "<tt:SimpleItem Name=\"Text\" Value=\"" +
                                                            xml_attribute(frame.trigger) + "\"/>"
                                                      : "";
    doc += std::string("<tt:Event><wsnt:NotificationMessage><wsnt:Topic Dialect=\"") +
           kConcreteSet +
           "\">vk:UserData/Trigger</wsnt:Topic><wsnt:Message><tt:Message UtcTime=\"" + time +
           "\" PropertyOperation=\"" +
           (event == TriggerEvent::kInitialized ? "Initialized" : "Changed") +
           "\"><tt:Source><tt:SimpleItem Name=\"Channel\" Value=\"" + channel +
           "\"/></tt:Source><tt:Data>" + data +
           "</tt:Data></tt:Message></wsnt:Message></wsnt:NotificationMessage></tt:Event>";
  }
  doc += "</tt:MetadataStream>\n";
  return doc;
}

}  // namespace velkor::server
