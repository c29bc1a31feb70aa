// Error-free transformations of doubles (Knuth, Dekker): an unevaluated sum
// hi + lo represents a value to about 106 bits. Built from + - * only; the
// caller compiles with -ffp-contract=off so that nothing is fused.
#pragma once

#include <cstdint>

#include "bits.h"

struct DD {
    double hi, lo;
};

// a + b = s.hi + s.lo exactly, for any a, b.
inline DD two_sum(double a, double b) {
    double s = a + b;
    double bb = s - a;
    double e = (a - (s - bb)) + (b - bb);
    return {s, e};
}

// a + b = s.hi + s.lo exactly, when |a| >= |b| (or a == 0).
inline DD fast_two_sum(double a, double b) {
    double s = a + b;
    return {s, b - (s - a)};
}

// a = hi + lo with 26-bit halves (|a| < 2^995).
inline DD split(double a) {
    double t = 134217729.0 * a;  // 2^27 + 1
    double hi = t - (t - a);
    return {hi, a - hi};
}

// a * b = p.hi + p.lo exactly (no overflow, no underflow below 2^-969).
inline DD two_prod(double a, double b) {
    double p = a * b;
    DD sa = split(a), sb = split(b);
    double e = ((sa.hi * sb.hi - p) + sa.hi * sb.lo + sa.lo * sb.hi) + sa.lo * sb.lo;
    return {p, e};
}

// a * b exactly, with the halves of a already split (a = sa.hi + sa.lo).
inline DD two_prod_split(DD sa, double a, double b) {
    double p = a * b;
    DD sb = split(b);
    double e = ((sa.hi * sb.hi - p) + sa.hi * sb.lo + sa.lo * sb.hi) + sa.lo * sb.lo;
    return {p, e};
}

// a * a exactly.
inline DD two_square(double a) {
    double p = a * a;
    DD s = split(a);
    double e = ((s.hi * s.hi - p) + 2.0 * s.hi * s.lo) + s.lo * s.lo;
    return {p, e};
}
