# exact_exp and exact_pow against MPFR at 256 bits (mpfr_check.cpp): a sample
# of random arguments over the whole range, the hard cases, and every
# argument the kernels meet in the first 90 days of each basin (two parameter
# sets). The long campaign, and the published lists of hard cases, are
# `make maths-campaign`.
find_library(MPFR_LIBRARY mpfr)
find_path(MPFR_INCLUDE_DIR mpfr.h)
if(NOT TARGET exact_math)
  return()
endif()
if(NOT MPFR_LIBRARY OR NOT MPFR_INCLUDE_DIR)
  message(STATUS "No MPFR tests of exact_exp and exact_pow: install libmpfr-dev (tools/packages/maths.txt)")
  return()
endif()
find_package(Threads REQUIRED)
set(here ${CMAKE_CURRENT_LIST_DIR})
add_executable(mpfr_check ${here}/mpfr_check.cpp ${here}/mpfr_kernel_arguments.cpp ${PROJECT_SOURCE_DIR}/bench/inputs.cpp)
target_include_directories(mpfr_check PRIVATE ${PROJECT_SOURCE_DIR} ${MPFR_INCLUDE_DIR})
# The kernels' arguments are recorded over our exp and pow, whatever KERNELS_MATH says.
set_source_files_properties(${here}/mpfr_kernel_arguments.cpp PROPERTIES COMPILE_DEFINITIONS KERNELS_MATH_EXACT)
target_compile_definitions(mpfr_check PRIVATE KERNELS_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
target_link_libraries(mpfr_check PRIVATE exact_math kelvora_adapter ${MPFR_LIBRARY} Threads::Threads)

set(KERNELS_MOPEX_DIR ${PROJECT_SOURCE_DIR}/data/mopex CACHE PATH "Folder of the mopex basin files")
# Every build of the steps and kind of lanes the processor runs, each
# against the one MPFR value of an argument (MPFR is nearly all of the cost).
add_test(NAME maths.mpfr_random COMMAND mpfr_check random 1000000 --seed 20261218 --threads 2 --path all)
add_test(NAME maths.mpfr_hard COMMAND mpfr_check hard --search 200000 --threads 2 --path all)
add_test(NAME maths.mpfr_kernels
         COMMAND mpfr_check kernels ${KERNELS_MOPEX_DIR} --days 90 --sets 2 --threads 2 --path all)
set_tests_properties(maths.mpfr_random maths.mpfr_hard maths.mpfr_kernels PROPERTIES LABELS maths TIMEOUT 900)
