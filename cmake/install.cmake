# Installation of the native build: the shared library, the public header,
# a CMake package (find_package(scancolor) -> scancolor::scancolor), a
# pkg-config file (scancolor.pc) and the scancolor program when it is built.
# Windows builds install through install_windows.cmake instead.
if(WIN32)
  return()
endif()

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(SCANCOLOR_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/scancolor)

install(TARGETS scancolor EXPORT scancolorTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/include/scancolor/scancolor.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/scancolor)
if(TARGET scancolor_tool)
  install(TARGETS scancolor_tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

install(EXPORT scancolorTargets NAMESPACE scancolor::
        FILE scancolorTargets.cmake DESTINATION ${SCANCOLOR_CMAKE_DIR})
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/scancolorConfig.cmake.in
     "@PACKAGE_INIT@\n"
     "include(\"\${CMAKE_CURRENT_LIST_DIR}/scancolorTargets.cmake\")\n"
     "check_required_components(scancolor)\n")
configure_package_config_file(${CMAKE_CURRENT_BINARY_DIR}/scancolorConfig.cmake.in
                              ${CMAKE_CURRENT_BINARY_DIR}/scancolorConfig.cmake
                              INSTALL_DESTINATION ${SCANCOLOR_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/scancolorConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/scancolorConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/scancolorConfigVersion.cmake
        DESTINATION ${SCANCOLOR_CMAKE_DIR})

# pkg-config: the prefix is found from the .pc file's own place, so that a
# tree installed with `cmake --install --prefix` (or moved) still describes
# itself: one "/.." for pkgconfig/ and one for each part of the library dir.
set(_pc_prefix "\${pcfiledir}/..")
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(_pc_prefix "${CMAKE_INSTALL_PREFIX}")
else()
  string(REPLACE "/" ";" _parts "${CMAKE_INSTALL_LIBDIR}")
  foreach(_part IN LISTS _parts)
    if(NOT _part STREQUAL "")
      string(APPEND _pc_prefix "/..")
    endif()
  endforeach()
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(_pc_libdir "${CMAKE_INSTALL_LIBDIR}")
else()
  set(_pc_libdir "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(_pc_includedir "${CMAKE_INSTALL_INCLUDEDIR}")
else()
  set(_pc_includedir "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/scancolor.pc.in
     "prefix=${_pc_prefix}\n"
     "libdir=${_pc_libdir}\n"
     "includedir=${_pc_includedir}\n"
     "\n"
     "Name: scancolor\n"
     "Description: Colour processing for scanner drivers (ICC, 3D tables, negatives, sharpening)\n"
     "Version: ${PROJECT_VERSION}\n"
     "Libs: -L\${libdir} -lscancolor\n"
     "Libs.private: -lm\n"
     "Cflags: -I\${includedir}\n")
configure_file(${CMAKE_CURRENT_BINARY_DIR}/scancolor.pc.in ${CMAKE_CURRENT_BINARY_DIR}/scancolor.pc
               @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/scancolor.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
