# Compares the symbols a built shared library defines for the dynamic linker
# (nm -D --defined-only) with cmake/exports.txt: every listed name present,
# nothing else.
#   cmake -DNM=nm -DLIBRARY=<libscancolor.so> -DEXPORTS=<exports.txt> -P check_exports.cmake
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
                OUTPUT_VARIABLE _nm RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}")
endif()
string(REGEX REPLACE "\n$" "" _nm "${_nm}")
string(REPLACE "\n" ";" _lines "${_nm}")
set(_defined)
foreach(_line IN LISTS _lines)
  # "<address> <type> <name>", the name perhaps with a version ("@@...").
  if(_line MATCHES "^[0-9a-fA-F]* *[A-Za-z] ([^@ ]+)")
    list(APPEND _defined ${CMAKE_MATCH_1})
  endif()
endforeach()
file(STRINGS ${EXPORTS} _wanted REGEX "^[A-Za-z_]")
set(_missing ${_wanted})
list(REMOVE_ITEM _missing ${_defined})
set(_extra ${_defined})
list(REMOVE_ITEM _extra ${_wanted})
if(_missing OR _extra)
  message(FATAL_ERROR "export table differs from ${EXPORTS}\n  missing: ${_missing}\n  not listed: ${_extra}")
endif()
list(LENGTH _wanted _n)
message(STATUS "${_n} exports, exactly those listed")
