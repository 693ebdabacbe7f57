/* Export macro and debug category hand-over of libgstvelkorlib-1.0. */
#ifndef GST_VELKOR_API_H
#define GST_VELKOR_API_H

#include <gst/gst.h>

G_BEGIN_DECLS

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
 *   GST_DEBUG_CATEGORY_STATIC (gst_myelement_debug);
 *   #define GST_CAT_DEFAULT gst_myelement_debug
 *   GST_VELKOR_LIB_DEBUG_CATEGORY (gst_myelement_debug);
 *
 * It defines the symbol gst_velkor_lib_plugin_debug, visible to the library,
 * that points at the plugin's category variable; the category itself may be
 * created later, in plugin_init.  The library reads it at every message.
 *
 * Fallback: in a program that defines no such symbol, or while the plugin's
 * category is not created yet, the messages go to GStreamer's own "default"
 * category.  Nothing fails and nothing crashes.
 */
#define GST_VELKOR_LIB_DEBUG_CATEGORY(cat) \
  __attribute__((visibility("default"))) GstDebugCategory **gst_velkor_lib_plugin_debug = &(cat)

G_END_DECLS

#endif /* GST_VELKOR_API_H */
