# add_octave_mex(<name> SOURCES <files...> HEADERS <files...> HELP <file>)
# Builds build/mex/<name>.mex with Octave's mkoctfile, as a user would, and
# puts the help file beside it. The exp and pow of KERNELS_MATH go in too.
set(KERNELS_MEX_DIR ${CMAKE_BINARY_DIR}/mex)

if(KERNELS_OCTAVE)
  find_program(MKOCTFILE mkoctfile REQUIRED)
  find_program(OCTAVE_CLI octave-cli REQUIRED)
  # KERNELS_OCTAVE_RUN, Octave as the tests run it: OCTAVE_CLI without the
  # stray line Octave 7 may print at exit (tools/octave_exit_filter.sh).
  # valgrind takes OCTAVE_CLI itself.
  set(KERNELS_OCTAVE_RUN ${CMAKE_BINARY_DIR}/tools/octave-cli)
  file(GENERATE OUTPUT ${KERNELS_OCTAVE_RUN}
    CONTENT "#!/bin/sh\nexec '${CMAKE_SOURCE_DIR}/tools/octave_exit_filter.sh' '${OCTAVE_CLI}' \"$@\"\n"
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endif()

function(add_octave_mex name)
  if(NOT KERNELS_OCTAVE)
    return()
  endif()
  cmake_parse_arguments(MEX "" "HELP" "SOURCES;HEADERS" ${ARGN})
  set(output ${KERNELS_MEX_DIR}/${name}.mex)
  string(JOIN " " flags ${MEX_CXXFLAGS} ${KERNELS_FP_FLAGS})
  add_custom_command(
    OUTPUT ${output} ${KERNELS_MEX_DIR}/${name}.m
    COMMAND ${CMAKE_COMMAND} -E make_directory ${KERNELS_MEX_DIR}
    COMMAND ${CMAKE_COMMAND} -E env "CXXFLAGS=${flags}"
            ${MKOCTFILE} --mex ${KERNELS_MATH_FLAGS} -o ${output} ${MEX_SOURCES} ${KERNELS_MATH_SOURCES}
    COMMAND ${CMAKE_COMMAND} -E copy ${MEX_HELP} ${KERNELS_MEX_DIR}/${name}.m
    DEPENDS ${MEX_SOURCES} ${MEX_HEADERS} ${MEX_HELP} ${KERNELS_MATH_SOURCES} ${KERNELS_MATH_HEADERS}
    COMMENT "mkoctfile --mex ${name}"
    VERBATIM)
  add_custom_target(${name}_mex ALL DEPENDS ${output})
endfunction()
