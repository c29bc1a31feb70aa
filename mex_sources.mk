# The sources of each MEX function (a kernel's core and its gateway), from the top of
# the tree, and the floating-point flags of gcc and clang. One list for
# every build: CMake (the kernel libraries and the Octave MEX files), the
# Octave package's src/Makefile and build_mex.m all read this file, so keep
# to plain "NAME = words" lines: no continuation lines, no other make syntax.
MEX_KERNELS = kelvora ombrith varnhal ensemble
kelvora_SOURCES = kelvora/land_substep.cpp kelvora/run_catchment.cpp kelvora/kelvora_mex.cpp
ombrith_SOURCES = ombrith/route_cascade.cpp ombrith/ombrith_mex.cpp
varnhal_SOURCES = varnhal/smooth_threshold.cpp varnhal/storage_fluxes.cpp varnhal/heun_step.cpp varnhal/step_control.cpp varnhal/integrate_series.cpp varnhal/varnhal_mex.cpp
# The ensemble function: the whole models (models/) over the three kernels'
# cores, without their gateways.
ensemble_SOURCES = models/ensemble.cpp models/kelvora_runs.cpp models/varnhal_runs.cpp models/scheduler.cpp models/threads.cpp kelvora/land_substep.cpp kelvora/run_catchment.cpp kelvora/run_catchments.cpp ombrith/route_cascade.cpp varnhal/smooth_threshold.cpp varnhal/storage_fluxes.cpp varnhal/heun_step.cpp varnhal/step_control.cpp varnhal/integrate_series.cpp varnhal/integrate_members.cpp ensemble/ensemble_mex.cpp
# Functions in the host's own language that go beside the MEX files in
# every build: the measures of fit a calibration through ensemble needs.
MEX_M_FILES = ensemble/nse.m ensemble/kge.m ensemble/log_nse.m ensemble/private/judged_days.m ensemble/private/as_members.m
# Our own correctly rounded exp and pow, compiled into each MEX file with
# MATHS_FLAGS in place of the C library's (the choice KERNELS_MATH=exact).
MATHS_SOURCES = maths/exact_paths.cpp maths/exact_lanes.cpp maths/pow_cases.cpp maths/exact_accurate.cpp maths/fixed_point.cpp maths/exact_tables.cpp
MATHS_FLAGS = -DKERNELS_MATH_EXACT

# The compiler flags of the MEX files; every operation rounded on its own,
# in the written order.
MEX_CXXFLAGS = -O2 -std=c++17
KERNELS_FP_FLAGS = -ffp-contract=off -fno-fast-math
