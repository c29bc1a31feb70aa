# The Linux x86-64 deliverables for MATLAB: build/mexa64/<kernel>.mexa64
# with its help file, part of the default build. Each is linked against
# stub libmx.so and libmex.so made from our own lists of the host
# operations (win64/libmx.def, win64/libmex.def: one list for both
# systems), carries libstdc++ and libgcc with their symbols hidden, exports
# only what mexa64/exports.map names, and binds every C library symbol to a
# version no newer than glibc 2.28 (mexa64/glibc_2_28.h and .c).
#
# Every kernel with an adapter library (<kernel>_adapter: its core and
# gateway) takes part, built from that library's sources and compile
# definitions. KERNELS_MEXA64 AUTO (the default) builds them where the
# compiler is GCC on x86-64 Linux and the flags carry no sanitizer.
set(KERNELS_MEXA64_DIR ${CMAKE_BINARY_DIR}/mexa64)

# kernels_def_names(<file.def> <var>): the names a .def file exports.
function(kernels_def_names def var)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${def})
  file(STRINGS ${def} lines)
  set(in_exports OFF)
  set(names)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE ";.*" "" line "${line}")
    string(STRIP "${line}" line)
    if(line STREQUAL "EXPORTS")
      set(in_exports ON)
    elseif(in_exports AND line MATCHES "^([A-Za-z_][A-Za-z0-9_]*)")
      list(APPEND names ${CMAKE_MATCH_1})
    endif()
  endforeach()
  set(${var} ${names} PARENT_SCOPE)
endfunction()
set(KERNELS_MEXA64 AUTO CACHE STRING "Build the Linux MATLAB MEX files (.mexa64): ON, OFF, or AUTO")
set_property(CACHE KERNELS_MEXA64 PROPERTY STRINGS AUTO ON OFF)
set(KERNELS_MEXA64_ENABLED OFF)
set(KERNELS_MEXA64_KERNELS)
if(NOT KERNELS_MEXA64)
  return()
endif()
set(why "")
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux" OR NOT CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
  set(why "not an x86-64 Linux build")
elseif(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(why "the compiler is not GCC")
elseif(CMAKE_CXX_FLAGS MATCHES "-fsanitize")
  set(why "the flags carry a sanitizer")
endif()
if(why)
  if(KERNELS_MEXA64 STREQUAL "AUTO")
    message(STATUS "No Linux MATLAB MEX files: ${why}")
    return()
  endif()
  message(FATAL_ERROR "KERNELS_MEXA64 is ON but ${why}")
endif()
set(KERNELS_MEXA64_ENABLED ON)

# Stub host libraries, one empty function per listed operation, under the
# sonames the files then name.
set(stub_dir ${CMAKE_BINARY_DIR}/mexa64-stubs)
foreach(lib libmx libmex)
  kernels_def_names(${CMAKE_SOURCE_DIR}/win64/${lib}.def names)
  set(text "// Generated from win64/${lib}.def: link-time stand-ins for the host's ${lib}.so.\n")
  foreach(name IN LISTS names)
    string(APPEND text "void ${name}(void) {}\n")
  endforeach()
  file(CONFIGURE OUTPUT ${stub_dir}/${lib}_stub.c CONTENT "${text}" @ONLY)
  string(REGEX REPLACE "^lib" "" name ${lib})
  add_library(mexa64_stub_${name} SHARED ${stub_dir}/${lib}_stub.c)
  set_target_properties(mexa64_stub_${name} PROPERTIES OUTPUT_NAME ${name}
    LIBRARY_OUTPUT_DIRECTORY ${stub_dir})
endforeach()

# add_mexa64_file(<target> <name> <folder> <sources...>): <folder>/<name>.mexa64
# from the sources, made as the deliverables are.
set(KERNELS_MEXA64_SOURCE ${CMAKE_SOURCE_DIR}/mexa64)
function(add_mexa64_file target name folder)
  set(src ${KERNELS_MEXA64_SOURCE})
  add_library(${target} MODULE ${ARGN} ${src}/glibc_2_28.c ${src}/unload.cpp)
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${name} PREFIX "" SUFFIX ".mexa64"
    LIBRARY_OUTPUT_DIRECTORY ${folder}
    C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
    SKIP_BUILD_RPATH ON LINK_DEPENDS ${src}/exports.map)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_definitions(${target} PRIVATE KERNELS_OWN_HOST)
  target_compile_options(${target} PRIVATE "SHELL:-include ${src}/glibc_2_28.h")
  target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc -Wl,--exclude-libs,ALL
    -Wl,--version-script=${src}/exports.map -Wl,-z,defs -Wl,--as-needed -s)
  target_link_libraries(${target} PRIVATE mexa64_stub_mx mexa64_stub_mex)
endfunction()

foreach(kernel kelvora ombrith varnhal ensemble)
  if(NOT TARGET ${kernel}_adapter)
    continue()
  endif()
  # The MEX sources of mex_sources.mk: the single-member path, as in every
  # MEX build; with KERNELS_MATH=exact our exp and pow too.
  set(sources ${${kernel}_SOURCES} ${KERNELS_MATH_SOURCES})
  get_target_property(definitions ${kernel}_adapter COMPILE_DEFINITIONS)
  list(APPEND KERNELS_MEXA64_KERNELS ${kernel})

  add_mexa64_file(${kernel}_mexa64 ${kernel} ${KERNELS_MEXA64_DIR} ${sources})
  if(kernel STREQUAL "ensemble")
    # Its strings and vectors bring parts of libstdc++ it never calls
    # (random devices, transactional clones), whose C library symbols are
    # newer than glibc 2.28: left out.
    target_link_options(${kernel}_mexa64 PRIVATE -Wl,--gc-sections)
  endif()
  if(definitions)
    target_compile_definitions(${kernel}_mexa64 PRIVATE ${definitions})
  endif()
  add_custom_command(TARGET ${kernel}_mexa64 POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${CMAKE_SOURCE_DIR}/${kernel}/${kernel}.m
            ${KERNELS_MEXA64_DIR}/${kernel}.m
    VERBATIM)
endforeach()

# The functions that go beside the MEX files (MEX_M_FILES).
set(copies)
foreach(file IN LISTS MEX_M_FILES)
  mex_m_file_place(${file} place)
  get_filename_component(folder ${KERNELS_MEXA64_DIR}/${place} DIRECTORY)
  add_custom_command(OUTPUT ${KERNELS_MEXA64_DIR}/${place}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/${file} ${KERNELS_MEXA64_DIR}/${place}
    DEPENDS ${CMAKE_SOURCE_DIR}/${file} VERBATIM)
  list(APPEND copies ${KERNELS_MEXA64_DIR}/${place})
endforeach()
add_custom_target(mexa64_m_files ALL DEPENDS ${copies})
