/* SPDX-License-Identifier: LGPL-2.1-or-later */
// The job's commands on standard input, one a line, read by the default
// main context's loop:
//   trigger TEXT   the channel's trigger data from the next frame on
//   trigger        no trigger data
// Other lines are named on stderr and ignored; the end of the input ends the
// commands, not the recording.
#pragma once

#include <gst/gst.h>

namespace velkor::main_job {

// Watches standard input for the pipeline, whose velkorstamp sets the
// trigger data in the channel's store; the source's id, 0 when the pipeline
// has no velkorstamp.
guint watch_commands(GstElement *pipeline);

}  // namespace velkor::main_job
