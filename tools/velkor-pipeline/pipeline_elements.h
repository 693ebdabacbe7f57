/* SPDX-License-Identifier: LGPL-2.1-or-later */
// Finding the job's elements in its pipeline by what they are.
#pragma once

#include <gst/gst.h>

namespace velkor::main_job {

// The first element of the factory in the pipeline, with a reference of the
// caller's; nullptr when it has none.
inline GstElement *first_element_of(GstElement *pipeline, const char *factory) {
  GstIterator *it = gst_bin_iterate_all_by_element_factory_name(GST_BIN(pipeline), factory);
  GValue item = G_VALUE_INIT;
  GstElement *element = nullptr;
  if (it != nullptr && gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    element = GST_ELEMENT(g_value_dup_object(&item));
    g_value_unset(&item);
  }
  if (it != nullptr) gst_iterator_free(it);
  return element;
}

}  // namespace velkor::main_job
