/* Image mask objects. */
#ifndef GST_VELKOR_GSTVELKORMASK_H
#define GST_VELKOR_GSTVELKORMASK_H

#include <gst/gst.h>
#include <gst/velkorlib/gstvelkorapi.h>

G_BEGIN_DECLS

G_END_DECLS

#endif /* GST_VELKOR_GSTVELKORMASK_H */
