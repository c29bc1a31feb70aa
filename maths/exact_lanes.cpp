// exact_exp and exact_pow over lanes: the first step on SSE2 pairs (Dekker's
// products) and, where the compiler makes them, on AVX2 fours (fused
// products); every lane the first step leaves goes to the scalar function.
// A lane decided by the first step holds the correctly rounded result, which
// is the scalar function's.
#include "exact_lanes.h"

#include <stdint.h>

#include <type_traits>

#include "double_double.h"
#include "exact_math.h"
#include "exact_paths.h"
#include "exact_tables.h"
#include "lane_values.h"
#include "path_choice.h"

// Not under MinGW, whose stack on Windows need not hold the 32-byte spills
// of AVX registers aligned.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && !defined(_WIN32)
#define KERNELS_FOUR_LANES 1
#include <immintrin.h>
#endif

namespace {

// r[k] = exact_exp(x[k]) (exact_pow(x[k], y[k])) for the lanes not in
// `decided`. (Out of line: the lanes' common path then saves no registers.)
[[gnu::noinline]] void exp_left(unsigned decided, int lanes, const double* x, double* r) {
    for (int k = 0; k < lanes; ++k)
        if (!((decided >> k) & 1)) r[k] = exact_exp(x[k]);
}
[[gnu::noinline]] void pow_left(unsigned decided, int lanes, const double* x, const double* y, double* r) {
    for (int k = 0; k < lanes; ++k)
        if (!((decided >> k) & 1)) r[k] = exact_pow(x[k], y[k]);
}

void exp_pairs(const double* x, double* r) {
#ifdef __SSE2__
    for (int k = 0; k < 4; k += 2) _mm_storeu_pd(r + k, exact_exp_pair(_mm_loadu_pd(x + k)));
#else
    exp_left(0, 4, x, r);
#endif
}
void pow_pairs(const double* x, const double* y, double* r) {
#ifdef __SSE2__
    for (int k = 0; k < 4; k += 2) _mm_storeu_pd(r + k, exact_pow_pair(_mm_loadu_pd(x + k), _mm_loadu_pd(y + k)));
#else
    pow_left(0, 4, x, y, r);
#endif
}

}  // namespace

#ifdef __SSE2__
namespace {

// The lanes of x not in `decided` through the scalar function, the others
// from `first`.
[[gnu::noinline]] __m128d exp_pair_left(__m128d x, __m128d first, unsigned decided) {
    alignas(16) double in[2], out[2];
    _mm_store_pd(in, x);
    _mm_store_pd(out, first);
    exp_left(decided, 2, in, out);
    return _mm_load_pd(out);
}

[[gnu::noinline]] __m128d pow_pair_left(__m128d x, __m128d y, __m128d first, unsigned decided) {
    alignas(16) double in[2], iny[2], out[2];
    _mm_store_pd(in, x);
    _mm_store_pd(iny, y);
    _mm_store_pd(out, first);
    pow_left(decided, 2, in, iny, out);
    return _mm_load_pd(out);
}

}  // namespace

namespace pairs {
#include "dekker_products.inc"
#include "first_step.inc"
}  // namespace pairs

__m128d exact_exp_pair(__m128d x) {
    using namespace pairs;
    const Double2 v(x);
    const FirstStep<Double2> f = exp_first<false>(v, Double2(0.0), Double2(kExpFirstError));
    const unsigned decided = lane_bits(f.decided & exp_in_range(v));
    if (decided == 3) return f.value.v;
    return exp_pair_left(x, f.value.v, decided);
}

__m128d exact_pow_pair(__m128d x, __m128d y) {
    using namespace pairs;
    // Every y = 1/2 and x >= +0: the square roots; every y = 2 and x not
    // NaN: the squares; correctly rounded, as exact_pow gives them.
    if (_mm_movemask_pd(_mm_cmpeq_pd(y, _mm_set1_pd(0.5))) == 3 && _mm_movemask_pd(x) == 0 &&
        _mm_movemask_pd(_mm_cmpge_pd(x, _mm_setzero_pd())) == 3)
        return _mm_sqrt_pd(x);
    if (_mm_movemask_pd(_mm_cmpeq_pd(y, _mm_set1_pd(2.0))) == 3 && _mm_movemask_pd(_mm_cmpord_pd(x, x)) == 3)
        return _mm_mul_pd(x, x);
    const Double2 vx(x), vy(y);
    // Every y = -1/2: the reciprocal square roots' own first step.
    const bool rsqrt = _mm_movemask_pd(_mm_cmpeq_pd(y, _mm_set1_pd(-0.5))) == 3;
    const FirstStep<Double2> f = rsqrt ? rsqrt_first(vx) : pow_first(vx, vy);
    const unsigned decided = lane_bits(f.decided & (rsqrt ? rsqrt_in_range(vx) : pow_in_range(vx, vy)));
    if (decided == 3) return f.value.v;
    return pow_pair_left(x, y, f.value.v, decided);
}
#endif

#if KERNELS_FOUR_LANES
// Every function here compiled for AVX2 and FMA; called only where the
// processor has both. -ffp-contract=off still holds: only the exact
// products and the first step's fused operations, each written out, fuse.
#pragma GCC push_options
#pragma GCC target("avx2,fma")
namespace fours {
#include "lane_values_avx2.inc"
#include "first_step.inc"

// The four values read and written as two halves: callers of SSE2 code
// store and load them so, and a half forwards from the store of a half.
inline Double4 load_four(const double* p) {
    return Double4(_mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(p)), _mm_loadu_pd(p + 2), 1));
}
inline void store_four(double* p, __m256d v) {
    _mm_storeu_pd(p, _mm256_castpd256_pd128(v));
    _mm_storeu_pd(p + 2, _mm256_extractf128_pd(v, 1));
}

void exp_four(const double* x, double* r) {
    const Double4 v = load_four(x);
    const FirstStep<Double4> f = exp_first<false>(v, Double4(0.0), Double4(kExpFirstError));
    const unsigned decided = lane_bits(f.decided & exp_in_range(v));
    store_four(r, f.value.v);
    if (decided != 15) exp_left(decided, 4, x, r);
}

void pow_four(const double* x, const double* y, double* r) {
    const __m256d vx = load_four(x).v, vy = load_four(y).v;
    if (_mm256_movemask_pd(_mm256_cmp_pd(vy, _mm256_set1_pd(0.5), _CMP_EQ_OQ)) == 15 &&
        _mm256_movemask_pd(vx) == 0 &&
        _mm256_movemask_pd(_mm256_cmp_pd(vx, _mm256_setzero_pd(), _CMP_GE_OQ)) == 15) {
        store_four(r, _mm256_sqrt_pd(vx));
        return;
    }
    if (_mm256_movemask_pd(_mm256_cmp_pd(vy, _mm256_set1_pd(2.0), _CMP_EQ_OQ)) == 15 &&
        _mm256_movemask_pd(_mm256_cmp_pd(vx, vx, _CMP_ORD_Q)) == 15) {
        store_four(r, _mm256_mul_pd(vx, vx));
        return;
    }
    const bool rsqrt = _mm256_movemask_pd(_mm256_cmp_pd(vy, _mm256_set1_pd(-0.5), _CMP_EQ_OQ)) == 15;
    const FirstStep<Double4> f = rsqrt ? rsqrt_first(Double4(vx)) : pow_first(Double4(vx), Double4(vy));
    const unsigned decided =
        lane_bits(f.decided & (rsqrt ? rsqrt_in_range(Double4(vx)) : pow_in_range(Double4(vx), Double4(vy))));
    store_four(r, f.value.v);
    if (decided != 15) pow_left(decided, 4, x, y, r);
}
}  // namespace fours
#pragma GCC pop_options
#endif

namespace {

bool fours_run() { return processor_has_avx2() && processor_has_fma(); }

bool takes_fours(ExactLanes lanes) {
    if (lanes == ExactLanes::best) return exact_fours_chosen();
    return lanes == ExactLanes::fours && fours_run();
}

}  // namespace

const char* exact_lanes_taken(ExactLanes lanes) { return takes_fours(lanes) ? "fours" : "pairs"; }

bool exact_lanes_fours(ExactLanes lanes) { return takes_fours(lanes); }

void exact_exp_fours(const double* x, double* r) {
#if KERNELS_FOUR_LANES
    fours::exp_four(x, r);
#else
    exp_pairs(x, r);
#endif
}

void exact_pow_fours(const double* x, const double* y, double* r) {
#if KERNELS_FOUR_LANES
    fours::pow_four(x, y, r);
#else
    pow_pairs(x, y, r);
#endif
}

void exact_exp_pairs(const double* x, double* r) { exp_pairs(x, r); }
void exact_pow_pairs(const double* x, const double* y, double* r) { pow_pairs(x, y, r); }

void exact_exp_four_in(ExactLanes lanes, const double* x, double* r) {
    if (takes_fours(lanes)) return exact_exp_fours(x, r);
    exp_pairs(x, r);
}

void exact_pow_four_in(ExactLanes lanes, const double* x, const double* y, double* r) {
    if (takes_fours(lanes)) return exact_pow_fours(x, y, r);
    pow_pairs(x, y, r);
}

void exact_exp_four(const double* x, double* r) { exact_exp_four_in(ExactLanes::best, x, r); }
void exact_pow_four(const double* x, const double* y, double* r) { exact_pow_four_in(ExactLanes::best, x, y, r); }
