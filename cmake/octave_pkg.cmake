# The Octave package, build/pkg/<name>-<version>.tar.gz (name and version
# from pkg/DESCRIPTION), in the layout `pkg install` takes:
#   DESCRIPTION, COPYING (our LICENSE), INDEX
#   inst/  the help files, the functions of MEX_M_FILES and the demos
#   src/   pkg/Makefile, mex_sources.mk, and every source of mex_sources.mk
#          with the headers of its folder, host/ and maths/, in the tree's
#          layout (the sources include "../host/..." and "../maths/..."),
#          and kernels_math.mk: the exp and pow of the build that made the
#          package (KERNELS_MATH), which `pkg install` takes unless
#          KERNELS_MATH in its environment names the other
#
# Included by the build, this file defines the target octave_pkg (part of
# the default build); run as a script (cmake -DTOP=... -DOUT=... -P) it
# assembles the package.

# octave_pkg_contents(<top>): OCTAVE_PKG_NAME, OCTAVE_PKG_VERSION, and the
# parallel lists OCTAVE_PKG_FROM (files of <top>, relative) and
# OCTAVE_PKG_TO (their places in the package).
function(octave_pkg_contents top)
  file(STRINGS ${top}/pkg/DESCRIPTION name REGEX "^Name:")
  file(STRINGS ${top}/pkg/DESCRIPTION version REGEX "^Version:")
  string(REGEX REPLACE "^Name:[ \t]*" "" name "${name}")
  string(REGEX REPLACE "^Version:[ \t]*" "" version "${version}")
  string(TOLOWER "${name}" name)
  if(NOT name MATCHES "^[a-z][a-z0-9_]*$" OR NOT version MATCHES "^[0-9]+(\\.[0-9]+)*$")
    message(FATAL_ERROR "pkg/DESCRIPTION: unexpected Name '${name}' or Version '${version}'")
  endif()

  read_mex_sources("")
  set(from pkg/DESCRIPTION LICENSE pkg/INDEX pkg/Makefile mex_sources.mk)
  set(to DESCRIPTION COPYING INDEX src/Makefile src/mex_sources.mk)
  foreach(kernel IN LISTS MEX_KERNELS)
    list(APPEND from ${kernel}/${kernel}.m)
    list(APPEND to inst/${kernel}.m)
  endforeach()
  foreach(file IN LISTS MEX_M_FILES)
    mex_m_file_place(${file} place)
    list(APPEND from ${file})
    list(APPEND to inst/${place})
  endforeach()
  foreach(demo catchment_demo synthetic_catchment ensemble_demo)
    list(APPEND from demo/${demo}.m)
    list(APPEND to inst/${demo}.m)
  endforeach()

  # Every *_SOURCES list, and the headers (.h, .inc) beside each source, in
  # host/ and in maths/.
  set(sources)
  set(folders host maths)
  foreach(variable IN LISTS MEX_SOURCE_LISTS)
    foreach(source IN LISTS ${variable})
      list(APPEND sources ${source})
      get_filename_component(folder ${source} DIRECTORY)
      list(APPEND folders ${folder})
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES folders)
  foreach(folder IN LISTS folders)
    file(GLOB headers RELATIVE ${top} ${top}/${folder}/*.h ${top}/${folder}/*.inc)
    list(APPEND sources ${headers})
  endforeach()
  list(REMOVE_DUPLICATES sources)
  list(SORT sources)
  foreach(source IN LISTS sources)
    list(APPEND from ${source})
    list(APPEND to src/${source})
  endforeach()

  set(OCTAVE_PKG_NAME ${name} PARENT_SCOPE)
  set(OCTAVE_PKG_VERSION ${version} PARENT_SCOPE)
  set(OCTAVE_PKG_FROM ${from} PARENT_SCOPE)
  set(OCTAVE_PKG_TO ${to} PARENT_SCOPE)
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/mex_sources.cmake)

if(CMAKE_SCRIPT_MODE_FILE)
  octave_pkg_contents(${TOP})
  set(stem ${OCTAVE_PKG_NAME}-${OCTAVE_PKG_VERSION})
  # Staged afresh, so that nothing of an earlier package stays in it.
  file(REMOVE_RECURSE ${OUT}/${stem})
  foreach(from to IN ZIP_LISTS OCTAVE_PKG_FROM OCTAVE_PKG_TO)
    get_filename_component(folder ${OUT}/${stem}/${to} DIRECTORY)
    file(MAKE_DIRECTORY ${folder})
    file(COPY_FILE ${TOP}/${from} ${OUT}/${stem}/${to} ONLY_IF_DIFFERENT)
  endforeach()
  file(WRITE ${OUT}/${stem}/src/kernels_math.mk
       "# The exp and pow of the build that made this package: libm or exact.\nKERNELS_MATH ?= ${MATH}\n")
  # Fixed times and order: the same tree gives the same archive.
  file(STRINGS ${TOP}/pkg/DESCRIPTION date REGEX "^Date:")
  string(REGEX REPLACE "^Date:[ \t]*" "" date "${date}")
  file(GLOB_RECURSE members RELATIVE ${OUT} ${OUT}/${stem}/*)
  list(SORT members)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E tar czf ${stem}.tar.gz --format=gnutar --mtime=${date} -- ${members}
    WORKING_DIRECTORY ${OUT}
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "could not write ${OUT}/${stem}.tar.gz")
  endif()
  return()
endif()

set(KERNELS_PKG_DIR ${CMAKE_BINARY_DIR}/pkg)
octave_pkg_contents(${PROJECT_SOURCE_DIR})
set(KERNELS_OCTAVE_PKG ${KERNELS_PKG_DIR}/${OCTAVE_PKG_NAME}-${OCTAVE_PKG_VERSION}.tar.gz)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/pkg/DESCRIPTION)
list(TRANSFORM OCTAVE_PKG_FROM PREPEND ${PROJECT_SOURCE_DIR}/ OUTPUT_VARIABLE pkg_inputs)
add_custom_command(
  OUTPUT ${KERNELS_OCTAVE_PKG}
  COMMAND ${CMAKE_COMMAND} -DTOP=${PROJECT_SOURCE_DIR} -DOUT=${KERNELS_PKG_DIR} -DMATH=${KERNELS_MATH}
          -P ${CMAKE_CURRENT_LIST_FILE}
  DEPENDS ${pkg_inputs} ${CMAKE_CURRENT_LIST_FILE} ${CMAKE_CURRENT_LIST_DIR}/mex_sources.cmake
  COMMENT "Octave package ${OCTAVE_PKG_NAME}-${OCTAVE_PKG_VERSION}.tar.gz"
  VERBATIM)
add_custom_target(octave_pkg ALL DEPENDS ${KERNELS_OCTAVE_PKG})
