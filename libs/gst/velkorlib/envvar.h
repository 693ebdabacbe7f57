/* SPDX-License-Identifier: LGPL-2.1-or-later */
/**
 * SECTION:envvar
 * @title: Release variables
 * @short_description: named values of "/usr/share/tamo-release/variables"
 *
 * The release variables file holds one NAME="value" line per variable.
 */
#ifndef GST_VELKOR_ENVVAR_H
#define GST_VELKOR_ENVVAR_H

#include <gst/gst.h>
#include <gst/velkorlib/gstvelkorapi.h>

G_BEGIN_DECLS

/**
 * envvar_get_par_value:
 * @name: the variable's name, compared case-sensitively
 * @value: out: (transfer full): on 0, a new string with the value, which the
 *   caller frees with g_free(); untouched otherwise
 *
 * Looks @name up in the release variables file, line by line (a line longer
 * than 127 characters is read in pieces); the first line that matches
 * ^([A-Za-z0-9_]+)[ ]*=[ ]*"([A-Za-z0-9 -_.]+)"$ with that name counts.  The
 * line pattern is compiled once per process (thread-safe).  Failures are
 * logged at LOG level: "Error: utils: get_par_value : could not access the
 * file!" (4), "Error: utils: get_name_value: failed to compile reg exp!" (3),
 * "Error: utils: get_match: ..." (5).
 *
 * Returns: 0 with *@value set when a line carries the name; 1 for a %NULL
 * name (and, with a precondition warning, for a %NULL @value), 2 when no line
 * carries it, 3 when the line pattern cannot be compiled, 4 when the file
 * cannot be opened or read, 5 when a matching line's parts cannot be
 * extracted.
 */
GST_VELKOR_LIB_API gint envvar_get_par_value(const gchar *name, gchar **value);

G_END_DECLS

#endif /* GST_VELKOR_ENVVAR_H */
