# SPDX-License-Identifier: LGPL-2.1-or-later
# Debian packages of the build, by component (cpack -G DEB in the build tree;
# scripts/build-packages.sh configures a /usr build for them and checks them):
#   runtime  libgstvelkorlib-1.0-0     the shared library
#   dev      libgstvelkorlib-1.0-dev   headers, link name, pkg-config file
#   plugin   gstreamer1.0-velkor       the elements
#   sim      velkor-camera-sim         host only: the camera driver simulator and
#                                      the stand-ins of the platform libraries
#   tools    velkor-tools              velkor-pipeline and velkor-rtsp, the latter
#                                      as a systemd service (where both are built)
#   doc      libgstvelkorlib-1.0-doc   the README, docs/ and the HTML reference
# and a -dbgsym package of each with binaries.
# Named as Debian names GStreamer's libraries (package after the soname) and
# plugins.  A camera build (VELKOR_PLATFORM=camera) packages no "sim".

set(VELKOR_DEB_SOURCE gstvelkorlib)
set(VELKOR_COPYRIGHT "2026 The gstvelkorlib authors")
set(CPACK_PACKAGE_NAME ${VELKOR_DEB_SOURCE})
set(CPACK_PACKAGE_VENDOR "The gstvelkorlib authors")
set(CPACK_PACKAGE_CONTACT "gstvelkorlib maintainers <gstvelkorlib@example.org>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/COPYING)
# CPack strips the binaries itself, after it copied their debug information
# into the -dbgsym packages (/usr/lib/debug/.build-id).
set(CPACK_STRIP_FILES OFF)
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING IGNORE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SOURCE ${VELKOR_DEB_SOURCE})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
# Dependents take any later version of the same soname (Debian policy 8.6.3).
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# dpkg-shlibdeps finds the package's own libraries in the staging tree.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
  ${PROJECT_BINARY_DIR}/libs/gst/velkorlib ${PROJECT_BINARY_DIR}/platform)

set(deb_version "${PROJECT_VERSION}-1")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libgstvelkorlib-1.0-0)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# The linker's cache is brought up to date by the ldconfig trigger alone
# (cmake/debian/finish-packages.cmake drops CPack's postinst and postrm).
set(velkor_lib_control ${PROJECT_SOURCE_DIR}/cmake/debian/triggers)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${velkor_lib_control})
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "camera support library for GStreamer elements
The support library of the camera's GStreamer elements: codec headers and
configuration records, user data, rate control, overlays and privacy masks
on the camera driver.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libgstvelkorlib-1.0-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS
  "libgstvelkorlib-1.0-0 (= ${deb_version}), libgstreamer1.0-dev (>= ${VELKOR_GST_MIN}), libglib2.0-dev (>= ${VELKOR_GLIB_MIN})")
set(CPACK_COMPONENT_DEV_DESCRIPTION "camera support library for GStreamer elements - development files
The C headers and the pkg-config file (gstvelkorlib-1.0) of the support
library of the camera's GStreamer elements.")

set(CPACK_DEBIAN_PLUGIN_PACKAGE_NAME gstreamer1.0-velkor)
set(CPACK_DEBIAN_PLUGIN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PLUGIN_PACKAGE_DEPENDS "libgstvelkorlib-1.0-0 (= ${deb_version})")
set(CPACK_COMPONENT_PLUGIN_DESCRIPTION "GStreamer plugin for the camera
The velkor plugin: the camera source (velkorsrc), text and image overlays
(velkoroverlay), privacy masks (velkorprivacymask), the JPEG encoder
(velkorjpegenc) and the user data stamper (velkorstamp).")

set(velkor_components runtime dev plugin)
if(VELKOR_PLATFORM STREQUAL "sim")
  list(APPEND velkor_components sim)
  set(CPACK_DEBIAN_SIM_PACKAGE_NAME velkor-camera-sim)
  set(CPACK_DEBIAN_SIM_PACKAGE_SECTION devel)
  set(CPACK_DEBIAN_SIM_PACKAGE_CONTROL_EXTRA ${velkor_lib_control})
  set(CPACK_COMPONENT_SIM_DESCRIPTION "simulated camera driver and platform for hosts
Runs the camera's library and elements on a host: the camera driver
simulator, loaded with LD_PRELOAD from /usr/lib/<multiarch>/velkor/, and
stand-ins of the camera's resolution, text overlay and boot block
libraries.  Not for the camera, whose firmware brings its own.")
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/velkor-camera-sim.lintian-overrides
    DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME velkor-camera-sim
    COMPONENT sim EXCLUDE_FROM_ALL)
  # A host build's library links the stand-ins.
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "velkor-camera-sim (= ${deb_version})")
endif()

if(TARGET velkor-pipeline AND TARGET velkor-rtsp)
  list(APPEND velkor_components tools)
  include(VelkorService)
endif()

set(CPACK_DEBIAN_DOC_PACKAGE_NAME libgstvelkorlib-1.0-doc)
set(CPACK_DEBIAN_DOC_PACKAGE_SECTION doc)
set(CPACK_DEBIAN_DOC_PACKAGE_ARCHITECTURE all)
set(CPACK_COMPONENT_DOC_DESCRIPTION "camera support library for GStreamer elements - documentation
The README, the guides (building and deploying, the elements, the library,
the RTSP server, testing) and the HTML reference of the support library and
the velkor elements.")
set(velkor_doc_dir ${CMAKE_INSTALL_DATADIR}/doc/${CPACK_DEBIAN_DOC_PACKAGE_NAME})
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${velkor_doc_dir}
  COMPONENT doc EXCLUDE_FROM_ALL)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${velkor_doc_dir}/docs
  COMPONENT doc EXCLUDE_FROM_ALL FILES_MATCHING PATTERN "*.md" PATTERN "*.png")
install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/libgstvelkorlib-1.0-doc.doc-base
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc-base RENAME libgstvelkorlib-1.0-doc
  COMPONENT doc EXCLUDE_FROM_ALL)
# scripts/build-docs.sh BUILD_DIR makes it; scripts/build-packages.sh does.
install(DIRECTORY ${PROJECT_BINARY_DIR}/docs/html DESTINATION ${velkor_doc_dir}
  COMPONENT doc EXCLUDE_FROM_ALL OPTIONAL)
list(APPEND velkor_components doc)

# Multi-Arch: same (co-installable for several architectures, the
# mipsel libraries beside the host's) for what lies in the multiarch
# libdir; CPack writes no such field: the script after it adds it, and the
# symbols files of the libraries (PACKAGE=the package that builds against it).
set(CPACK_VELKOR_SYMBOLS libgstvelkorlib-1.0-0=libgstvelkorlib-1.0-dev
  velkor-camera-sim=velkor-camera-sim)
set(CPACK_VELKOR_MULTIARCH_SAME libgstvelkorlib-1.0-0 libgstvelkorlib-1.0-dev gstreamer1.0-velkor
  velkor-camera-sim)
set(CPACK_VELKOR_MULTIARCH_FOREIGN libgstvelkorlib-1.0-doc)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/debian/finish-packages.cmake)
set(CPACK_COMPONENTS_ALL ${velkor_components})

# Every package carries the copyright and a Debian changelog in its doc
# directory; their bytes are the same on every architecture (Multi-Arch:
# same), the date being $SOURCE_DATE_EPOCH's when it is set.
string(TIMESTAMP VELKOR_DEB_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/copyright.in
  ${PROJECT_BINARY_DIR}/debian/copyright @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in
  ${PROJECT_BINARY_DIR}/debian/changelog @ONLY)
find_program(VELKOR_GZIP gzip)
if(VELKOR_GZIP)
  execute_process(COMMAND ${VELKOR_GZIP} -9nf -k ${PROJECT_BINARY_DIR}/debian/changelog)
  set(changelog_gz ${PROJECT_BINARY_DIR}/debian/changelog.gz)
endif()
foreach(component ${velkor_components})
  string(TOUPPER ${component} upper)
  set(doc ${CMAKE_INSTALL_DATADIR}/doc/${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
  install(FILES ${PROJECT_BINARY_DIR}/debian/copyright DESTINATION ${doc}
    COMPONENT ${component} EXCLUDE_FROM_ALL)
  if(changelog_gz)
    install(FILES ${changelog_gz} DESTINATION ${doc} RENAME changelog.Debian.gz
      COMPONENT ${component} EXCLUDE_FROM_ALL)
  endif()
endforeach()

include(CPack)
