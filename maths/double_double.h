// Error-free transformations of doubles (Knuth, Dekker): an unevaluated sum
// hi + lo represents a value to about 106 bits. Built from + - * only; the
// caller compiles with -ffp-contract=off so that nothing is fused. The
// products are templates over the value type, so that they serve lanes of
// doubles (lane_values.h) as well, lane by lane the same doubles.
#pragma once

#include <cstdint>

#include "bits.h"

// A value as an unevaluated sum hi + lo, lane by lane.
template <typename V>
struct Parts {
    V hi, lo;
};
using DD = Parts<double>;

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
template <typename V>
inline Parts<V> split(V a) {
    const V t = a * 134217729.0;  // 2^27 + 1
    const V hi = t - (t - a);
    return {hi, a - hi};
}

// Dekker's exact products: a * b = p.hi + p.lo, p.hi the rounded product
// and p.lo its error (no overflow, no underflow below 2^-969). The error
// is unique, so a fused multiply-add, a*b - p.hi rounded once, gives the
// same p.lo.
template <typename V>
inline Parts<V> dekker_product(V a, V b) {
    const V p = a * b;
    const Parts<V> sa = split(a), sb = split(b);
    const V e = ((sa.hi * sb.hi - p) + sa.hi * sb.lo + sa.lo * sb.hi) + sa.lo * sb.lo;
    return {p, e};
}

// The same when b has at most 26 significant bits: b needs no split, and
// sa.hi b and sa.lo b are exact.
template <typename V>
inline Parts<V> dekker_product_short(V a, V b) {
    const V p = a * b;
    const Parts<V> sa = split(a);
    return {p, (sa.hi * b - p) + sa.lo * b};
}

// a * a exactly.
template <typename V>
inline Parts<V> dekker_square(V a) {
    const V p = a * a;
    const Parts<V> s = split(a);
    const V e = ((s.hi * s.hi - p) + 2.0 * s.hi * s.lo) + s.lo * s.lo;
    return {p, e};
}
