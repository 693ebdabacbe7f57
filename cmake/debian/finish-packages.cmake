# SPDX-License-Identifier: LGPL-2.1-or-later
# Run by cpack -G DEB after it made the packages (CPACK_POST_BUILD_SCRIPTS):
# each is unpacked, given what CPack 3.25 does not write, and built again
# with dpkg-deb:
# - the Multi-Arch field (CPACK_VELKOR_MULTIARCH_SAME and _FOREIGN; a
#   -dbgsym package is "same" with its package);
# - no postinst/postrm calling ldconfig beside the ldconfig trigger;
# - shlibs that take any later upstream version (>= 1.0.0, not = 1.0.0-1),
#   and a symbols file of the library's exported functions;
# - no .comment section in the binaries (as dh_strip);
# - in a -dbgsym package, md5sums of its own files (CPack lists the staging
#   paths) and the doc directory as a link to its package's (the copyright).
find_program(dpkg_deb dpkg-deb REQUIRED)
find_program(objcopy objcopy REQUIRED)
find_program(readelf readelf REQUIRED)

function(rewrite tree file from to)
  if(EXISTS "${tree}/DEBIAN/${file}")
    file(READ "${tree}/DEBIAN/${file}" text)
    string(REGEX REPLACE "${from}" "${to}" text "${text}")
    file(WRITE "${tree}/DEBIAN/${file}" "${text}")
  endif()
endfunction()

# dpkg's symbols file (deb-symbols(5)) of a shared object: every function and
# object it defines and exports, from the version it first appeared in.
function(write_symbols tree package dev)
  file(GLOB sos LIST_DIRECTORIES false "${tree}/usr/lib/*/lib*.so.*.*")
  set(out "")
  foreach(so IN LISTS sos)
    execute_process(COMMAND ${readelf} -d "${so}" OUTPUT_VARIABLE dynamic COMMAND_ERROR_IS_FATAL ANY)
    string(REGEX MATCH "\\(SONAME\\)[^[]*\\[([^]]*)\\]" _ "${dynamic}")
    set(soname "${CMAKE_MATCH_1}")
    execute_process(COMMAND ${readelf} --dyn-syms -W "${so}" OUTPUT_VARIABLE table
      COMMAND_ERROR_IS_FATAL ANY)
    string(REGEX MATCHALL "(FUNC|OBJECT) +GLOBAL +DEFAULT +[0-9]+ [A-Za-z_][A-Za-z0-9_]*" defined
      "${table}")
    set(names "")
    foreach(entry IN LISTS defined)
      string(REGEX REPLACE ".* " "" name "${entry}")
      list(APPEND names "${name}")
    endforeach()
    list(SORT names)
    string(APPEND out "${soname} ${package} #MINVER#\n* Build-Depends-Package: ${dev}\n")
    foreach(name IN LISTS names)
      string(APPEND out " ${name}@Base ${CPACK_PACKAGE_VERSION}\n")
    endforeach()
  endforeach()
  if(out)
    file(WRITE "${tree}/DEBIAN/symbols" "${out}")
  endif()
endfunction()

function(write_md5sums tree)
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${tree}" "${tree}/*")
  list(SORT files)
  set(out "")
  foreach(f IN LISTS files)
    if(f MATCHES "^DEBIAN/" OR IS_SYMLINK "${tree}/${f}")
      continue()
    endif()
    file(MD5 "${tree}/${f}" sum)
    string(APPEND out "${sum}  ${f}\n")
  endforeach()
  file(WRITE "${tree}/DEBIAN/md5sums" "${out}")
endfunction()

foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name "${deb}" NAME)
  string(REGEX REPLACE "_.*" "" package "${name}")
  string(REGEX REPLACE "-dbgsym$" "" base "${package}")
  set(tree "${deb}.tree")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND ${dpkg_deb} -R "${deb}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)

  set(multiarch "")
  if(base IN_LIST CPACK_VELKOR_MULTIARCH_SAME)
    set(multiarch same)
  elseif(package IN_LIST CPACK_VELKOR_MULTIARCH_FOREIGN)
    set(multiarch foreign)
  endif()
  if(multiarch)
    rewrite("${tree}" control "Architecture: ([^\n]*)\n" "Architecture: \\1\nMulti-Arch: ${multiarch}\n")
  endif()

  if(EXISTS "${tree}/DEBIAN/triggers")
    foreach(script postinst postrm)
      if(EXISTS "${tree}/DEBIAN/${script}")
        file(READ "${tree}/DEBIAN/${script}" text)
        if(text MATCHES "ldconfig")
          file(REMOVE "${tree}/DEBIAN/${script}")
        endif()
      endif()
    endforeach()
  endif()
  rewrite("${tree}" shlibs "\\(>= ${CPACK_PACKAGE_VERSION}-[^)]*\\)" "(>= ${CPACK_PACKAGE_VERSION})")
  foreach(entry IN LISTS CPACK_VELKOR_SYMBOLS)
    if(entry MATCHES "^${package}=(.*)")
      write_symbols("${tree}" "${package}" "${CMAKE_MATCH_1}")
    endif()
  endforeach()

  if(NOT package STREQUAL base)
    file(REMOVE_RECURSE "${tree}/usr/share/doc/${package}")
    file(MAKE_DIRECTORY "${tree}/usr/share/doc")
    file(CREATE_LINK "${base}" "${tree}/usr/share/doc/${package}" SYMBOLIC)
  else()
    file(GLOB_RECURSE files LIST_DIRECTORIES false "${tree}/usr/*")
    foreach(f IN LISTS files)
      if(IS_SYMLINK "${f}")
        continue()
      endif()
      file(READ "${f}" magic LIMIT 4 HEX)
      if(magic STREQUAL "7f454c46")
        execute_process(COMMAND ${objcopy} --remove-section=.comment "${f}" COMMAND_ERROR_IS_FATAL ANY)
      endif()
    endforeach()
  endif()
  write_md5sums("${tree}")

  execute_process(COMMAND ${dpkg_deb} --root-owner-group -Zxz -b "${tree}" "${deb}"
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${tree}")
endforeach()
