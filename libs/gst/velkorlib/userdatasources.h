/* SPDX-License-Identifier: LGPL-2.1-or-later */
// Internal: readers of the camera identity's two sources.
#pragma once

#include <glib.h>

namespace velkor {

// Both copy a value of at most 12 characters with its NUL into buf (13 bytes
// or more) and return 0; -1 when the value cannot be had or is too long.
gint read_env_var_param(const gchar *parameter, gchar *buf);
gint read_boot_block_param(const gchar *parameter, gchar *buf);

}  // namespace velkor
