# Front ends (the program in tools/, the Python module in python/src) reach
# the library only through the front-end layer's headers: any other include
# of a header from src/ fails this check, so that a decision the layer owns is
# not made again beside it. Run with -DSOURCE_DIR=<the repository> and
# -DFRONT_ENDS="tools;python/src" (the folders checked).
set(_allowed
    frontend/Frontend.h frontend/Settings.h frontend/Options.h frontend/TiffIo.h frontend/OutputRules.h
    frontend/BandPipeline.h frontend/PageLoop.h frontend/CurvesPlot.h frontend/Profiles.h
    frontend/Pixels.h frontend/FileList.h frontend/IccKinds.h frontend/Inspect.h frontend/ThreadGroup.h frontend/Sha256.h frontend/RunSummary.h frontend/RunReport.h icc/engine/EngineKinds.h
    frontend/RollView.h
    support/Signature.h scancolor/scancolor.h)
# Headers of src/ that a front end's own folder does not hold.
file(GLOB_RECURSE _library_headers RELATIVE ${SOURCE_DIR}/src ${SOURCE_DIR}/src/*.h)
list(APPEND _library_headers scancolor/scancolor.h)
set(_sources "")
foreach(_front IN LISTS FRONT_ENDS)
  file(GLOB _found ${SOURCE_DIR}/${_front}/*.cpp ${SOURCE_DIR}/${_front}/*.h)
  list(APPEND _sources ${_found})
endforeach()
set(_bad "")
foreach(_file IN LISTS _sources)
  get_filename_component(_dir ${_file} DIRECTORY)
  file(STRINGS ${_file} _lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(_line IN LISTS _lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" _header "${_line}")
    if(EXISTS ${_dir}/${_header})
      continue()  # the front end's own header
    endif()
    list(FIND _library_headers ${_header} _is_library)
    list(FIND _allowed ${_header} _is_allowed)
    if(_is_library GREATER -1 AND _is_allowed EQUAL -1)
      file(RELATIVE_PATH _shown ${SOURCE_DIR} ${_file})
      string(APPEND _bad "  ${_shown}: ${_header}\n")
    endif()
  endforeach()
endforeach()
if(_bad)
  message(FATAL_ERROR "front ends include library headers outside the front-end layer:\n${_bad}")
endif()
