# The sources of each kernel (its core and its MEX gateway), from the top of
# the tree, and the floating-point flags of gcc and clang. One list for
# every build: CMake (the kernel libraries and the Octave MEX files), the
# Octave package's src/Makefile and build_mex.m all read this file, so keep
# to plain "NAME = words" lines: no continuation lines, no other make syntax.
MEX_KERNELS = kelvora ombrith varnhal
kelvora_SOURCES = kelvora/land_substep.cpp kelvora/run_catchment.cpp kelvora/kelvora_mex.cpp
ombrith_SOURCES = ombrith/route_cascade.cpp ombrith/ombrith_mex.cpp
varnhal_SOURCES = varnhal/smooth_threshold.cpp varnhal/storage_fluxes.cpp varnhal/heun_step.cpp varnhal/step_control.cpp varnhal/integrate_series.cpp varnhal/varnhal_mex.cpp
# Our own correctly rounded exp and pow, compiled into each MEX file with
# MATHS_FLAGS in place of the C library's (the choice KERNELS_MATH=exact).
MATHS_SOURCES = maths/exact_paths.cpp maths/exact_lanes.cpp maths/pow_cases.cpp maths/exact_accurate.cpp maths/fixed_point.cpp maths/exact_tables.cpp
MATHS_FLAGS = -DKERNELS_MATH_EXACT

# The compiler flags of the MEX files; every operation rounded on its own,
# in the written order.
MEX_CXXFLAGS = -O2 -std=c++17
KERNELS_FP_FLAGS = -ffp-contract=off -fno-fast-math
