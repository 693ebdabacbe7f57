// Internal: GLib precondition checks that name the function as a C build does.
// Every precondition of the library goes through these.
#pragma once

#include <glib.h>

// g_return_if_fail names the function by G_STRFUNC, which in C++ is the whole
// signature; element developers read "gst_velkor_...: assertion 'x' failed",
// so these pass the plain name.  The warning has no log domain.
#ifdef G_DISABLE_CHECKS
#define VELKOR_RETURN_IF_FAIL(expr) \
  do {                              \
  } while (0)
#define VELKOR_RETURN_VAL_IF_FAIL(expr, val) \
  do {                                       \
  } while (0)
#else
#define VELKOR_RETURN_IF_FAIL(expr)                          \
  do {                                                       \
    if (G_LIKELY(expr)) break;                               \
    g_return_if_fail_warning(G_LOG_DOMAIN, __func__, #expr); \
    return;                                                  \
  } while (0)
#define VELKOR_RETURN_VAL_IF_FAIL(expr, val)                 \
  do {                                                       \
    if (G_LIKELY(expr)) break;                               \
    g_return_if_fail_warning(G_LOG_DOMAIN, __func__, #expr); \
    return (val);                                            \
  } while (0)
#endif
