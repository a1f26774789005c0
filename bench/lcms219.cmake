# Little CMS 2.19 with its fast_float and threaded plugins, built from the
# peer archive as three shared objects for the benchmarks only: they load them
# at run time (bench/lcms219.h), so that Debian's 2.14, linked into the same
# programs, and 2.19 keep apart. Nothing else links these.
#
# Sets LCMS219_FOUND and, when found, LCMS219_DEFINITIONS: the paths of the
# three objects as compile definitions for the benchmark programs.
# The archive sits in shared/peers beside the checkout (or beside the folder
# of worktrees); -DLCMS219_ARCHIVE=... names another.
set(_candidates ${CMAKE_SOURCE_DIR}/../shared/peers/lcms2-2.19.tar.gz
                ${CMAKE_SOURCE_DIR}/../../shared/peers/lcms2-2.19.tar.gz)
set(_default ${CMAKE_SOURCE_DIR}/../shared/peers/lcms2-2.19.tar.gz)
foreach(_c IN LISTS _candidates)
  if(EXISTS ${_c})
    get_filename_component(_default ${_c} ABSOLUTE)
    break()
  endif()
endforeach()
set(LCMS219_ARCHIVE ${_default} CACHE FILEPATH "Little CMS 2.19 source archive (benchmarks only)")
set(LCMS219_FOUND FALSE)
set(LCMS219_DEFINITIONS)
if(NOT EXISTS ${LCMS219_ARCHIVE})
  message(STATUS "Little CMS 2.19 archive not found (${LCMS219_ARCHIVE}): its rows are skipped")
  return()
endif()

set(_root ${CMAKE_BINARY_DIR}/peers)
set(_src ${_root}/lcms2-2.19)
if(NOT EXISTS ${_src}/include/lcms2.h OR ${LCMS219_ARCHIVE} IS_NEWER_THAN ${_src}/include/lcms2.h)
  file(ARCHIVE_EXTRACT INPUT ${LCMS219_ARCHIVE} DESTINATION ${_root})
endif()

# The peer's own code, as its authors build it: its warnings are not ours,
# and its exports must stay visible (our build hides symbols by default).
function(_lcms219_library name)
  cmake_parse_arguments(_a "" "" "SOURCES;INCLUDES;LIBS" ${ARGN})
  add_library(${name} SHARED ${_a_SOURCES})
  target_include_directories(${name} PRIVATE ${_src}/include ${_a_INCLUDES})
  target_compile_options(${name} PRIVATE -w)
  target_link_libraries(${name} PRIVATE ${_a_LIBS} m)
  set_target_properties(${name} PROPERTIES C_VISIBILITY_PRESET default
                                           LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib/peers)
endfunction()

file(GLOB _core ${_src}/src/*.c)
_lcms219_library(lcms2_219 SOURCES ${_core})
file(GLOB _ff ${_src}/plugins/fast_float/src/*.c)
_lcms219_library(lcms2_219_fast_float SOURCES ${_ff}
                 INCLUDES ${_src}/plugins/fast_float/include LIBS lcms2_219)
find_package(Threads REQUIRED)
file(GLOB _thr ${_src}/plugins/threaded/src/*.c)
_lcms219_library(lcms2_219_threaded SOURCES ${_thr}
                 INCLUDES ${_src}/plugins/threaded/include LIBS lcms2_219 Threads::Threads)

set(LCMS219_FOUND TRUE)
set(LCMS219_DEFINITIONS SCANCOLOR_LCMS219_CORE="$<TARGET_FILE:lcms2_219>"
                        SCANCOLOR_LCMS219_FAST_FLOAT="$<TARGET_FILE:lcms2_219_fast_float>"
                        SCANCOLOR_LCMS219_THREADED="$<TARGET_FILE:lcms2_219_threaded>")
