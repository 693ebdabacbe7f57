# SPDX-License-Identifier: LGPL-2.1-or-later
# Common part of the cross toolchains: Debian's cross compiler for
# VELKOR_CROSS_TRIPLET, a sysroot unpacked from that architecture's packages
# (scripts/cross-sysroot.sh) and qemu-user to run what is built.
#   -DVELKOR_SYSROOT=<dir>   the unpacked sysroot (or the environment variable)
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${VELKOR_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${VELKOR_CROSS_TRIPLET}-g++)

if(NOT VELKOR_SYSROOT)
  set(VELKOR_SYSROOT "$ENV{VELKOR_SYSROOT}")
endif()
if(NOT IS_DIRECTORY "${VELKOR_SYSROOT}/usr/lib/${VELKOR_CROSS_TRIPLET}")
  message(FATAL_ERROR "VELKOR_SYSROOT must name a ${VELKOR_CROSS_TRIPLET} sysroot "
                      "(scripts/cross-test.sh prepares one)")
endif()
# try_compile projects configure with this file too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VELKOR_SYSROOT)

set(CMAKE_SYSROOT ${VELKOR_SYSROOT})
set(CMAKE_FIND_ROOT_PATH ${VELKOR_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The target's .pc files, with their paths taken inside the sysroot.
set(VELKOR_PKG_CONFIG_LIBDIR
    "${VELKOR_SYSROOT}/usr/lib/${VELKOR_CROSS_TRIPLET}/pkgconfig:${VELKOR_SYSROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} ${VELKOR_SYSROOT})
set(ENV{PKG_CONFIG_LIBDIR} ${VELKOR_PKG_CONFIG_LIBDIR})
set(ENV{PKG_CONFIG_PATH} "")

# Test programs run under the emulator with the sysroot as their root for
# the loader and the libraries.
set(CMAKE_CROSSCOMPILING_EMULATOR ${VELKOR_CROSS_QEMU} -L ${VELKOR_SYSROOT})
