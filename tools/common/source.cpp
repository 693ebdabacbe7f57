/* SPDX-License-Identifier: LGPL-2.1-or-later */
#include "common/source.h"

#include <gst/gst.h>

#include <cstdio>
#include <cstring>

namespace velkor::tools {

namespace {

bool parse_size(const std::string &size, unsigned *width, unsigned *height) {
  char rest = 0;
  return std::sscanf(size.c_str(), "%ux%u%c", width, height, &rest) == 2;
}

// Pads the element's factory declares: a source has source pads and none
// that take data (a source bin's pads come later, as "sometimes" ones).
bool is_source(GstElement *element) {
  GstElementFactory *factory = gst_element_get_factory(element);
  bool sources = false, sinks = false;
  if (factory == nullptr) return false;
  for (const GList *t = gst_element_factory_get_static_pad_templates(factory); t != nullptr;
       t = t->next) {
    const auto *templ = static_cast<const GstStaticPadTemplate *>(t->data);
    (templ->direction == GST_PAD_SRC ? sources : sinks) = true;
  }
  return sources && !sinks;
}

bool has_property(GstElement *element, const char *name, GType type) {
  const GParamSpec *spec = g_object_class_find_property(G_OBJECT_GET_CLASS(element), name);
  return spec != nullptr && (spec->flags & G_PARAM_WRITABLE) != 0 &&
         g_type_is_a(spec->value_type, type);
}

// What the programs set on the source themselves, and where from.
constexpr const char *kSettings[][2] = {{"name", "to find the source"},
                                        {"num-buffers", "from --frames"},
                                        {"resolution", "from --size"},
                                        {"framerate", "at its frame rate"}};

// A property that the programs set themselves, or a value outside its range
// (which GStreamer's parser would only warn about and clamp); "" when every
// property given is the description's to set, in range.
std::string bad_property(gchar **argv) {
  GstElementFactory *factory = gst_element_factory_find(argv[0]);
  if (factory == nullptr) return "";
  GstPluginFeature *loaded = gst_plugin_feature_load(GST_PLUGIN_FEATURE(factory));
  gst_object_unref(factory);
  if (loaded == nullptr) return "";
  auto *klass = static_cast<GObjectClass *>(
      g_type_class_ref(gst_element_factory_get_element_type(GST_ELEMENT_FACTORY(loaded))));
  std::string problem;
  for (gchar **word = argv + 1; *word != nullptr && problem.empty(); word++) {
    const gchar *equals = std::strchr(*word, '=');
    if (equals == nullptr) continue;
    const std::string name(*word, size_t(equals - *word));
    GParamSpec *spec = g_object_class_find_property(klass, name.c_str());
    GValue value = G_VALUE_INIT;
    if (spec == nullptr) continue;
    for (const auto &setting : kSettings)
      if (std::strcmp(spec->name, setting[0]) == 0)
        problem = name + " is set by the program (" + setting[1] + "), not in the description";
    if (!problem.empty()) break;
    g_value_init(&value, spec->value_type);
    if (gst_value_deserialize_with_pspec(&value, equals + 1, spec) &&
        g_param_value_validate(spec, &value))
      problem = name + "=" + (equals + 1) + " is out of the property's range";
    g_value_unset(&value);
  }
  g_type_class_unref(klass);
  gst_object_unref(loaded);
  return problem;
}

}  // namespace

bool parse_source(const char *description, bool frames, const std::string &size, Source *source,
                  std::string *problem) {
  const std::string quoted = std::string("--source '") + description + "': ";
  gchar **argv = nullptr;
  GError *error = nullptr;
  if (!g_shell_parse_argv(description, nullptr, &argv, &error)) {
    *problem = quoted + error->message;
    g_error_free(error);
    return false;
  }
  const std::string range = argv[0] != nullptr ? bad_property(argv) : "";
  GstElement *element = range.empty()
                            ? gst_parse_launchv_full(const_cast<const gchar **>(argv), nullptr,
                                                     GST_PARSE_FLAG_FATAL_ERRORS, &error)
                            : nullptr;
  bool ok = false;
  if (!range.empty()) {
    *problem = quoted + range;
  } else if (element == nullptr || error != nullptr) {
    *problem = quoted + (error != nullptr ? error->message : "not a description");
  } else if (GST_IS_PIPELINE(element)) {
    *problem = quoted + "more than one element; name the source element alone";
  } else if (!is_source(element)) {
    *problem = quoted + GST_OBJECT_NAME(gst_element_get_factory(element)) +
               " is not a source element, one that only gives data out";
  } else {
    Source taken;
    taken.words.assign(argv, argv + g_strv_length(argv));
    taken.num_buffers = has_property(element, "num-buffers", G_TYPE_INT);
    taken.resolution = has_property(element, "resolution", G_TYPE_STRING);
    taken.framerate = has_property(element, "framerate", GST_TYPE_FRACTION);
    unsigned width = 0, height = 0;
    if (frames && !taken.num_buffers)
      *problem = quoted + "the element takes no num-buffers, which a count of frames needs";
    else if (!taken.resolution && !parse_size(size, &width, &height))
      *problem = quoted + "the element takes no resolution: give the size as WIDTHxHEIGHT";
    else
      ok = true;
    if (ok) *source = taken;
  }
  g_clear_error(&error);
  if (element != nullptr) gst_object_unref(element);
  g_strfreev(argv);
  return ok;
}

std::vector<std::string> source_launch_words(const Source &source, const char *name, int frames,
                                             const std::string &size, int fps) {
  std::vector<std::string> words = source.words;
  const std::string rate = std::to_string(fps) + "/1";
  if (name != nullptr) words.push_back(std::string("name=") + name);
  if (frames > 0 && source.num_buffers) words.push_back("num-buffers=" + std::to_string(frames));
  if (source.resolution) words.push_back("resolution=" + size);
  if (source.framerate) words.push_back("framerate=" + rate);
  if (source.resolution && source.framerate) return words;
  std::string caps = "video/x-raw";
  unsigned width = 0, height = 0;
  if (!source.resolution && parse_size(size, &width, &height))
    caps += ",width=" + std::to_string(width) + ",height=" + std::to_string(height);
  if (!source.framerate) caps += ",framerate=" + rate;
  words.insert(words.end(), {"!", caps});
  return words;
}

std::string launch_description(const std::vector<std::string> &words) {
  std::string description;
  for (const std::string &word : words) {
    if (!description.empty()) description += ' ';
    bool in_quotes = false;
    for (size_t i = 0; i < word.size(); i++) {
      if (word[i] == '"' && (!in_quotes || word[i - 1] != '\\')) in_quotes = !in_quotes;
      if (word[i] == ' ' && !in_quotes) description += '\\';
      description += word[i];
    }
  }
  return description;
}

}  // namespace velkor::tools
