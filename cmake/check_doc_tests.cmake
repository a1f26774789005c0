# Checks that the tests the documents quote as their evidence still exist:
# every code span (`...`) in DOCS/*.md that is a whole test name is looked up
# in the --gtest_list_tests output of the built test executables.
#   cmake "-DEXECUTABLES=<exe>|<exe>|..." -DDOCS=<docs folder> -P check_doc_tests.cmake
# What counts as a test name, so that file names (`CTiff.h`, `Signature.h`,
# `a.tif`), members (`Transform.notes`, `CIccEngine::LastPath()`) and ctest
# names (`api.export_table`) never match:
#   `Suite.Test`  both identifiers, Test beginning with a capital letter (as
#                 every test here does), and Suite a suite that the
#                 executables list; the test must be in that suite.
#   `Suite.*`     Suite beginning with a capital letter; the suite must be
#                 listed, with at least one test.
# Value-parameterised and typed tests are known by their plain names
# (Forms/SharpForms.EveryWeightAndDivisorClass/avx2 is SharpForms.
# EveryWeightAndDivisorClass). A quoted name whose suite no executable of
# this build holds (the Windows-only suites, the placeholder `Suite.Test`) is
# not checked; a suite renamed as a whole is therefore not caught, the price
# of never mistaking a file or a member for a test.
cmake_minimum_required(VERSION 3.20)  # the IN_LIST operator in script mode
string(REPLACE "|" ";" _exes "${EXECUTABLES}")
set(_tests)
set(_suites)
foreach(_exe IN LISTS _exes)
  execute_process(COMMAND ${_exe} --gtest_list_tests
                  OUTPUT_VARIABLE _out ERROR_VARIABLE _err RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "${_exe} --gtest_list_tests failed (${_rc}):\n${_err}")
  endif()
  # Neither a list separator nor a bracket of CMake's list syntax survives.
  string(REGEX REPLACE "[][;]" " " _out "${_out}")
  string(REPLACE "\n" ";" _lines "${_out}")
  set(_suite "")
  foreach(_line IN LISTS _lines)
    if(_line MATCHES "^([^ #]+)\\.( .*)?$")
      # "Prefix/Suite." (parameterised), "Suite/0." (typed) or "Suite.".
      string(REGEX REPLACE "/[0-9]+$" "" _suite "${CMAKE_MATCH_1}")
      string(REGEX REPLACE "^.*/" "" _suite "${_suite}")
      list(APPEND _suites ${_suite})
    elseif(NOT _suite STREQUAL "" AND _line MATCHES "^  ([^ /#]+)")
      # "  Test", "  Test/0  # GetParam() = ..." or "  Test/name  ...".
      list(APPEND _tests "${_suite}.${CMAKE_MATCH_1}")
    endif()
  endforeach()
endforeach()
if(NOT _tests)
  message(FATAL_ERROR "the executables list no test: ${EXECUTABLES}")
endif()
list(REMOVE_DUPLICATES _suites)
list(REMOVE_DUPLICATES _tests)

file(GLOB _docs ${DOCS}/*.md)
set(_missing)
set(_checked 0)
foreach(_doc IN LISTS _docs)
  get_filename_component(_docname ${_doc} NAME)
  file(READ ${_doc} _text)
  string(REGEX REPLACE "[][;]" " " _text "${_text}")
  string(REPLACE "\n" ";" _lines "${_text}")
  set(_lineno 0)
  foreach(_line IN LISTS _lines)
    math(EXPR _lineno "${_lineno} + 1")
    # Code spans pair their backticks from the left, as Markdown does.
    string(REGEX MATCHALL "`[^`]*`" _spans "${_line}")
    foreach(_span IN LISTS _spans)
      if(_span MATCHES "^`([A-Za-z_][A-Za-z0-9_]*)\\.([A-Z][A-Za-z0-9_]*)`$")
        set(_name "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}")
        if(CMAKE_MATCH_1 IN_LIST _suites)
          math(EXPR _checked "${_checked} + 1")
          if(NOT _name IN_LIST _tests)
            list(APPEND _missing "${_docname}:${_lineno}: ${_name}")
          endif()
        endif()
      elseif(_span MATCHES "^`([A-Z][A-Za-z0-9_]*)\\.\\*`$")
        math(EXPR _checked "${_checked} + 1")
        if(NOT CMAKE_MATCH_1 IN_LIST _suites)
          list(APPEND _missing "${_docname}:${_lineno}: ${CMAKE_MATCH_1}.* (no such suite)")
        endif()
      endif()
    endforeach()
  endforeach()
endforeach()
if(_missing)
  list(JOIN _missing "\n  " _report)
  message(FATAL_ERROR "tests quoted in ${DOCS} that no executable lists:\n  ${_report}")
endif()
list(LENGTH _tests _n)
message(STATUS "${_checked} quoted test names checked, every one among the ${_n} tests listed")
