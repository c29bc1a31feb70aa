// The values the first step (first_step.inc) is written over: a double, or
// Double2, the two lanes of an SSE2 register (the x86-64 baseline), each
// lane rounded exactly as the same operation on a double. Beside each
// value type, the integer view of its bits (uint64_t, Bits2), its truth
// values (bool, Mask2) and the table reads of the first step. Double4, the
// four lanes of an AVX register, is in lane_values_avx2.inc.
#pragma once

#include <math.h>
#include <stdint.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "bits.h"
#include "double_double.h"
#include "square_root.h"

// ---- one lane: double, uint64_t, bool ----

template <int n>
inline uint64_t shift_left(uint64_t b) {
    return b << n;
}
template <int n>
inline uint64_t shift_right(uint64_t b) {
    return b >> n;
}
inline double magnitude_of(double x) { return fabs(x); }
inline bool every(bool m) { return m; }

// Row i of a table: its columns are read where they are used.
template <int N, int W>
inline const double* read_row(const double (*table)[W], uint64_t i) {
    return table[i];
}

// ---- two lanes: Double2, Bits2, Mask2 ----
#ifdef __SSE2__

struct Double2 {
    __m128d v;
    Double2() = default;
    Double2(double x) : v(_mm_set1_pd(x)) {}
    explicit Double2(__m128d x) : v(x) {}
};
struct Bits2 {
    __m128i v;
    Bits2() = default;
    Bits2(uint64_t x) : v(_mm_set1_epi64x(static_cast<int64_t>(x))) {}
    explicit Bits2(__m128i x) : v(x) {}
};
struct Mask2 {
    __m128d m;
};

inline Double2 operator+(Double2 a, Double2 b) { return Double2(_mm_add_pd(a.v, b.v)); }
inline Double2 operator-(Double2 a, Double2 b) { return Double2(_mm_sub_pd(a.v, b.v)); }
inline Double2 operator*(Double2 a, Double2 b) { return Double2(_mm_mul_pd(a.v, b.v)); }
inline Double2 operator/(Double2 a, Double2 b) { return Double2(_mm_div_pd(a.v, b.v)); }
inline Double2 square_root(Double2 x) { return Double2(_mm_sqrt_pd(x.v)); }
inline Mask2 operator==(Double2 a, Double2 b) { return Mask2{_mm_cmpeq_pd(a.v, b.v)}; }
inline Mask2 operator<(Double2 a, Double2 b) { return Mask2{_mm_cmplt_pd(a.v, b.v)}; }
inline Mask2 operator>=(Double2 a, Double2 b) { return Mask2{_mm_cmpge_pd(a.v, b.v)}; }
inline Mask2 operator<=(Double2 a, Double2 b) { return Mask2{_mm_cmple_pd(a.v, b.v)}; }
inline Mask2 operator&(Mask2 a, Mask2 b) { return Mask2{_mm_and_pd(a.m, b.m)}; }
inline Double2 magnitude_of(Double2 x) { return Double2(_mm_andnot_pd(_mm_set1_pd(-0.0), x.v)); }
// Bit k: lane k is true.
inline unsigned lane_bits(Mask2 m) { return static_cast<unsigned>(_mm_movemask_pd(m.m)); }
inline bool every(Mask2 m) { return lane_bits(m) == 3; }

inline Bits2 operator+(Bits2 a, Bits2 b) { return Bits2(_mm_add_epi64(a.v, b.v)); }
inline Bits2 operator-(Bits2 a, Bits2 b) { return Bits2(_mm_sub_epi64(a.v, b.v)); }
inline Bits2 operator&(Bits2 a, Bits2 b) { return Bits2(_mm_and_si128(a.v, b.v)); }
inline Bits2 operator|(Bits2 a, Bits2 b) { return Bits2(_mm_or_si128(a.v, b.v)); }
template <int n>
inline Bits2 shift_left(Bits2 b) {
    return Bits2(_mm_slli_epi64(b.v, n));
}
template <int n>
inline Bits2 shift_right(Bits2 b) {
    return Bits2(_mm_srli_epi64(b.v, n));
}
inline Bits2 bits_of(Double2 x) { return Bits2(_mm_castpd_si128(x.v)); }
inline Double2 from_bits(Bits2 b) { return Double2(_mm_castsi128_pd(b.v)); }

// Columns 0..N-1 of rows i (lane by lane) of a table of W columns.
template <int N>
struct Columns2 {
    Double2 column[N];
    Double2 operator[](int n) const { return column[n]; }
};
template <int N, int W>
inline Columns2<N> read_row(const double (*table)[W], Bits2 i) {
    static_assert((N + 1) / 2 * 2 <= W, "rows are read two columns at a time");
    const int64_t i0 = _mm_cvtsi128_si64(i.v), i1 = _mm_cvtsi128_si64(_mm_unpackhi_epi64(i.v, i.v));
    Columns2<N> out;
    for (int n = 0; n < N; n += 2) {
        const __m128d a = _mm_loadu_pd(&table[i0][n]), b = _mm_loadu_pd(&table[i1][n]);
        out.column[n] = Double2(_mm_unpacklo_pd(a, b));
        if (n + 1 < N) out.column[n + 1] = Double2(_mm_unpackhi_pd(a, b));
    }
    return out;
}
#endif
