/* SPDX-License-Identifier: LGPL-2.1-or-later */
// Internal: overlay regions in the camera driver's memory and the placement
// of an image overlay beside a text band.
#pragma once

#include "gstvelkoroverlay.h"

namespace velkor::ovl {

// Moves or shortens the image overlay of prop so that it keeps clear of the
// record's text band; sets image_moved when it changed anything.
void avoid_text_band(GstVelkorOverlayProp *prop);

}  // namespace velkor::ovl
