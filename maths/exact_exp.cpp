#include <cstdint>

#include "exact_accurate.h"
#include "exact_fast.h"
#include "exact_math.h"

double exact_exp(double x) {
    // Outside the common case, 2^-54 <= |x| < 706:
    uint64_t ax = bits_of(x) & ~(uint64_t(1) << 63);
    if (ax - bits_of(0x1p-54) >= bits_of(706.0) - bits_of(0x1p-54)) {
        if (x != x) return x + x;  // NaN, quieted
        // ln(DBL_MAX + ulp/2) = 709.78271289338400...: above, +inf; below
        // ln(2^-1075) = -745.13321910194110..., +0 (also for x = -inf).
        if (x > 709.79) return x * 0x1p1023;  // +inf, also for x = +inf
        if (x < -745.14) return 0.0;
        // |x| < 2^-54: e^x is within half an ulp of 1 (below and above).
        if (ax < bits_of(0x1p-54)) return 1.0;
    }
    ScaledDD v = exp_core(x, 0.0);
    if (v.k >= -1020) {  // the result is a normal number
        double r = rounded_if_decided(v.e, 0x1p-74);
        if (r != 0.0) return scale_normal(r, v.k);
    }
    return exp_accurate(x);
}
