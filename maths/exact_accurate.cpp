// Fixed-point evaluation with 32 frac bits per limb, frac = 8, 16, 32, ...
// limbs, until the result's rounding is decided.
//
// Error bound. Every fixed-point operation truncates once, by less than
// u = 2^(-32 frac); additions are exact; each series has N <= 32 frac terms
// (each gains at least a bit). In units of u, with F = frac >= 8:
//   ln2, series of 2 atanh(1/3): < 2 N < 2^6 F (absolute).
//   e^t: s = t - k ln2 (|k| < 1100) errs by err(t) + 2^16.1 F; the Taylor
//   series of e^(s/2^12) adds < 3 N + 3; the twelve squarings multiply the
//   relative error by 2^12 and add < 2^13: e^t is within a relative
//   err(t) + 2^19 F.
//   log x = e ln2 + log m (|e| < 1130), log m = Y + log(1 + d) with Y a
//   double, d = m e^-Y - 1 (|d| < 2^-52, e^-Y as above): < 2^20.3 F.
//   t = y log x, |y| < 2^63, |log x| < 745: < 2^63 2^20.3 F + 2^10 < 2^84 F.
// So e^t errs by less than 2^85 F relative, and by less than 2^128 u on the
// fixed-point result (in [0.7, 1.42]) for any frac < 2^40 limbs: the
// rounding test allows that 2^128 u. The loop ends because e^x (x != 0
// rational) is transcendental and x^y, outside the cases exact_pow settles
// first, is never a double or a midpoint.
#include "exact_accurate.h"

#include <cstdint>

#include "double_double.h"
#include "exact_tables.h"
#include "fixed_point.h"

namespace {

// log_fast, for its double near log m; the products as the portable build
// has them (the same doubles in every build).
#include "dekker_products.inc"
#include "second_step.inc"

const int kHalvings = 12;

struct ScaledFixed {
    Fixed m;  // the value is m 2^k
    long k;
};

long nearest_integer(double v) { return long(v < 0 ? v - 0.5 : v + 0.5); }

// ln2 = 2 atanh(1/3) = sum over j of 2 / ((2j + 1) 3^(2j+1)).
Fixed ln2_fixed(int limbs) {
    Fixed power = fixed_div_small(fixed_from_double(2.0, limbs), 3);
    Fixed sum = power;
    for (uint32_t j = 1;; ++j) {
        power = fixed_div_small(power, 9);
        if (fixed_is_zero(power)) break;
        sum = fixed_add(sum, fixed_div_small(power, 2 * j + 1));
    }
    return sum;
}

Fixed times_integer(const Fixed& a, long k) {
    Fixed r = fixed_mul_small(a, uint32_t(k < 0 ? -k : k));
    return k < 0 ? fixed_neg(r) : r;
}

// e^t for |t| < 800: t = k ln2 + s, e^s = (e^(s/2^12))^(2^12).
ScaledFixed exp_fixed(const Fixed& t, const Fixed& ln2) {
    int limbs = int(t.limb.size());
    long k = nearest_integer(fixed_to_double(t) * 1.4426950408889634);
    Fixed s = fixed_shift(fixed_sub(t, times_integer(ln2, k)), -kHalvings);
    Fixed one = fixed_from_double(1.0, limbs);
    Fixed sum = one, term = one;
    for (uint32_t j = 1;; ++j) {
        term = fixed_div_small(fixed_mul(term, s), j);
        if (fixed_is_zero(term)) break;
        sum = fixed_add(sum, term);
    }
    for (int j = 0; j < kHalvings; ++j) sum = fixed_mul(sum, sum);
    return {sum, k};
}

// log x for finite x > 0: x = m 2^e with m in [0.75, 1.5); Y, log_fast's
// double near log m, is corrected by log(1 + d), d = m e^-Y - 1 (|d| < 2^-52).
Fixed log_fixed(double x, const Fixed& ln2) {
    int limbs = int(ln2.limb.size());
    int e = 0;
    if (bits_of(x) < (uint64_t(1) << 52)) {
        x *= 0x1p54;
        e = -54;
    }
    uint64_t u = bits_of(x);
    e += int(u >> 52) - 1023;
    uint64_t mant = u & ((uint64_t(1) << 52) - 1);
    uint64_t biased = mant >= (uint64_t(1) << 51) ? 1022 : 1023;
    if (biased == 1022) ++e;
    double m = from_bits((biased << 52) | mant);

    Fixed y = fixed_from_double(log_fast(m).hi, limbs);
    ScaledFixed w = exp_fixed(fixed_neg(y), ln2);
    Fixed one = fixed_from_double(1.0, limbs);
    Fixed d = fixed_sub(fixed_shift(fixed_mul(w.m, fixed_from_double(m, limbs)), int(w.k)), one);
    // log(1 + d) = d - d^2/2 + d^3/3 - ...
    Fixed sum = d, power = d;
    for (uint32_t j = 2;; ++j) {
        power = fixed_mul(power, d);
        if (fixed_is_zero(power)) break;
        Fixed term = fixed_div_small(power, j);
        sum = (j & 1) ? fixed_add(sum, term) : fixed_sub(sum, term);
    }
    return fixed_add(fixed_add(y, sum), times_integer(ln2, e));
}

// Whether every value within 2^128 u of v.m (v.m >= 1/2) times 2^v.k rounds
// to the same double; if so, *r is that double.
bool decided(const ScaledFixed& v, double* r) {
    int limbs = int(v.m.limb.size());
    Fixed slack = fixed_zero(limbs);
    slack.limb[4] = 1;
    Fixed low = fixed_sub(v.m, slack), high = fixed_add(v.m, slack);
    int e0 = -32 * (limbs - 2) + int(v.k);
    double a = round_scaled(low.limb.data(), limbs, e0);
    double b = round_scaled(high.limb.data(), limbs, e0);
    *r = a;
    return a == b;
}

}  // namespace

double exp_accurate(double x) {
    for (int frac = 8;; frac *= 2) {
        Fixed ln2 = ln2_fixed(frac + 2);
        double r;
        if (decided(exp_fixed(fixed_from_double(x, frac + 2), ln2), &r)) return r;
    }
}

double pow_accurate(double x, double y) {
    for (int frac = 8;; frac *= 2) {
        Fixed ln2 = ln2_fixed(frac + 2);
        Fixed t = fixed_mul(fixed_from_double(y, frac + 2), log_fixed(x, ln2));
        double r;
        if (decided(exp_fixed(t, ln2), &r)) return r;
    }
}
