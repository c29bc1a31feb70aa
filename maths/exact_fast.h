// The double-double evaluations that decide almost every result of
// exact_exp and exact_pow; each comes with the bound on its relative error
// that the rounding test uses. u = 2^-53.
#pragma once

#include "double_double.h"
#include "exact_tables.inc"

// e^(xh + xl) = (e.hi + e.lo) 2^k, 1 - 2^-8 < e.hi < 2 + 2^-7, with
// |relative error| < 2^-78, for |xh| < 2^11 and |xl| <= 2^-52 |xh|.
struct ScaledDD {
    DD e;
    int k;
};

inline ScaledDD exp_core(double xh, double xl) {
    // Reduction: x = (128 k + i) ln2/128 + r, |r| <= ln2/256 (1 + 2^-34).
    // The nearest integer of x 128/ln2 through the 1.5 2^52 shift (round to
    // nearest, as every SSE2 or IEEE machine does by default); its own
    // rounding only moves r by a relative 2^-35 of ln2/256.
    const double shift = 0x1.8p52;
    double kd = (xh * 0x1.71547652b82fep+7 + shift) - shift;
    // |kd| < 2^18 and the first two parts of ln2/128 have 35 bits, so both
    // products are exact, and r1 = xh - kd C0 is exact: it is a multiple of
    // the smaller of ulp(xh) and ulp(C0) with |r1| < 2^-8 (or kd = 0).
    double r1 = xh - kd * kLn2By128[0];
    DD r = two_sum(r1, -kd * kLn2By128[1]);
    // The third part leaves |ln2/128 - sum of parts| < 2^-133; kd times it
    // and the additions below err by < 2^-100 absolute.
    r = two_sum(r.hi, r.lo + (xl - kd * kLn2By128[2]));
    int64_t ki = int64_t(kd);
    int i = int(ki & 127);
    int k = int((ki - i) / 128);

    // e^r - 1 = r + r^2/2 + r^3 (1/6 + r/24 + ... + r^4/5040) + remainder,
    // |r| < 2^-8.52: the Taylor remainder is < 1.01 r^8/8! < 2^-83.4. The
    // double evaluation of the cubic tail, |tail| < 2^-28.1, errs by less
    // than 5 u of it: < 2^-78.8. r.hi^2 is exact (two_prod); the r.lo
    // terms keep r.lo (1 + r.hi + r.hi^2/2), leaving < 2^-86.
    double rh = r.hi, rl = r.lo;
    DD sq = two_prod(rh, rh);
    double cube = sq.hi * rh;
    double tail = cube * (0x1.5555555555555p-3 +
                          rh * (0x1.5555555555555p-5 +
                                rh * (0x1.1111111111111p-7 +
                                      rh * (0x1.6c16c16c16c17p-10 + rh * 0x1.a01a01a01a01ap-13))));
    DD u2 = fast_two_sum(0.5 * sq.hi, tail);
    DD q = fast_two_sum(rh, u2.hi);
    q.lo += u2.lo + (0.5 * sq.lo + (rl + rl * (rh + 0.5 * sq.hi)));

    // e^x / 2^k = T (1 + q), T = 2^(i/128) as a double-double (error < 2^-106).
    // Rounding errors here are < 2^-100 relative.
    double th = kExp2Table[i][0], tl = kExp2Table[i][1];
    DD p = two_prod(th, q.hi);
    double low = tl + (p.lo + (th * q.lo + tl * q.hi));
    DD s = fast_two_sum(th, p.hi);
    s = fast_two_sum(s.hi, s.lo + low);
    return {s, k};
}

// log x as a double-double with |relative error| < 2^-77.5, for finite
// x > 0 (subnormals included).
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
    uint64_t biased = mant >= (uint64_t(1) << 51) ? 1022 : 1023;
    if (biased == 1022) ++e;
    double m = double_of((biased << 52) | mant);

    // m = m_i (1 + z) with m_i = 0.75 + i/256 nearest, c_i ~ 1/m_i: z = m c_i - 1
    // is exact as a double-double, |z| < (1/512)(1/0.75)(1 + 2^-40) < 2^-8.58.
    int i = int((m - 0.75) * 256.0 + 0.5);
    DD mc = two_prod(m, kLogTable[i][0]);
    DD z = two_sum(mc.hi - 1.0, mc.lo);

    // log(1 + z) = z - z^2/2 + z^3/3 + z^4 (-1/4 + z/5 - ... - z^6/10) + remainder
    // (< |z|^11/11 < 2^-89.7 |z|). z^2 and z^3/3 are double-doubles (errors
    // < 2^-100 |z|); the double evaluation of the z^4 tail (< 2^-36.3)
    // errs by less than 4 u of it, < 2^-78.9 |z|.
    double zh = z.hi, zl = z.lo;
    DD sq = two_prod(zh, zh);
    double sql = sq.lo + 2.0 * zh * zl;
    DD cube = two_prod(sq.hi, zh);
    cube.lo += sq.lo * zh + 3.0 * sq.hi * zl;
    DD third = two_prod(cube.hi, kThird[0]);
    third.lo += cube.hi * kThird[1] + cube.lo * kThird[0];
    double z4 = sq.hi * sq.hi;
    double tail = z4 * (-0.25 + zh * (0.2 + zh * (-0x1.5555555555555p-3 +
                   zh * (0x1.2492492492492p-3 + zh * (-0.125 +
                   zh * (0x1.c71c71c71c71cp-4 + zh * -0.1))))));
    DD u2 = fast_two_sum(-0.5 * sq.hi, third.hi);
    DD q = fast_two_sum(zh, u2.hi);
    q.lo += u2.lo + (zl + (-0.5 * sql + (third.lo + tail)));

    // log x = e ln2 - log c_i + log(1 + z). e times the 42-bit first part of
    // ln2 is exact. |log x| > |z|/1.02 whatever i (at worst at the edge of
    // the cells next to m = 1), so the errors above, summed, are below
    // 2^-78.5 relative to log x.
    double ed = double(e);
    DD a = two_sum(ed * kLn2[0], kLogTable[i][1]);
    DD b = two_sum(a.hi, q.hi);
    double lo = a.lo + b.lo + q.lo + (kLogTable[i][2] + ed * kLn2[1]);
    return fast_two_sum(b.hi, lo);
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
    return v * double_of(uint64_t(k + 1023) << 52);
}
