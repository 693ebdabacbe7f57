/* SPDX-License-Identifier: LGPL-2.1-or-later */
// Internal: the camera driver's requests and the stream configuration record.
#pragma once

#include <cstdint>

#include "gstvelkor5lib.h"

namespace velkor::driver {

// Request codes in the MIPS Linux ioctl layout: bits 0-7 number, 8-15 type '*',
// 16-28 argument size, 29-31 direction (1 none, 2 read, 4 write).  They are the
// driver's ABI on the camera and are written out literally; the host's _IOC
// macros encode differently.
inline constexpr unsigned long kDriverType = 0x20002A03UL;
inline constexpr unsigned long kStreamConfig = 0x41B82A14UL;
inline constexpr unsigned long kAvailability = 0x20002A92UL;
inline constexpr unsigned long kOverlayAlloc = 0x80042AA0UL;
inline constexpr unsigned long kOverlayRelease = 0x80202AA1UL;
inline constexpr unsigned long kSetPaletteEntry = 0x80092AA2UL;
inline constexpr unsigned long kAddGlobalMask = 0x20002AA7UL;
inline constexpr unsigned long kModifyGlobalMask = 0x80182AA8UL;
inline constexpr unsigned long kRemoveGlobalMask = 0x20002AA9UL;
inline constexpr unsigned long kRemoveAllGlobalMasks = 0x20002AACUL;

// The driver's 440-byte stream description is public (its size and offsets
// are checked there): elements keep copies of it for the JPEG header.
using StreamConfig = ::GstVelkorStreamConfig;

}  // namespace velkor::driver
