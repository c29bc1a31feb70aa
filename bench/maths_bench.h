// The kernels built twice more, once over each exp and pow (the C
// library's and our exact_exp/exact_pow), whatever KERNELS_MATH says, so
// that one run of bench_maths times both side by side.
#pragma once

#include "bench/inputs.h"

namespace libm_build {
void run_kelvora(const KelvoraCase& c, double* quick, double* daily, double* base);
void run_varnhal(const VarnhalCase& c, double* states);
}  // namespace libm_build

namespace exact_build {
void run_kelvora(const KelvoraCase& c, double* quick, double* daily, double* base);
void run_varnhal(const VarnhalCase& c, double* states);
}  // namespace exact_build
