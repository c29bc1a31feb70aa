// The double-double evaluations that decide almost every result of
// exact_exp and exact_pow; each comes with the bound on its relative error
// that the rounding test uses. u = 2^-53.
#pragma once

#include "double_double.h"
#include "exact_tables.inc"

// e^(xh + xl) = (e.hi + e.lo) 2^k, 1 - 2^-11 < e.hi < 2 + 2^-10, with
// |relative error| < 2^-74.5, for |xh| < 1000 and |xl| <= 2^-52 |xh|.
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
    // and the additions err by < 2^-100 absolute; then |r.lo| < 2^-64.5.
    r = two_sum(r.hi, r.lo + (xl - kd * kLn2By1024[2]));
    int64_t ki = int64_t(kd);
    int i = int(ki & 1023);
    int k = int((ki - i) / 1024);

    // e^r = 1 + r.hi + rest, rest = r.hi^2/2 + r.hi^3 (1/6 + r.hi/24 + r.hi^2/120)
    // + r.lo (1 + r.hi), all in doubles: Taylor remainder < 2^-78.6, the
    // rounding of r.hi^2 < 2^-77.06 (halved), of the sum < 2^-77, the rest
    // < 2^-86.
    double rh = r.hi, rl = r.lo;
    double sq = rh * rh;
    double cubic = sq * rh * (0x1.5555555555555p-3 + rh * (0x1.5555555555555p-5 + rh * 0x1.1111111111111p-7));
    double rest = 0.5 * sq + (cubic + rl * (1.0 + rh));

    // e^x / 2^k = T (1 + r.hi + rest), T = 2^(i/1024) a double-double (error
    // < 2^-106): T r.hi exactly (two_prod); T.hi rest, the sum of the
    // small terms and its addition each err by < 2^-77 relative.
    // In all: < 2^-78.6 + 2^-77.06 + 4 2^-77 < 2^-74.5 relative.
    double th = kExp2Table[i][0], tl = kExp2Table[i][1];
    DD p = two_prod(th, rh);
    double small = tl + (p.lo + tl * (rh + rest));
    double low = th * rest + small;
    DD s = fast_two_sum(th, p.hi);
    return {fast_two_sum(s.hi, s.lo + low), k};
}

// log x as a double-double with |relative error| < 2^-86, for finite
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
    // (mc.hi - 1 is exact, and 0 or at least 2^-53 >= |mc.lo|.)
    DD mc = two_prod(m, kLogTable[i][0]);
    DD z = fast_two_sum(mc.hi - 1.0, mc.lo);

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
    DD third = two_prod(cube.hi, kThird[0]);
    third.lo += cube.hi * kThird[1] + cube.lo * kThird[0];
    DD quad = two_square(sq.hi);
    quad.lo += 2.0 * sq.hi * sq.lo + 4.0 * cube.hi * zl;
    // (Estrin's scheme, for a shorter chain of dependent operations.)
    double z2 = sq.hi, z4 = quad.hi;
    double tail = z4 * zh * ((0.2 - zh * 0x1.5555555555555p-3) + z2 * (0x1.2492492492492p-3 - zh * 0.125) +
                             z4 * (0x1.c71c71c71c71cp-4 - zh * 0.1));
    DD a4 = fast_two_sum(third.hi, -0.25 * quad.hi);
    DD a2 = fast_two_sum(-0.5 * sq.hi, a4.hi);
    DD q = fast_two_sum(zh, a2.hi);
    q.lo += a2.lo + (a4.lo + (zl + (-0.5 * sql + (third.lo + (tail - 0.25 * quad.lo)))));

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
