// The exp and pow every kernel calls. By default they are the C library's;
// a build with KERNELS_MATH_EXACT uses our own correctly rounded ones,
// which give the same bits on every platform.
//
// The multi-member cores call them over four lanes (kernel_exp4,
// kernel_pow4: r[k] = kernel_exp(x[k])) or an SSE2 pair (kernel_pow2).
// With our own, kKernelMathLanes, the lanes are computed together, each
// lane the scalar function's bits (exact_lanes.h); with the C library's,
// the cores keep calling it lane by lane.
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
#ifdef __SSE2__
inline __m128d kernel_pow2(__m128d x, __m128d y) {
    double a[2], b[2];
    _mm_storeu_pd(a, x);
    _mm_storeu_pd(b, y);
    return _mm_set_pd(pow(a[1], b[1]), pow(a[0], b[0]));
}
#endif
#endif
