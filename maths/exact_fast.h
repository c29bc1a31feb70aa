// The double-double evaluations that decide almost every result of
// exact_exp and exact_pow; each comes with the bound on its relative error
// that the rounding test uses. u = 2^-53.
#pragma once

#include "double_double.h"
#include "exact_tables.h"

// e^(xh + xl) = (e.hi + e.lo) 2^k, 1 - 2^-11 < e.hi < 2 + 2^-10, with
// |relative error| < 2^-74.3, for |xh| < 1000 and |xl| <= 2^-52 |xh|.
// (The operations are ordered for a short chain of dependent ones.)
struct ScaledDD {
    DD e;
    int k;
};

inline ScaledDD exp_core(double xh, double xl) {
    // Reduction: x = (1024 k + i) ln2/1024 + r, |r| <= ln2/2048 (1 + 2^-30)
    // < 2^-11.53. The nearest integer of x 1024/ln2 through the 1.5 2^52
    // shift (round to nearest, as every SSE2 or IEEE machine does by
    // default); its own rounding only moves r by a relative 2^-30.
    const double shift = 0x1.8p52;
    double kd = (xh * 0x1.71547652b82fep+10 + shift) - shift;
    // |kd| < 2^21 and the first two parts of ln2/1024 have 32 bits, so both
    // products are exact, and r1 = xh - kd C0 is exact: it is a multiple of
    // the smaller of ulp(xh) and 2^-42 with |r1| < 2^-11.4 (or kd = 0, when
    // |xh| < 2^-12).
    double r1 = xh - kd * kLn2By1024[0];
    DD r = two_sum(r1, -kd * kLn2By1024[1]);
    // The third part leaves |ln2/1024 - sum of parts| < 2^-127; kd times it
    // and the additions err by < 2^-100 absolute. r.lo, not renormalised
    // (so that r.hi does not wait for xl), is below 2^-42 (2^-57.6 if xl = 0).
    double rh = r.hi, rl = r.lo + (xl - kd * kLn2By1024[2]);
    int64_t ki = int64_t(kd);
    int i = int(ki & 1023);
    int k = int((ki - i) / 1024);

    // e^r = (1 + r.hi + rest0) (1 + r.lo + r.lo^2/2 + ...) = 1 + r.hi + rest,
    // rest0 = r.hi^2/2 + r.hi^3 (1/6 + r.hi/24 + r.hi^2/120),
    // rest = rest0 + r.lo (1 + r.hi + rest0), all in doubles: Taylor
    // remainder < 2^-78.6, the rounding of r.hi^2 < 2^-77.06 (halved), of
    // each of the two sums < 2^-77.05, the neglected r.lo^2/2 < 2^-85, the
    // rest < 2^-90.
    double sq = rh * rh;
    double cubic = (sq * rh) * ((0x1.5555555555555p-3 + rh * 0x1.5555555555555p-5) + sq * 0x1.1111111111111p-7);
    double rest0 = 0.5 * sq + cubic;
    double rest = rest0 + rl * ((1.0 + rh) + rest0);

    // e^x / 2^k = T (1 + r.hi + rest), T = 2^(i/1024) a double-double (error
    // < 2^-106): T r.hi exactly (two_prod); T.hi rest, the sum of the
    // small terms and its addition each err by < 2^-77.05 relative.
    // In all: < 2^-78.6 + 2^-77.06 + 5 2^-77.05 + 2^-85 < 2^-74.3 relative.
    double th = kExp2Table[i][0], tl = kExp2Table[i][1];
    DD p = two_prod(th, rh);
    double small = tl + (p.lo + tl * rh);
    double low = th * rest + (tl * rest + small);
    DD s = fast_two_sum(th, p.hi);
    return {fast_two_sum(s.hi, s.lo + low), k};
}

// log x as hi + lo with |relative error| < 2^-86 and |lo| < 2^-51 |hi|
// (not renormalised: the caller multiplies it out), for finite x > 0
// (subnormals included). (Ordered for a short chain of dependent operations.)
inline DD log_fast(double x) {
    uint64_t u = bits_of(x);
    int e = 0;
    if (u < (uint64_t(1) << 52)) {  // subnormal: scale into the normals
        x *= 0x1p54;
        u = bits_of(x);
        e = -54;
    }
    // x = m 2^e with m in [0.75, 1.5), so that x near 1 has e = 0 and its
    // logarithm keeps its relative accuracy.
    e += int(u >> 52) - 1023;
    uint64_t mant = u & ((uint64_t(1) << 52) - 1);
    bool below_one = mant >= (uint64_t(1) << 51);
    if (below_one) ++e;
    double m = from_bits(((below_one ? uint64_t(1022) : uint64_t(1023)) << 52) | mant);

    // m = m_i (1 + z) with m_i = 0.75 + i/256 nearest (i from the bits of m:
    // the nearest integer of (m - 0.75) 256), c_i ~ 1/m_i with 26 bits:
    // z = m c_i - 1 is exact as a double-double, |z| < 2^-8.58.
    // (mc - 1 is exact, and 0 or at least 2^-53 >= |mc_lo|.)
    int i = below_one ? int((mant + (uint64_t(1) << 44)) >> 45) - 64
                      : int((mant + (uint64_t(1) << 43)) >> 44) + 64;
    double c = kLogTable[i][0];
    DD ms = split(m);
    double mc = m * c;
    double mc_lo = (ms.hi * c - mc) + ms.lo * c;
    DD z = fast_two_sum(mc - 1.0, mc_lo);

    // log(1 + z) = z - z^2/2 + z^3/3 - z^4/4 + z^5 (1/5 - z/6 + ... - z^5/10)
    // + remainder (< |z|^11/11 < 2^-89 |z|). z^2, z^3/3 and z^4 are
    // double-doubles (errors < 2^-100 |z|); the z^5 tail (< 2^-45) is a
    // double, off by < 10 u of it. The leading terms are added exactly
    // (fast_two_sum: each is smaller than the one before), the small ones
    // (< 2^-44 |z|) with errors < 2^-96 |z|: in all < 2^-88.5 |z|.
    double zh = z.hi, zl = z.lo;
    DD zs = split(zh);
    DD sq = two_prod_split(zs, zh, zh);
    double sql = sq.lo + 2.0 * zh * zl;  // z^2 = sq.hi + sql
    DD cube = two_prod_split(zs, zh, sq.hi);
    cube.lo += sq.lo * zh + 3.0 * sq.hi * zl;
    const double third_hi = 0x1.5555555555555p-2, third_lo = 0x1.5555555555555p-56;  // 1/3
    DD third = two_prod(cube.hi, third_hi);
    third.lo += cube.hi * third_lo + cube.lo * third_hi;
    DD quad = two_square(sq.hi);
    quad.lo += 2.0 * sq.hi * sq.lo + 4.0 * cube.hi * zl;
    double z2 = sq.hi, z4 = quad.hi;
    double tail = z4 * zh * ((0.2 - zh * 0x1.5555555555555p-3) + z2 * (0x1.2492492492492p-3 - zh * 0.125) +
                             z4 * (0x1.c71c71c71c71cp-4 - zh * 0.1));
    DD a4 = fast_two_sum(third.hi, -0.25 * quad.hi);
    DD a2 = fast_two_sum(-0.5 * sq.hi, a4.hi);
    DD q = fast_two_sum(zh, a2.hi);
    double small = ((a2.lo + a4.lo) + (zl - 0.5 * sql)) + (third.lo + (tail - 0.25 * quad.lo));

    // log x = e ln2 - log c_i + log(1 + z). e times the 42-bit first part of
    // ln2 is exact, e times the second errs by < 2^-88; the table's
    // -log c_i by < 2^-106 relative. |log x| > |z|/1.02 whatever i (at worst
    // at the edge of the cells next to m = 1), and |log x| > 0.28 when
    // e != 0: the errors above are below 2^-86 relative to log x.
    // The sums may be fast ones: e ln2 is 0 or larger than log c_i, and
    // e ln2 - log c_i is 0 or larger than 2^-8.1 > |q.hi|.
    double ed = double(e);
    DD a = fast_two_sum(ed * kLn2[0], kLogTable[i][1]);
    DD b = fast_two_sum(a.hi, q.hi);
    double lo = ((a.lo + (kLogTable[i][2] + ed * kLn2[1])) + b.lo) + (q.lo + small);
    return {b.hi, lo};
}

// e.hi + e.lo carries a relative error below err: the double the exact
// value rounds to, if e decides it, else 0 (never a valid answer here).
// fl(e.lo +- err e.hi) errs by < 2^-105 e.hi, which err covers; the two
// sums are correctly rounded and rounding is monotonic.
inline double rounded_if_decided(DD e, double err) {
    double bound = err * e.hi;
    double up = e.hi + (e.lo + bound);
    double down = e.hi + (e.lo - bound);
    return up == down ? up : 0.0;
}

// v 2^k for a double v in [0.5, 4) already rounded to 53 bits: exact unless it
// overflows (then +inf, the correct rounding) or falls below 2^-1022 (the
// caller avoids that: the product would be rounded twice).
inline double scale_normal(double v, int k) {
    if (k > 1000) {
        v *= 0x1p1000;
        k -= 1000;
    }
    return v * from_bits(uint64_t(k + 1023) << 52);
}
