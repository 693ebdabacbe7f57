/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The velkor plugin's elements and its shared debug category. */
#ifndef GST_VELKOR_ELEMENTS_H
#define GST_VELKOR_ELEMENTS_H

#include <gst/gst.h>

G_BEGIN_DECLS

/* The plugin's own category, "velkor": the library logs into it (see plugin.c). */
GST_DEBUG_CATEGORY_EXTERN(gst_velkor_debug);

/* An element's Documentation URL ("doc-uri"): its page among the markdown
 * docs that the -doc package installs in VELKOR_DOC_DIR/docs (beside the
 * README, whose links name them so), VELKOR_DOC_DIR being the build's (a
 * build of its own without it takes the package's place). */
#ifndef VELKOR_DOC_DIR
#define VELKOR_DOC_DIR "/usr/share/doc/libgstvelkorlib-1.0-doc"
#endif
#define GST_VELKOR_DOC_URI(page) "file://" VELKOR_DOC_DIR "/docs/" page

GST_ELEMENT_REGISTER_DECLARE(velkorsrc);
GST_ELEMENT_REGISTER_DECLARE(velkoroverlay);
GST_ELEMENT_REGISTER_DECLARE(velkorprivacymask);
GST_ELEMENT_REGISTER_DECLARE(velkorjpegenc);
GST_ELEMENT_REGISTER_DECLARE(velkorstamp);
GST_DEVICE_PROVIDER_REGISTER_DECLARE(velkordeviceprovider);

G_END_DECLS

#endif /* GST_VELKOR_ELEMENTS_H */
