# The Debian package (scripts/package builds and checks it): viewpost and camsim with their
# manual pages, for the first serial port this build was configured with, under the install
# prefix of this build (/usr for a package), so that viewpost(1) names the paths it lands at.
#
# The programs are linked dynamically (scripts/package configures with -DVIEWPOST_STATIC=OFF),
# so that the security updates of the C and C++ libraries reach them; Depends names those
# libraries' packages (dpkg-shlibdeps).
#
# The name, version and maintainer come from the latest entry of the package's changelog, whose
# version must be the project's. What Debian wants beyond `cmake --install --strip` (programs
# without the build's notes, manual pages and changelog compressed, the copyright file) is done
# to the staged tree by debian_files.cmake.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/changelog changelog_lines)
list(GET changelog_lines 0 latest_entry)
if(NOT latest_entry MATCHES "^([a-z0-9.+-]+) \\(([^)]+)\\) ")
  message(FATAL_ERROR "packaging/changelog does not begin with an entry: ${latest_entry}")
endif()
set(package_name ${CMAKE_MATCH_1})
set(package_version ${CMAKE_MATCH_2})
if(NOT package_version STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "packaging/changelog's latest entry is for ${package_version}, the project "
                      "is ${PROJECT_VERSION}: add an entry for it")
endif()
foreach(line IN LISTS changelog_lines)
  if(line MATCHES "^ -- (.+ <[^>]+>)  ")
    set(package_maintainer ${CMAKE_MATCH_1})
    break()
  endif()
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${package_name})
set(CPACK_PACKAGE_VERSION ${package_version})
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${package_maintainer})
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "keyboard console for a pan/tilt/zoom camera on a serial line")
# The extended description as dpkg shows it: lines of at most 72 characters. The device stays
# in its sentence where the line holds it; a long name (/dev/serial/by-id/...) gets a line of
# its own.
set(viewpost_device_line "This build talks to the camera on ${VIEWPOST_COM1_DEVICE}; its user")
string(LENGTH "${viewpost_device_line}" viewpost_device_line_length)
if(viewpost_device_line_length LESS_EQUAL 72)
  set(viewpost_device_text "${viewpost_device_line}
needs read and write access to that device (on Debian, the group
dialout).")
else()
  set(viewpost_device_text "This build talks to the camera on
${VIEWPOST_COM1_DEVICE};
its user needs read and write access to that device (on Debian, the
group dialout).")
endif()
set(CPACK_PACKAGE_DESCRIPTION
    "viewpost is a full-screen console of 80 by 30 characters with which an
operator drives one remote pan/tilt/zoom camera unit over a serial line
at 4800 baud: the cursor keys pan and tilt, letters zoom, focus and move
the iris, function keys set the camera's port bits and open its menu.

${viewpost_device_text}

camsim, the camera simulator, stands in for the camera on a
pseudo-terminal or a second serial port, so that the console can be
tried without one.")
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/debian_files.cmake)
set(CPACK_VIEWPOST_DOCUMENTS ${CMAKE_CURRENT_LIST_DIR}/copyright
                               ${CMAKE_CURRENT_LIST_DIR}/changelog)
set(CPACK_VIEWPOST_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package_name})
set(CPACK_VIEWPOST_MANDIR ${CMAKE_INSTALL_MANDIR})
set(CPACK_VIEWPOST_BINDIR ${CMAKE_INSTALL_BINDIR})
set(CPACK_VIEWPOST_STRIP ${CMAKE_STRIP})
# A build whose viewpost is a static PIE (VIEWPOST_STATIC) makes no package: debian_files.cmake
# stops it.
if(viewpost_static_pie AND NOT VIEWPOST_COM1_DEVICE MATCHES "^rfc2217://")
  set(CPACK_VIEWPOST_STATIC ON)
else()
  set(CPACK_VIEWPOST_STATIC OFF)
endif()
include(CPack)
