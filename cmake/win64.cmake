# The Windows x64 deliverables: build/win64/<kernel>.mexw64 with its help
# file, cross-built by the project in win64/ (MinGW-w64), together with the
# stand-in host and loader that the tests run them with under Wine
# (build/win64-host). `cmake --build build --target win64` builds them, and
# they are part of the default build: with KERNELS_WIN64 AUTO (the default)
# when MinGW-w64 is installed (tools/packages/win64.txt), with ON always.
#
# Every MEX function with an adapter library (<kernel>_adapter: its core
# and gateway) takes part, built from its sources in mex_sources.mk; its
# help file is <kernel>/<kernel>.m, and the functions of MEX_M_FILES go
# beside them. With KERNELS_MATH=exact our exp and pow go in with them, and
# the binaries import no maths from the system C runtime.
set(KERNELS_WIN64_DIR ${CMAKE_BINARY_DIR}/win64)
set(KERNELS_WIN64_HOST_DIR ${CMAKE_BINARY_DIR}/win64-host)

set(KERNELS_WIN64 AUTO CACHE STRING "Cross-build the Windows x64 MEX files: ON, OFF, or AUTO (if MinGW-w64 is there)")
set_property(CACHE KERNELS_WIN64 PROPERTY STRINGS AUTO ON OFF)
set(KERNELS_WIN64_ENABLED OFF)
if(NOT KERNELS_WIN64)
  return()
endif()
find_program(KERNELS_MINGW_CXX x86_64-w64-mingw32-g++-win32)
find_program(KERNELS_MINGW_OBJDUMP x86_64-w64-mingw32-objdump)
if(NOT KERNELS_MINGW_CXX OR NOT KERNELS_MINGW_OBJDUMP)
  if(KERNELS_WIN64 STREQUAL "AUTO")
    message(STATUS "MinGW-w64 not found: no Windows MEX files (install tools/packages/win64.txt)")
    return()
  endif()
  message(FATAL_ERROR "KERNELS_WIN64 is ON but MinGW-w64 (x86_64-w64-mingw32-g++-win32) is not installed")
endif()
set(KERNELS_WIN64_ENABLED ON)

set(KERNELS_WIN64_KERNELS)
set(list_text "set(WIN64_KERNELS")
set(sources_text "")
foreach(kernel kelvora ombrith varnhal ensemble)
  if(TARGET ${kernel}_adapter)
    set(sources ${${kernel}_SOURCES})
    list(APPEND KERNELS_WIN64_KERNELS ${kernel})
    string(APPEND list_text " ${kernel}")
    list(APPEND sources ${KERNELS_MATH_SOURCES})
    string(APPEND sources_text "set(${kernel}_SOURCES \"${sources}\")\n")
    string(APPEND sources_text "set(${kernel}_HELP \"${CMAKE_SOURCE_DIR}/${kernel}/${kernel}.m\")\n")
  endif()
endforeach()
set(m_files "")
foreach(file IN LISTS MEX_M_FILES)
  mex_m_file_place(${file} place)
  string(APPEND m_files " ${CMAKE_SOURCE_DIR}/${file} ${place}")
endforeach()
string(APPEND sources_text "set(WIN64_M_FILES${m_files})\n")
set(kernels_file ${CMAKE_BINARY_DIR}/win64-kernels.cmake)
string(APPEND sources_text "set(WIN64_MATH_FLAGS \"${KERNELS_MATH_FLAGS}\")\n")
file(CONFIGURE OUTPUT ${kernels_file} CONTENT "${list_text})\n${sources_text}" @ONLY)

include(ExternalProject)
ExternalProject_Add(win64
  SOURCE_DIR ${CMAKE_SOURCE_DIR}/win64
  BINARY_DIR ${CMAKE_BINARY_DIR}/win64-build
  PREFIX ${CMAKE_BINARY_DIR}/win64-build
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/win64/toolchain-mingw-w64.cmake
    -DCMAKE_BUILD_TYPE=Release
    -DKERNELS_SOURCE_DIR=${CMAKE_SOURCE_DIR}
    -DWIN64_KERNELS_FILE=${kernels_file}
    -DWIN64_OUTPUT_DIR=${KERNELS_WIN64_DIR}
    -DWIN64_HOST_DIR=${KERNELS_WIN64_HOST_DIR}
    -DWIN64_TEST_HOST=${KERNELS_TESTS}
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON
  # The sub-build's own configure and build output in win64-build/, shown
  # when a step fails.
  LOG_CONFIGURE ON
  LOG_BUILD ON
  LOG_OUTPUT_ON_FAILURE ON)
