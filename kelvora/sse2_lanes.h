// Lanes of SSE2 vectors for land_substep.h: Lanes2, two doubles in one
// register, and Lanes4, two such registers side by side. SSE2 is the x86-64
// baseline, and its packed IEEE operations give each lane the bits of the
// scalar operation. Comparisons are the ordered ones of C (false with a
// NaN), except != (true with a NaN), as in C.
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

template <>
struct Lanes<Lanes2> {
    using Mask = Mask2;
    static constexpr int count = 2;
    static Mask2 below(int32_t i, Lanes2 counts) { return Lanes2(static_cast<double>(i)) < counts; }
};

struct Mask4 {
    Mask2 lo, hi;
};

struct Lanes4 {
    Lanes2 lo, hi;
    Lanes4() = default;
    Lanes4(double x) : lo(x), hi(x) {}
    Lanes4(Lanes2 a, Lanes2 b) : lo(a), hi(b) {}
};

inline Lanes4 operator+(Lanes4 a, Lanes4 b) { return Lanes4(a.lo + b.lo, a.hi + b.hi); }
inline Lanes4 operator-(Lanes4 a, Lanes4 b) { return Lanes4(a.lo - b.lo, a.hi - b.hi); }
inline Lanes4 operator*(Lanes4 a, Lanes4 b) { return Lanes4(a.lo * b.lo, a.hi * b.hi); }
inline Lanes4 operator/(Lanes4 a, Lanes4 b) { return Lanes4(a.lo / b.lo, a.hi / b.hi); }
inline Mask4 operator<(Lanes4 a, Lanes4 b) { return Mask4{a.lo < b.lo, a.hi < b.hi}; }
inline Mask4 operator>(Lanes4 a, Lanes4 b) { return Mask4{a.lo > b.lo, a.hi > b.hi}; }
inline Mask4 operator<=(Lanes4 a, Lanes4 b) { return Mask4{a.lo <= b.lo, a.hi <= b.hi}; }
inline Mask4 operator>=(Lanes4 a, Lanes4 b) { return Mask4{a.lo >= b.lo, a.hi >= b.hi}; }
inline Mask4 operator!=(Lanes4 a, Lanes4 b) { return Mask4{a.lo != b.lo, a.hi != b.hi}; }
inline Lanes4 fabs(Lanes4 a) { return Lanes4(fabs(a.lo), fabs(a.hi)); }

inline Mask4 operator&(Mask4 a, Mask4 b) { return Mask4{a.lo & b.lo, a.hi & b.hi}; }
inline Mask4 operator|(Mask4 a, Mask4 b) { return Mask4{a.lo | b.lo, a.hi | b.hi}; }
inline Mask4 andnot(Mask4 a, Mask4 b) { return Mask4{andnot(a.lo, b.lo), andnot(a.hi, b.hi)}; }
inline bool any(Mask4 m) { return (_mm_movemask_pd(m.lo.m) | _mm_movemask_pd(m.hi.m)) != 0; }
inline bool on(Mask4 m, int k) { return k < 2 ? on(m.lo, k) : on(m.hi, k - 2); }
inline unsigned lane_bits(Mask4 m) { return lane_bits(m.lo) | lane_bits(m.hi) << 2; }
inline Lanes4 select(Mask4 m, Lanes4 a, Lanes4 b) { return Lanes4(select(m.lo, a.lo, b.lo), select(m.hi, a.hi, b.hi)); }
inline void set(Mask4 m, Lanes4& x, Lanes4 v) { x = select(m, v, x); }
inline void load(Lanes4& x, const double* p) {
    load(x.lo, p);
    load(x.hi, p + 2);
}
inline void store(double* p, Lanes4 x) {
    store(p, x.lo);
    store(p + 2, x.hi);
}

template <>
struct Lanes<Lanes4> {
    using Mask = Mask4;
    static constexpr int count = 4;
    static Mask4 below(int32_t i, Lanes4 counts) { return Lanes4(static_cast<double>(i)) < counts; }
};
