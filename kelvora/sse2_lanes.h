// Lanes of an SSE2 vector for land_substep.h: Lanes2, two doubles in one
// register. SSE2 is the x86-64 baseline, and its packed IEEE operations
// give each lane the bits of the scalar operation. Comparisons are the
// ordered ones of C (false with a NaN), except != (true with a NaN), as in C.
#pragma once

#include <emmintrin.h>
#include <stdint.h>

#include "land_substep.h"

struct Mask2 {
    __m128d m;
};

struct Lanes2 {
    __m128d v;
    Lanes2() = default;
    Lanes2(double x) : v(_mm_set1_pd(x)) {}
    explicit Lanes2(__m128d x) : v(x) {}
};

inline Lanes2 operator+(Lanes2 a, Lanes2 b) { return Lanes2(_mm_add_pd(a.v, b.v)); }
inline Lanes2 operator-(Lanes2 a, Lanes2 b) { return Lanes2(_mm_sub_pd(a.v, b.v)); }
inline Lanes2 operator*(Lanes2 a, Lanes2 b) { return Lanes2(_mm_mul_pd(a.v, b.v)); }
inline Lanes2 operator/(Lanes2 a, Lanes2 b) { return Lanes2(_mm_div_pd(a.v, b.v)); }
inline Mask2 operator<(Lanes2 a, Lanes2 b) { return Mask2{_mm_cmplt_pd(a.v, b.v)}; }
inline Mask2 operator>(Lanes2 a, Lanes2 b) { return Mask2{_mm_cmpgt_pd(a.v, b.v)}; }
inline Mask2 operator<=(Lanes2 a, Lanes2 b) { return Mask2{_mm_cmple_pd(a.v, b.v)}; }
inline Mask2 operator>=(Lanes2 a, Lanes2 b) { return Mask2{_mm_cmpge_pd(a.v, b.v)}; }
inline Mask2 operator!=(Lanes2 a, Lanes2 b) { return Mask2{_mm_cmpneq_pd(a.v, b.v)}; }
inline Lanes2 fabs(Lanes2 a) { return Lanes2(_mm_andnot_pd(_mm_set1_pd(-0.0), a.v)); }

inline Mask2 operator&(Mask2 a, Mask2 b) { return Mask2{_mm_and_pd(a.m, b.m)}; }
inline Mask2 operator|(Mask2 a, Mask2 b) { return Mask2{_mm_or_pd(a.m, b.m)}; }
inline Mask2 andnot(Mask2 a, Mask2 b) { return Mask2{_mm_andnot_pd(a.m, b.m)}; }
inline bool any(Mask2 m) { return _mm_movemask_pd(m.m) != 0; }
inline bool on(Mask2 m, int k) { return (_mm_movemask_pd(m.m) >> k) & 1; }
inline unsigned lane_bits(Mask2 m) { return static_cast<unsigned>(_mm_movemask_pd(m.m)); }
inline Lanes2 select(Mask2 m, Lanes2 a, Lanes2 b) {
    return Lanes2(_mm_or_pd(_mm_and_pd(m.m, a.v), _mm_andnot_pd(m.m, b.v)));
}
inline void set(Mask2 m, Lanes2& x, Lanes2 v) { x = select(m, v, x); }
// From the lanes' values, which are often in registers just computed.
inline void load(Lanes2& x, const double* p) { x = Lanes2(_mm_set_pd(p[1], p[0])); }
inline void store(double* p, Lanes2 x) { _mm_storeu_pd(p, x.v); }
// pow in both lanes (kernel_math.h), each lane the scalar pow's bits.
inline Lanes2 pow_lanes(Lanes2 x, Lanes2 y) { return Lanes2(kernel_pow2(x.v, y.v)); }
// pow in the lanes of m, each the scalar pow's bits; the other lane's
// result is not used. A lone lane takes the scalar pow, which it waits on
// for less time than on the pair's.
inline Lanes2 pow_lanes(Mask2 m, Lanes2 x, Lanes2 y) {
    const unsigned bits = lane_bits(m);
    if (bits == 3) return pow_lanes(x, y);
    if (bits == 0) return Lanes2(0.0);
    double a[2], b[2];
    store(a, x);
    store(b, y);
    return Lanes2(kernel_pow(a[bits - 1], b[bits - 1]));
}

template <>
struct Lanes<Lanes2> {
    using Mask = Mask2;
    static constexpr int count = 2;
    static Mask2 below(int32_t i, Lanes2 counts) { return Lanes2(static_cast<double>(i)) < counts; }
};
