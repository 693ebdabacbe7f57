/* SPDX-License-Identifier: LGPL-2.1-or-later */
// Walks over the simulated driver's steps (camsim_fail_step) that look for
// the open of the first privacy mask draw of a start.
#pragma once

#include "camsim/camsim.h"

namespace velkor::testing {

// True when the step that camsim_fail_step made fail is that open: a device
// open after the first mask number came (one add request), before any draw
// was sent.  *any_failed tells whether a step failed at all.
inline bool failed_at_first_draw_open(bool *any_failed) {
  CamsimStep failed;
  *any_failed = camsim_failed_step(&failed) != 0;
  return *any_failed && failed.kind == CAMSIM_STEP_OPEN &&
         camsim_request_count(CAMSIM_REQ_ADD_GLOBAL_MASK) == 1 &&
         camsim_request_count(CAMSIM_REQ_MODIFY_GLOBAL_MASK) == 0;
}

}  // namespace velkor::testing
