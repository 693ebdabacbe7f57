/* SPDX-License-Identifier: LGPL-2.1-or-later */
#include "trigger_control.h"

#include <cstdio>
#include <cstring>

#include "pipeline_elements.h"

namespace velkor::main_job {

namespace {

gboolean on_command(GIOChannel *channel, GIOCondition, gpointer data) {
  auto *stamp = static_cast<GstElement *>(data);
  gchar *line = nullptr;
  gsize terminator = 0;
  const GIOStatus status = g_io_channel_read_line(channel, &line, nullptr, &terminator, nullptr);
  if (status == G_IO_STATUS_AGAIN) return G_SOURCE_CONTINUE;
  if (status != G_IO_STATUS_NORMAL) {
    g_free(line);
    return G_SOURCE_REMOVE;
  }
  line[terminator] = '\0';
  if (std::strcmp(line, "trigger") == 0)
    g_object_set(stamp, "trigger-data", nullptr, nullptr);
  else if (std::strncmp(line, "trigger ", 8) == 0)
    g_object_set(stamp, "trigger-data", line + 8, nullptr);  // the store copies it
  else if (line[0] != '\0')
    std::fprintf(stderr, "velkor-pipeline: unknown command: %s\n", line);
  g_free(line);
  return G_SOURCE_CONTINUE;
}

}  // namespace

guint watch_commands(GstElement *pipeline) {
  GstElement *stamp = first_element_of(pipeline, "velkorstamp");
  if (stamp == nullptr) return 0;
  GIOChannel *in = g_io_channel_unix_new(0);
  // A partial line must not hold up the main loop.
  g_io_channel_set_flags(in, G_IO_FLAG_NONBLOCK, nullptr);
  const guint source =
      g_io_add_watch_full(in, G_PRIORITY_DEFAULT, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR),
                          on_command, stamp, gst_object_unref);
  g_io_channel_unref(in);
  return source;
}

}  // namespace velkor::main_job
