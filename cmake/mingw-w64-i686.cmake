# Cross build of the 32-bit DLL (the one 32-bit driver hosts load) with
# MinGW-w64 (posix thread model); the tests run under 32-bit Wine through
# CMAKE_CROSSCOMPILING_EMULATOR.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(_triple i686-w64-mingw32)
# Doubles in SSE2 registers, as on x86_64 and Linux: x87 extended precision
# would change truncated table values.
set(CMAKE_C_FLAGS_INIT   "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
# The 32-bit loader, package wine32:i386.
set(SCANCOLOR_WINE_LOADER /usr/lib/wine/wine)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
