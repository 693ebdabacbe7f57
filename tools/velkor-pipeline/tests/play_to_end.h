/* SPDX-License-Identifier: LGPL-2.1-or-later */
// Plays a file through a launch line to its end, as the tests read back what
// the job wrote.
#pragma once

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <functional>
#include <string>

namespace velkor::main_job::testing {

// Runs launch, whose filesrc is named "in" and appsink "out", on path and
// hands each sample to each; the message of the pipeline's first ERROR, or
// "" when it played to its end.
inline std::string play_to_end(const std::string &launch, const std::string &path,
                               const std::function<void(GstSample *)> &each) {
  GstElement *pipeline = gst_parse_launch(launch.c_str(), nullptr);
  GstElement *in = gst_bin_get_by_name(GST_BIN(pipeline), "in");
  GstElement *out = gst_bin_get_by_name(GST_BIN(pipeline), "out");
  g_object_set(in, "location", path.c_str(), nullptr);
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  while (GstSample *s = gst_app_sink_pull_sample(GST_APP_SINK(out))) {
    each(s);
    gst_sample_unref(s);
  }
  std::string error;
  GstBus *bus = gst_element_get_bus(pipeline);
  if (GstMessage *m = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
    GError *e = nullptr;
    gst_message_parse_error(m, &e, nullptr);
    error = e->message;
    g_error_free(e);
    gst_message_unref(m);
  }
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(bus);
  gst_object_unref(in);
  gst_object_unref(out);
  gst_object_unref(pipeline);
  return error;
}

}  // namespace velkor::main_job::testing
