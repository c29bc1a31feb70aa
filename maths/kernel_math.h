// The exp and pow every kernel calls. By default they are the C library's;
// a build with KERNELS_MATH_EXACT uses our own correctly rounded ones,
// which give the same bits on every platform.
//
// The multi-member cores call them over four lanes (kernel_exp4,
// kernel_pow4: r[k] = kernel_exp(x[k])) or an SSE2 pair (kernel_pow2).
// With our own, kKernelMathLanes, the lanes are computed together, each
// lane the scalar function's bits (exact_lanes.h); with the C library's,
// the cores keep calling it lane by lane.
//
// A core's loop that calls the four lanes often chooses their kind once
// (kernel_lanes_fours) and calls kernel_exp4_fours or kernel_exp4_pairs
// (kernel_pow4_...) directly: each the bits of kernel_exp4 (kernel_pow4),
// the fours only where kernel_lanes_fours() holds.
#pragma once

#include <math.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#ifdef KERNELS_MATH_EXACT
#include "exact_lanes.h"
#include "exact_math.h"
constexpr bool kKernelMathLanes = true;
inline double kernel_exp(double x) { return exact_exp(x); }
inline double kernel_pow(double x, double y) { return exact_pow(x, y); }
inline void kernel_exp4(const double* x, double* r) { exact_exp_four(x, r); }
inline void kernel_pow4(const double* x, const double* y, double* r) { exact_pow_four(x, y, r); }
inline bool kernel_lanes_fours() { return exact_lanes_fours(ExactLanes::best); }
inline void kernel_exp4_fours(const double* x, double* r) { exact_exp_fours(x, r); }
inline void kernel_pow4_fours(const double* x, const double* y, double* r) { exact_pow_fours(x, y, r); }
inline void kernel_exp4_pairs(const double* x, double* r) { exact_exp_pairs(x, r); }
inline void kernel_pow4_pairs(const double* x, const double* y, double* r) { exact_pow_pairs(x, y, r); }
#ifdef __SSE2__
inline __m128d kernel_pow2(__m128d x, __m128d y) { return exact_pow_pair(x, y); }
#endif
#else
constexpr bool kKernelMathLanes = false;
inline double kernel_exp(double x) { return exp(x); }
inline double kernel_pow(double x, double y) { return pow(x, y); }
inline void kernel_exp4(const double* x, double* r) {
    for (int k = 0; k < 4; ++k) r[k] = exp(x[k]);
}
inline void kernel_pow4(const double* x, const double* y, double* r) {
    for (int k = 0; k < 4; ++k) r[k] = pow(x[k], y[k]);
}
inline bool kernel_lanes_fours() { return false; }
inline void kernel_exp4_fours(const double* x, double* r) { kernel_exp4(x, r); }
inline void kernel_pow4_fours(const double* x, const double* y, double* r) { kernel_pow4(x, y, r); }
inline void kernel_exp4_pairs(const double* x, double* r) { kernel_exp4(x, r); }
inline void kernel_pow4_pairs(const double* x, const double* y, double* r) { kernel_pow4(x, y, r); }
#ifdef __SSE2__
inline __m128d kernel_pow2(__m128d x, __m128d y) {
    double a[2], b[2];
    _mm_storeu_pd(a, x);
    _mm_storeu_pd(b, y);
    return _mm_set_pd(pow(a[1], b[1]), pow(a[0], b[0]));
}
#endif
#endif
