/* SPDX-License-Identifier: LGPL-2.1-or-later */
// Internal: GLib precondition checks and assertions that name the function as
// a C build does.  Every precondition and assertion of the library goes
// through these.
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

// g_assert and g_assert_not_reached name the function by G_STRFUNC too.  An
// assertion guards an invariant whose breach would corrupt memory, so it stays
// in every build.  VELKOR_ASSERTION_FAILED takes the expression as the caller
// of the function wrote it; NULL reads "code should not be reached".
#define VELKOR_ASSERTION_FAILED(text) \
  g_assertion_message_expr(G_LOG_DOMAIN, __FILE__, __LINE__, __func__, text)
#define VELKOR_ASSERT(expr)         \
  do {                              \
    if (G_LIKELY(expr)) break;      \
    VELKOR_ASSERTION_FAILED(#expr); \
  } while (0)
#define VELKOR_ASSERT_NOT_REACHED() VELKOR_ASSERTION_FAILED(NULL)
