# SPDX-License-Identifier: LGPL-2.1-or-later
# The "tools" install component and its package, velkor-tools: the main job
# (velkor-pipeline) and the RTSP server (velkor-rtsp) with its systemd unit,
# its settings file (a conffile under /etc) and the maintainer scripts that
# make its system user.  Included by VelkorPackaging where both are built.
install(TARGETS velkor-pipeline velkor-rtsp RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  COMPONENT tools EXCLUDE_FROM_ALL)

# Debian 12 keeps the units of its packages in /lib/systemd/system.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(VELKOR_UNIT_DIR /lib/systemd/system)
else()
  set(VELKOR_UNIT_DIR ${CMAKE_INSTALL_PREFIX}/lib/systemd/system)
endif()
# A host build's programs run on the simulator, which the unit preloads.
if(VELKOR_PLATFORM STREQUAL "sim")
  set(VELKOR_UNIT_ENVIRONMENT
    "# A host build runs on the simulated camera (velkor-camera-sim).\nEnvironment=LD_PRELOAD=${CMAKE_INSTALL_FULL_LIBDIR}/velkor/libvelkor-camsim.so")
else()
  set(VELKOR_UNIT_ENVIRONMENT "")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/velkor-rtsp.service.in
  ${PROJECT_BINARY_DIR}/debian/velkor-rtsp.service @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/debian/velkor-rtsp.service DESTINATION ${VELKOR_UNIT_DIR}
  COMPONENT tools EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/velkor-rtsp.conf
  DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/velkor COMPONENT tools EXCLUDE_FROM_ALL)

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME velkor-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION video)
# adduser for the service's user (postinst); the elements through the plugin.
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "adduser, gstreamer1.0-velkor (= ${deb_version})")
if(VELKOR_PLATFORM STREQUAL "sim")
  # The programs link the simulator, which has no soname for dpkg-shlibdeps.
  string(APPEND CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS ", velkor-camera-sim (= ${deb_version})")
endif()
set(CPACK_DEBIAN_TOOLS_PACKAGE_SUGGESTS libgstvelkorlib-1.0-doc)
set(CPACK_DEBIAN_TOOLS_PACKAGE_CONTROL_EXTRA
  ${PROJECT_SOURCE_DIR}/cmake/debian/tools/postinst ${PROJECT_SOURCE_DIR}/cmake/debian/tools/prerm
  ${PROJECT_SOURCE_DIR}/cmake/debian/tools/postrm ${PROJECT_SOURCE_DIR}/cmake/debian/tools/conffiles)
set(CPACK_COMPONENT_TOOLS_DESCRIPTION "camera main job and RTSP server
velkor-pipeline, the camera's main job (capture, overlays, masks, encoders,
recordings), and velkor-rtsp, which serves the camera's H.264, MPEG-4 and
JPEG streams over RTSP with digest authentication and TLS.  velkor-rtsp
runs as the velkor-rtsp service, under a user of its own, with its settings
in /etc/velkor/velkor-rtsp.conf and its credentials in /var/lib/velkor-rtsp.")

# Manual pages from the programs' --help (help2man): target velkor-tools-man,
# which scripts/build-packages.sh builds.
find_program(VELKOR_HELP2MAN help2man)
if(VELKOR_HELP2MAN)
  set(man_pages)
  foreach(program velkor-pipeline velkor-rtsp)
    set(page ${PROJECT_BINARY_DIR}/debian/man/${program}.1)
    set(include ${PROJECT_SOURCE_DIR}/cmake/debian/${program}.h2m)
    add_custom_command(OUTPUT ${page}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/debian/man
      COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C.UTF-8 ${VELKOR_HELP2MAN} -N
        --version-string=${PROJECT_VERSION} --include=${include} -o ${page} $<TARGET_FILE:${program}>
      COMMAND gzip -9nf ${page}
      DEPENDS ${program} ${include} VERBATIM)
    list(APPEND man_pages ${page}.gz)
  endforeach()
  add_custom_target(velkor-tools-man DEPENDS ${man_pages})
  install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools
    EXCLUDE_FROM_ALL OPTIONAL)
endif()
