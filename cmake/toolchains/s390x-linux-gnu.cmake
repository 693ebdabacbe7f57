# SPDX-License-Identifier: LGPL-2.1-or-later
# 64-bit big-endian s390x: every byte order that a format leaves to the
# processor comes out the other way round from the host's.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(VELKOR_CROSS_TRIPLET s390x-linux-gnu)
set(VELKOR_CROSS_QEMU qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
