// Several members' values side by side, one lane each, and the operations
// the model and the integrator use on them. Each lane is rounded exactly as
// the same operation on a double, so the model's arithmetic is written once,
// over the value type: a double, or Lanes. Comparisons give one truth value
// per lane, and a choice between two results is a select.
//
// The benchmarks compile these sources a second time inside a namespace:
// bench/kernel_sources.inc includes the system headers first.
#pragma once

#include <math.h>
#include <stdint.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "four_store.h"
#include "heun.h"

// Four lanes: two SSE2 vectors (the x86-64 baseline), enough independent
// chains to hide the latency of one member's exponentials, powers and
// divisions. Elsewhere plain arrays, lane by lane. Where the processor has
// AVX2, integrate_members takes the four in one AVX register instead
// (avx2_lanes.inc).
constexpr int32_t kLanes = 4;

#ifdef __SSE2__

struct Lanes {
    __m128d p[kLanes / 2];
    Lanes() = default;
    Lanes(double x) {  // every lane alike
        for (int32_t i = 0; i < kLanes / 2; ++i) p[i] = _mm_set1_pd(x);
    }
};

struct LaneMask {
    __m128d p[kLanes / 2];  // all bits set where true
};

#define VARNHAL_LANE_OPERATION(type, op, intrinsic)                                 \
    inline type op(const Lanes& a, const Lanes& b) {                                \
        type r;                                                                      \
        for (int32_t i = 0; i < kLanes / 2; ++i) r.p[i] = intrinsic(a.p[i], b.p[i]); \
        return r;                                                                    \
    }
VARNHAL_LANE_OPERATION(Lanes, operator+, _mm_add_pd)
VARNHAL_LANE_OPERATION(Lanes, operator-, _mm_sub_pd)
VARNHAL_LANE_OPERATION(Lanes, operator*, _mm_mul_pd)
VARNHAL_LANE_OPERATION(Lanes, operator/, _mm_div_pd)
// Ordered comparisons: false where either operand is NaN, as in C.
VARNHAL_LANE_OPERATION(LaneMask, operator<, _mm_cmplt_pd)
VARNHAL_LANE_OPERATION(LaneMask, operator>, _mm_cmpgt_pd)
VARNHAL_LANE_OPERATION(LaneMask, operator<=, _mm_cmple_pd)
#undef VARNHAL_LANE_OPERATION

// Negation and magnitude flip and clear the sign bit, as the scalar forms do.
inline Lanes operator-(const Lanes& a) {
    Lanes r;
    for (int32_t i = 0; i < kLanes / 2; ++i) r.p[i] = _mm_xor_pd(a.p[i], _mm_set1_pd(-0.0));
    return r;
}
inline Lanes magnitude(const Lanes& a) {
    Lanes r;
    for (int32_t i = 0; i < kLanes / 2; ++i) r.p[i] = _mm_andnot_pd(_mm_set1_pd(-0.0), a.p[i]);
    return r;
}
inline Lanes select(const LaneMask& c, const Lanes& a, const Lanes& b) {
    Lanes r;
    for (int32_t i = 0; i < kLanes / 2; ++i) r.p[i] = _mm_or_pd(_mm_and_pd(c.p[i], a.p[i]), _mm_andnot_pd(c.p[i], b.p[i]));
    return r;
}
// lesser(a, b) is a < b ? a : b, greater(a, b) is a > b ? a : b, bit for
// bit: exactly what minpd and maxpd compute, a NaN operand giving b.
inline Lanes lesser(const Lanes& a, const Lanes& b) {
    Lanes r;
    for (int32_t i = 0; i < kLanes / 2; ++i) r.p[i] = _mm_min_pd(a.p[i], b.p[i]);
    return r;
}
inline Lanes greater(const Lanes& a, const Lanes& b) {
    Lanes r;
    for (int32_t i = 0; i < kLanes / 2; ++i) r.p[i] = _mm_max_pd(a.p[i], b.p[i]);
    return r;
}
inline int lane_bits(const LaneMask& c) {
    int bits = 0;
    for (int32_t i = 0; i < kLanes / 2; ++i) bits |= _mm_movemask_pd(c.p[i]) << (2 * i);
    return bits;
}
inline bool any(const LaneMask& c) { return lane_bits(c) != 0; }
inline bool all(const LaneMask& c) { return lane_bits(c) == (1 << kLanes) - 1; }

// One value per lane from kLanes doubles, and back. The loads are
// scalar, so that they follow the scalar stores of the bookkeeping
// without waiting for them to reach the cache.
inline Lanes gather(const double* x) {
    Lanes r;
    for (int32_t i = 0; i < kLanes / 2; ++i) r.p[i] = _mm_loadh_pd(_mm_load_sd(x + 2 * i), x + 2 * i + 1);
    return r;
}
// By halves: kernel_exp4 and kernel_pow4 write their results so.
inline Lanes gather_halves(const double* x) {
    Lanes r;
    for (int32_t i = 0; i < kLanes / 2; ++i) r.p[i] = _mm_loadu_pd(x + 2 * i);
    return r;
}
inline void scatter(const Lanes& a, double* x) {
    for (int32_t i = 0; i < kLanes / 2; ++i) _mm_storeu_pd(x + 2 * i, a.p[i]);
}
inline LaneMask mask_of(const bool* b) {
    LaneMask r;
    for (int32_t i = 0; i < kLanes / 2; ++i)
        r.p[i] = _mm_castsi128_pd(_mm_set_epi64x(-static_cast<int64_t>(b[2 * i + 1]), -static_cast<int64_t>(b[2 * i])));
    return r;
}
// f applied to each lane on its own: the library's exp and pow.
template <typename F>
[[gnu::always_inline]] inline Lanes each_lane(const Lanes& x, F f) {
    Lanes r;
    for (int32_t i = 0; i < kLanes / 2; ++i) {
        const double lo = f(_mm_cvtsd_f64(x.p[i]));
        const double hi = f(_mm_cvtsd_f64(_mm_unpackhi_pd(x.p[i], x.p[i])));
        r.p[i] = _mm_set_pd(hi, lo);
    }
    return r;
}

#else

struct Lanes {
    double v[kLanes];
    Lanes() = default;
    Lanes(double x) {
        for (int32_t k = 0; k < kLanes; ++k) v[k] = x;
    }
};

struct LaneMask {
    bool v[kLanes];
};

#define VARNHAL_LANE_OPERATION(type, op, symbol)                                \
    inline type op(const Lanes& a, const Lanes& b) {                            \
        type r;                                                                  \
        for (int32_t k = 0; k < kLanes; ++k) r.v[k] = a.v[k] symbol b.v[k];      \
        return r;                                                                \
    }
VARNHAL_LANE_OPERATION(Lanes, operator+, +)
VARNHAL_LANE_OPERATION(Lanes, operator-, -)
VARNHAL_LANE_OPERATION(Lanes, operator*, *)
VARNHAL_LANE_OPERATION(Lanes, operator/, /)
VARNHAL_LANE_OPERATION(LaneMask, operator<, <)
VARNHAL_LANE_OPERATION(LaneMask, operator>, >)
VARNHAL_LANE_OPERATION(LaneMask, operator<=, <=)
#undef VARNHAL_LANE_OPERATION

inline Lanes operator-(const Lanes& a) {
    Lanes r;
    for (int32_t k = 0; k < kLanes; ++k) r.v[k] = -a.v[k];
    return r;
}
inline Lanes magnitude(const Lanes& a) {
    Lanes r;
    for (int32_t k = 0; k < kLanes; ++k) r.v[k] = fabs(a.v[k]);
    return r;
}
inline Lanes select(const LaneMask& c, const Lanes& a, const Lanes& b) {
    Lanes r;
    for (int32_t k = 0; k < kLanes; ++k) r.v[k] = c.v[k] ? a.v[k] : b.v[k];
    return r;
}
inline Lanes lesser(const Lanes& a, const Lanes& b) { return select(a < b, a, b); }
inline Lanes greater(const Lanes& a, const Lanes& b) { return select(a > b, a, b); }
inline bool any(const LaneMask& c) {
    bool r = false;
    for (int32_t k = 0; k < kLanes; ++k) r = r || c.v[k];
    return r;
}
inline bool all(const LaneMask& c) {
    bool r = true;
    for (int32_t k = 0; k < kLanes; ++k) r = r && c.v[k];
    return r;
}
inline Lanes gather(const double* x) {
    Lanes r;
    for (int32_t k = 0; k < kLanes; ++k) r.v[k] = x[k];
    return r;
}
inline Lanes gather_halves(const double* x) { return gather(x); }
inline void scatter(const Lanes& a, double* x) {
    for (int32_t k = 0; k < kLanes; ++k) x[k] = a.v[k];
}
inline LaneMask mask_of(const bool* b) {
    LaneMask r;
    for (int32_t k = 0; k < kLanes; ++k) r.v[k] = b[k];
    return r;
}
template <typename F>
Lanes each_lane(const Lanes& x, F f) {
    Lanes r;
    for (int32_t k = 0; k < kLanes; ++k) r.v[k] = f(x.v[k]);
    return r;
}

#endif

#include "lane_model.inc"
