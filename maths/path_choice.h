// What the processor runs and which build of the steps this process takes
// (exact_paths.cpp), for the lanes (exact_lanes.cpp).
#pragma once

bool processor_has_fma();
bool processor_has_avx2();
// Whether exact_exp and exact_pow take the fused build in this process, and
// whether, with it, the four lanes are those of AVX2 (decided once).
bool exact_fused_chosen();
bool exact_fours_chosen();
