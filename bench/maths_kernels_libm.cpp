// The kernels over the C library's exp and pow (maths_kernels.inc).
#include <math.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "bench/maths_bench.h"
#include "host/mex_api.h"
#include "maths/exact_math.h"
#include "maths/kernel_math.h"

namespace {
inline double maths_exp(double x) { return exp(x); }
inline double maths_pow(double x, double y) { return pow(x, y); }
}  // namespace

#define MATHS_EXP maths_exp
#define MATHS_POW maths_pow
#define MATHS_BUILD libm_build
#include "bench/maths_kernels.inc"
