/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The library logs into the category of the first module that loads it:
 * loads the modules given, in order and each with local symbol binding as
 * GStreamer loads plugins, runs each, and checks that every warning of the
 * library went to the expected category.
 *   log_handover_test CATEGORY MODULE... */
#include <dlfcn.h>
#include <gst/gst.h>
#include <stdio.h>
#include <string.h>

static int seen, wrong;
static const char *expected;

static void on_log(GstDebugCategory *category, GstDebugLevel level, const gchar *file,
                   const gchar *function, gint line, GObject *object, GstDebugMessage *message,
                   gpointer data) {
  (void)level, (void)file, (void)function, (void)line, (void)object, (void)data;
  if (strcmp(gst_debug_message_get(message), "user data: channel -1 is out of range") != 0) return;
  seen++;
  if (strcmp(gst_debug_category_get_name(category), expected) != 0) {
    fprintf(stderr, "logged into %s\n", gst_debug_category_get_name(category));
    wrong++;
  }
}

int main(int argc, char **argv) {
  gst_init(&argc, &argv);
  if (argc < 3) return 3;
  expected = argv[1];
  gst_debug_remove_log_function(gst_debug_log_default);
  gst_debug_add_log_function(on_log, NULL, NULL);
  gst_debug_set_default_threshold(GST_LEVEL_WARNING);
  for (int i = 2; i < argc; i++) {
    void *module = dlopen(argv[i], RTLD_NOW | RTLD_LOCAL);
    if (module == NULL) {
      fprintf(stderr, "%s\n", dlerror());
      return 3;
    }
    void (*run)(void) = (void (*)(void))dlsym(module, "handover_plugin_run");
    if (run == NULL) return 3;
    run();
  }
  return seen == argc - 2 && wrong == 0 ? 0 : 1;
}
