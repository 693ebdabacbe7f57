# SPDX-License-Identifier: LGPL-2.1-or-later
# 32-bit little-endian MIPS, the camera's processor.
set(CMAKE_SYSTEM_PROCESSOR mipsel)
set(VELKOR_CROSS_TRIPLET mipsel-linux-gnu)
set(VELKOR_CROSS_QEMU qemu-mipsel)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
