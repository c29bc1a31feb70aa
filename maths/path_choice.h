// What the processor runs and which build of the steps this process takes
// (exact_paths.cpp), for the lanes (exact_lanes.cpp).
#pragma once

bool processor_has_fma();
bool processor_has_avx2();
// Whether the four lanes are those of AVX2 in this process: with the fused
// build of exact_exp and exact_pow, where the processor has AVX2 (decided
// once, with the build).
bool exact_fours_chosen();
