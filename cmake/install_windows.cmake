# Installation of a Windows build for driver developers: the DLL (bin/), its
# MinGW import library libscancolor.dll.a (lib/), the header (include/) and
# scancolor.def (lib/), from which MSVC's `lib /def:scancolor.def` makes an
# import library for the same undecorated cdecl exports.
include(GNUInstallDirs)
install(TARGETS scancolor
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        COMPONENT scancolor_windows)
install(FILES ${CMAKE_SOURCE_DIR}/include/scancolor/scancolor.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/scancolor
        COMPONENT scancolor_windows)
install(FILES ${CMAKE_BINARY_DIR}/scancolor.def
        DESTINATION ${CMAKE_INSTALL_LIBDIR}
        COMPONENT scancolor_windows)
