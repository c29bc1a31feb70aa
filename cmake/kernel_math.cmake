# KERNELS_MATH: whose exp and pow the kernels call (maths/kernel_math.h).
#   libm   the platform's C library (the default: the bits existing callers
#          may rely on);
#   exact  our own correctly rounded ones (maths/, the exact_math library):
#          the same bits on every compiler, platform and CPU.
# Every build of a kernel takes the choice in one line:
#   - a CMake target that compiles kernel sources: kernels_use_math(<target>);
#   - a build by other means (mkoctfile, the cross build of win64/): add
#     ${KERNELS_MATH_SOURCES} to its sources and ${KERNELS_MATH_FLAGS} (the
#     macro and the library's include folders) to its compiler's arguments;
#     both are empty with libm.
set(KERNELS_MATH libm CACHE STRING "exp and pow of the kernels: libm (the C library's) or exact (our own, correctly rounded)")
set_property(CACHE KERNELS_MATH PROPERTY STRINGS libm exact)
if(NOT KERNELS_MATH MATCHES "^(libm|exact)$")
  message(FATAL_ERROR "KERNELS_MATH is '${KERNELS_MATH}'; it takes libm (the C library's exp and pow, "
                      "the default) or exact (our own correctly rounded ones, the same bits everywhere)")
endif()

set(KERNELS_MATH_SOURCES)
set(KERNELS_MATH_FLAGS)
if(KERNELS_MATH STREQUAL "exact")
  if(NOT TARGET exact_math)
    message(FATAL_ERROR "KERNELS_MATH is exact but there is no exact_math library (maths/CMakeLists.txt)")
  endif()
  get_target_property(sources exact_math SOURCES)
  get_target_property(dir exact_math SOURCE_DIR)
  list(TRANSFORM sources PREPEND ${dir}/ REGEX "^[^/]")
  list(FILTER sources INCLUDE REGEX "\\.(c|cc|cpp|cxx)$")
  set(KERNELS_MATH_SOURCES ${sources})
  set(KERNELS_MATH_FLAGS -DKERNELS_MATH_EXACT -I${CMAKE_SOURCE_DIR} -I${CMAKE_SOURCE_DIR}/maths)
  message(STATUS "Kernels' exp and pow: our own, correctly rounded (KERNELS_MATH=exact)")
else()
  message(STATUS "Kernels' exp and pow: the C library's (KERNELS_MATH=libm)")
endif()
file(GLOB KERNELS_MATH_HEADERS ${CMAKE_SOURCE_DIR}/maths/*.h ${CMAKE_SOURCE_DIR}/maths/*.inc)

function(kernels_use_math target)
  if(KERNELS_MATH STREQUAL "exact")
    target_link_libraries(${target} PUBLIC exact_math)
    target_compile_definitions(${target} PUBLIC KERNELS_MATH_EXACT)
  endif()
endfunction()
