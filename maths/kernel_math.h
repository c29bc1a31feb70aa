// The exp and pow every kernel calls. By default they are the C library's;
// a build with KERNELS_MATH_EXACT uses our own correctly rounded ones,
// which give the same bits on every platform.
#pragma once

#include <math.h>

#ifdef KERNELS_MATH_EXACT
#include "exact_math.h"
inline double kernel_exp(double x) { return exact_exp(x); }
inline double kernel_pow(double x, double y) { return exact_pow(x, y); }
#else
inline double kernel_exp(double x) { return exp(x); }
inline double kernel_pow(double x, double y) { return pow(x, y); }
#endif
