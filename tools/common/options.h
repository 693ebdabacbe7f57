/* SPDX-License-Identifier: LGPL-2.1-or-later */
// The tools' command lines, through GLib's option parser: --help lists the
// options on stdout and exits 0; an unknown option, a bad value or an
// argument the tool does not take prints the cause and the usage line on
// stderr and exits 2.  A program with positional arguments names them in
// parameters (as "PATH [CALLS]"), for the help and the usage line.
#pragma once

#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace velkor::tools {

// The cause is of the caller's making (g_strdup_printf) and freed before the
// exit, so that no leak check counts it.
[[noreturn]] inline void usage_error_free(GOptionContext *context, const char *program,
                                          gchar *cause, const char *parameters = nullptr) {
  std::fprintf(stderr, "%s: %s\nusage: %s [OPTION...]%s%s\nTry '%s --help' for the options.\n",
               program, cause, program, parameters != nullptr ? " " : "",
               parameters != nullptr ? parameters : "", program);
  g_free(cause);
  g_option_context_free(context);
  std::exit(2);
}

[[noreturn]] inline void usage_error(GOptionContext *context, const char *program,
                                     const char *cause, const char *parameters = nullptr) {
  usage_error_free(context, program, g_strdup(cause), parameters);
}

// A string option's value as a std::string, or fallback when it was not
// given; the option's own copy is freed.
inline std::string take_string(gchar *value, const char *fallback = "") {
  std::string taken = value != nullptr ? value : fallback;
  g_free(value);
  return taken;
}

// Parses argv with the entries (and GStreamer's group when gst is not
// null); the summary goes into the help text.  The context is returned so
// that the caller can report a bad combination of values with usage_error.
inline GOptionContext *parse_options(int *argc, char ***argv, const char *program,
                                     const char *summary, const GOptionEntry *entries,
                                     GOptionGroup *gst = nullptr) {
  GOptionContext *context = g_option_context_new(nullptr);
  GError *error = nullptr;
  g_option_context_set_summary(context, summary);
  g_option_context_add_main_entries(context, entries, nullptr);
  if (gst != nullptr) g_option_context_add_group(context, gst);
  if (!g_option_context_parse(context, argc, argv, &error)) {
    gchar *cause = g_strdup(error->message);
    g_error_free(error);
    usage_error_free(context, program, cause);
  }
  if (*argc > 1) {
    gchar *cause = g_strdup_printf("unexpected argument '%s'", (*argv)[1]);
    usage_error_free(context, program, cause);
  }
  return context;
}

// As parse_options for a program with positional arguments: they are left in
// argv[1] to argv[*argc - 1], in their order, for the program to check.  One
// that starts with '-' and a digit is a (negative) number, not an option; after
// "--" none is an option.
inline GOptionContext *parse_arguments(int *argc, char ***argv, const char *program,
                                       const char *parameters, const char *summary,
                                       const GOptionEntry *entries) {
  GOptionContext *context = g_option_context_new(parameters);
  GError *error = nullptr;
  g_option_context_set_summary(context, summary);
  g_option_context_add_main_entries(context, entries, nullptr);
  // Unknown options stay in argv, in their place, and are told from numbers below.
  g_option_context_set_ignore_unknown_options(context, TRUE);
  if (!g_option_context_parse(context, argc, argv, &error)) {
    gchar *cause = g_strdup(error->message);
    g_error_free(error);
    usage_error_free(context, program, cause, parameters);
  }
  int kept = 1;
  bool options = true;
  for (int i = 1; i < *argc; ++i) {
    char *arg = (*argv)[i];
    if (options && std::strcmp(arg, "--") == 0) {
      options = false;
      continue;
    }
    if (options && arg[0] == '-' && arg[1] != '\0' && !g_ascii_isdigit(arg[1])) {
      gchar *cause = g_strdup_printf("Unknown option %s", arg);
      usage_error_free(context, program, cause, parameters);
    }
    (*argv)[kept++] = arg;
  }
  *argc = kept;
  (*argv)[kept] = nullptr;
  return context;
}

}  // namespace velkor::tools
