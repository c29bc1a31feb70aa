// exact_exp and exact_pow under C names, for the reference models' ctypes
// (ieee.py) in a build whose kernels call them (KERNELS_MATH=exact).
#include "maths/exact_math.h"

extern "C" double reference_exp(double x) { return exact_exp(x); }
extern "C" double reference_pow(double x, double y) { return exact_pow(x, y); }
