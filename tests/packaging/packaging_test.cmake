# Run by CTest: cmake --install into WORK_DIR/prefix, then build and run the
# consumer with find_package and with pkg-config.
function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}\n${err}")
  endif()
  set(RUN_OUTPUT "${out}" PARENT_SCOPE)
endfunction()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
run("cmake --install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

foreach(f ${INCLUDEDIR}/scancolor/scancolor.h
          ${LIBDIR}/libscancolor.so
          ${LIBDIR}/cmake/scancolor/scancolorConfig.cmake
          ${LIBDIR}/cmake/scancolor/scancolorConfigVersion.cmake
          ${LIBDIR}/cmake/scancolor/scancolorTargets.cmake
          ${LIBDIR}/pkgconfig/scancolor.pc)
  if(NOT EXISTS ${prefix}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()

set(flags "")
if(SANITIZE)
  # The installed library carries the sanitizers' runtime references.
  set(flags "-fsanitize=address,undefined")
endif()

# find_package(scancolor) and the target scancolor::scancolor.
run("configuring the CMake consumer"
    ${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/cmake-consumer -G ${GENERATOR}
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_C_COMPILER=${C_COMPILER}
    -DCMAKE_C_FLAGS=${flags} -DCMAKE_EXE_LINKER_FLAGS=${flags})
run("building the CMake consumer" ${CMAKE_COMMAND} --build ${WORK_DIR}/cmake-consumer)
run("running the CMake consumer" ${WORK_DIR}/cmake-consumer/consumer)
if(NOT RUN_OUTPUT MATCHES "scancolor consumer: ok")
  message(FATAL_ERROR "unexpected output of the CMake consumer: ${RUN_OUTPUT}")
endif()

# pkg-config, found through the installed .pc file only.
if(NOT PKG_CONFIG)
  message(FATAL_ERROR "pkg-config not found")
endif()
set(env ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${prefix}/${LIBDIR}/pkgconfig
        PKG_CONFIG_LIBDIR=${prefix}/${LIBDIR}/pkgconfig)
run("pkg-config" ${env} ${PKG_CONFIG} --cflags --libs scancolor)
string(STRIP "${RUN_OUTPUT}" pc_flags)
separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
separate_arguments(san UNIX_COMMAND "${flags}")
run("pkg-config --modversion" ${env} ${PKG_CONFIG} --modversion scancolor)
message(STATUS "scancolor.pc version ${RUN_OUTPUT}")
run("compiling the pkg-config consumer"
    ${C_COMPILER} ${san} ${CONSUMER_DIR}/main.c ${pc_flags} -o ${WORK_DIR}/pc-consumer)
run("running the pkg-config consumer"
    ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${prefix}/${LIBDIR} ${WORK_DIR}/pc-consumer)
if(NOT RUN_OUTPUT MATCHES "scancolor consumer: ok")
  message(FATAL_ERROR "unexpected output of the pkg-config consumer: ${RUN_OUTPUT}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
