/* Release variables lookup. */
#ifndef GST_VELKOR_ENVVAR_H
#define GST_VELKOR_ENVVAR_H

#include <gst/gst.h>
#include <gst/velkorlib/gstvelkorapi.h>

G_BEGIN_DECLS

/* Looks name up in the release variables file, whose lines read
 * NAME="value".  Returns 0 with *value set to a new string (free it with
 * g_free) when a line carries the name; 1 for a NULL name (and, with a
 * precondition warning, for a NULL value), 2 when no line carries it, 3 when
 * the line pattern cannot be compiled, 4 when the file cannot be opened or
 * read, 5 when a matching line's parts cannot be extracted. */
GST_VELKOR_LIB_API gint envvar_get_par_value(const gchar *name, gchar **value);

G_END_DECLS

#endif /* GST_VELKOR_ENVVAR_H */
