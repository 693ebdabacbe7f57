/* SPDX-License-Identifier: LGPL-2.1-or-later */
/**
 * SECTION:gstvelkorapi
 * @title: Export macro and logging
 * @short_description: what the library exports and where its messages go
 *
 * The library exports plain C functions and read-only tables only, each
 * declared with %GST_VELKOR_LIB_API in one of its public headers.  Elements
 * include <gst/velkorlib/gstvelkorlib.h>, which brings in every header.
 *
 * Every message of the library goes through the GStreamer debug log, with no
 * object attached, into the category that a plugin hands over with
 * GST_VELKOR_LIB_DEBUG_CATEGORY(); each function's documentation names the
 * messages it logs and their levels.
 */
#ifndef GST_VELKOR_API_H
#define GST_VELKOR_API_H

#include <gst/gst.h>

G_BEGIN_DECLS

/**
 * GST_VELKOR_LIB_API:
 *
 * Marks a declaration as part of the library's interface.  Inside the library
 * it gives the symbol default visibility (everything else is hidden); for
 * callers it is a plain extern declaration.
 */
#if defined(GST_VELKOR_LIB_COMPILATION)
/* extern keeps an exported table's declaration from defining it in C++. */
#define GST_VELKOR_LIB_API __attribute__((visibility("default"))) extern
#else
#define GST_VELKOR_LIB_API extern
#endif

/**
 * GST_VELKOR_LIB_DEBUG_CATEGORY:
 * @cat: the plugin's default debug category variable (a GstDebugCategory *)
 *
 * The library has no debug category of its own: every message it logs goes
 * into the default category of the plugin that loaded it.  A plugin hands its
 * category over by writing this macro once, at file scope, in one of its
 * source files, after the category variable is declared:
 *
 * |[<!-- language="C" -->
 * GST_DEBUG_CATEGORY_STATIC (gst_myelement_debug);
 * #define GST_CAT_DEFAULT gst_myelement_debug
 * GST_VELKOR_LIB_DEBUG_CATEGORY (gst_myelement_debug);
 * ]|
 *
 * It defines the symbol gst_velkor_lib_plugin_debug, visible to the library,
 * that points at the plugin's category variable; the category itself may be
 * created later, in plugin_init.  The library reads it at every message.
 *
 * The dynamic linker resolves the symbol once, when it loads the library:
 * the library logs into the category of the first plugin that loads it, when
 * that plugin hands one over.  Plugins that come later share that category
 * (or the fallback below), and so does a program that links the library
 * itself, unless the program hands a category over.
 *
 * A plugin linked with a version script must export gst_velkor_lib_plugin_debug
 * next to its gst_plugin_*_get_desc symbol, for example:
 *
 * |[
 * { global: gst_plugin_myelement_get_desc; gst_velkor_lib_plugin_debug; local: *; };
 * ]|
 *
 * Otherwise the library cannot see it and falls back as below.
 *
 * Fallback: in a program that defines no such symbol, or while the plugin's
 * category is not created yet, the messages go to GStreamer's own "default"
 * category.  Nothing fails and nothing crashes.
 */
#define GST_VELKOR_LIB_DEBUG_CATEGORY(cat) \
  __attribute__((visibility("default"))) GstDebugCategory **gst_velkor_lib_plugin_debug = &(cat)

G_END_DECLS

#endif /* GST_VELKOR_API_H */
