# A seed program's inputs in a fresh folder: cmake -DDIR=... -DEXE=... -P
# make_seeds.cmake. The folder is emptied first, so that seeds a changed
# program no longer writes are not replayed.
file(REMOVE_RECURSE ${DIR})
file(MAKE_DIRECTORY ${DIR})
execute_process(COMMAND ${EXE} ${DIR} RESULT_VARIABLE _status)
if(NOT _status EQUAL 0)
  message(FATAL_ERROR "${EXE} failed: ${_status}")
endif()
