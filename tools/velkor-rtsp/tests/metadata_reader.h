/* SPDX-License-Identifier: LGPL-2.1-or-later */
// A reader of the metadata stream's XML documents, with GLib's markup
// parser: the elements in document order with their attributes, entities and
// character references resolved.
#pragma once

#include <glib.h>

#include <map>
#include <string>
#include <vector>

namespace velkor::rtsp {

struct XmlElement {
  std::string name;  // with its prefix, e.g. "tt:Frame"
  std::map<std::string, std::string> attributes;
  std::string text;  // character data directly inside it
};

struct XmlDocument {
  std::string error;  // empty when the document parsed
  std::vector<XmlElement> elements;

  // The first element of that name, or nullptr.
  const XmlElement *find(const std::string &name) const {
    for (const XmlElement &e : elements)
      if (e.name == name) return &e;
    return nullptr;
  }
  // The value of attribute of the first element called name; absent: "(none)".
  std::string attribute(const std::string &name, const std::string &attribute) const {
    const XmlElement *e = find(name);
    if (e == nullptr) return "(none)";
    auto it = e->attributes.find(attribute);
    return it == e->attributes.end() ? "(none)" : it->second;
  }
};

inline XmlDocument read_xml(const std::string &text) {
  struct State {
    XmlDocument doc;
    std::vector<size_t> open;
  } state;
  GMarkupParser parser = {};
  parser.start_element = [](GMarkupParseContext *, const gchar *name, const gchar **names,
                            const gchar **values, gpointer data, GError **) {
    auto *s = static_cast<State *>(data);
    XmlElement e;
    e.name = name;
    for (size_t i = 0; names[i] != nullptr; i++) e.attributes[names[i]] = values[i];
    s->open.push_back(s->doc.elements.size());
    s->doc.elements.push_back(std::move(e));
  };
  parser.end_element = [](GMarkupParseContext *, const gchar *, gpointer data, GError **) {
    static_cast<State *>(data)->open.pop_back();
  };
  parser.text = [](GMarkupParseContext *, const gchar *text, gsize size, gpointer data, GError **) {
    auto *s = static_cast<State *>(data);
    if (!s->open.empty()) s->doc.elements[s->open.back()].text.append(text, size);
  };
  GMarkupParseContext *context =
      g_markup_parse_context_new(&parser, GMarkupParseFlags(0), &state, nullptr);
  GError *err = nullptr;
  if (!g_markup_parse_context_parse(context, text.data(), gssize(text.size()), &err) ||
      !g_markup_parse_context_end_parse(context, &err)) {
    state.doc.error = err != nullptr ? err->message : "not parsed";
    g_clear_error(&err);
  }
  g_markup_parse_context_free(context);
  return state.doc;
}

// Milliseconds since 1970 of an ISO 8601 UTC time such as
// "2027-01-04T12:00:00.040Z"; -1 when it is none.
inline gint64 utc_ms(const std::string &text) {
  GDateTime *t = g_date_time_new_from_iso8601(text.c_str(), nullptr);
  if (t == nullptr || text.empty() || text.back() != 'Z') {
    if (t != nullptr) g_date_time_unref(t);
    return -1;
  }
  const gint64 ms = g_date_time_to_unix(t) * 1000 + g_date_time_get_microsecond(t) / 1000;
  g_date_time_unref(t);
  return ms;
}

}  // namespace velkor::rtsp
