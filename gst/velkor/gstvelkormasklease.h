/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* Which process holds which of the camera's global privacy mask numbers.
 *
 * The driver keeps a mask until it is removed, also when the process that
 * drew it dies: what a killed process had covered stays covered.  Its numbers
 * are lost to everyone else all the same, so each holder keeps a record of
 * its numbers in the camera's runtime directory, and whoever takes numbers
 * next first gives back those of records whose process has gone. */
#ifndef GST_VELKOR_MASK_LEASE_H
#define GST_VELKOR_MASK_LEASE_H

#include <gst/gst.h>

G_BEGIN_DECLS

typedef struct _GstVelkorMaskLeases GstVelkorMaskLeases;

/* Takes the records' lock (waiting for another holder's change to end); with
 * give_back_dead, removes from the driver the numbers that only processes
 * that have gone recorded.  Without a usable runtime directory, NULL: masks
 * work as before, but the numbers of a killed process are not given back. */
GstVelkorMaskLeases *gst_velkor_mask_leases_take(GstElement *holder, gboolean give_back_dead);

/* Records the numbers of masks (GstVelkorImageMask *), the holder's whole
 * set from now on, and releases the lock; leases may be NULL. */
void gst_velkor_mask_leases_give(GstVelkorMaskLeases *leases, GstElement *holder,
                                 const GPtrArray *masks);

/* Removes the holder's record, once its masks are out of the driver. */
void gst_velkor_mask_leases_forget(GstElement *holder);

G_END_DECLS

#endif /* GST_VELKOR_MASK_LEASE_H */
