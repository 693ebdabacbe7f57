/* SPDX-License-Identifier: LGPL-2.1-or-later */
// The programs on the simulated camera: the sample camera's boot block and
// release variables, and the simulated driver's figures.
#include <glib.h>

#include "common/platform_hooks.h"
#include "common/sample_camera.h"

namespace velkor::tools::platform {

const char *const kCamera = "the simulated camera";

bool set_up(const std::string &dir) {
  return set_up_sample_camera(dir);
}

void tear_down() {
  camsim_redirect_path(kReleaseVariables, nullptr);
}

std::string driver_figures() {
  CamsimMask masks[16];
  const int overlays = camsim_overlay_count();
  const int held = camsim_masks(masks, 16);
  const int mappings = camsim_live_mappings();
  const int descriptors = camsim_open_descriptors();
  gchar *text = g_strdup_printf(" overlays=%d masks=%d mappings=%d node-fds=%d", overlays, held,
                                mappings, descriptors);
  std::string figures = text;
  g_free(text);
  return figures;
}

}  // namespace velkor::tools::platform
