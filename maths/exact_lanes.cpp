// exact_exp and exact_pow over lanes: the first step on SSE2 pairs (Dekker's
// products) and, where the compiler makes them, on AVX2 fours (fused
// products); every lane the first step leaves goes to the scalar function.
// A lane decided by the first step holds the correctly rounded result, which
// is the scalar function's.
#include "exact_lanes.h"

#include <stdint.h>

#include "double_double.h"
#include "exact_math.h"
#include "exact_paths.h"
#include "exact_tables.h"
#include "lane_values.h"
#include "path_choice.h"

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define KERNELS_FOUR_LANES 1
#include <immintrin.h>
#endif

#ifdef __SSE2__
namespace pairs {
#include "dekker_products.inc"
#include "first_step.inc"
}  // namespace pairs
#endif

namespace {

// r[k] = exact_exp(x[k]) (exact_pow(x[k], y[k])) for the lanes not in `decided`.
void exp_left(unsigned decided, int lanes, const double* x, double* r) {
    for (int k = 0; k < lanes; ++k)
        if (!((decided >> k) & 1)) r[k] = exact_exp(x[k]);
}
void pow_left(unsigned decided, int lanes, const double* x, const double* y, double* r) {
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
__m128d exact_exp_pair(__m128d x) {
    const Double2 v(x);
    const pairs::FirstStep<Double2> f = pairs::exp_first<false>(v, Double2(0.0), Double2(pairs::kExpFirstError));
    const unsigned decided = lane_bits(f.decided & pairs::exp_in_range(v));
    if (decided == 3) return f.value.v;
    alignas(16) double in[2], out[2];
    _mm_store_pd(in, x);
    _mm_store_pd(out, f.value.v);
    exp_left(decided, 2, in, out);
    return _mm_load_pd(out);
}

__m128d exact_pow_pair(__m128d x, __m128d y) {
    // Every y = 1/2 and x >= +0: the square roots, correctly rounded.
    if (_mm_movemask_pd(_mm_cmpeq_pd(y, _mm_set1_pd(0.5))) == 3 && _mm_movemask_pd(x) == 0 &&
        _mm_movemask_pd(_mm_cmpge_pd(x, _mm_setzero_pd())) == 3)
        return _mm_sqrt_pd(x);
    const Double2 vx(x), vy(y);
    const pairs::FirstStep<Double2> f = pairs::pow_first(vx, vy);
    const unsigned decided = lane_bits(f.decided & pairs::pow_in_range(vx, vy));
    if (decided == 3) return f.value.v;
    alignas(16) double in[2], iny[2], out[2];
    _mm_store_pd(in, x);
    _mm_store_pd(iny, y);
    _mm_store_pd(out, f.value.v);
    pow_left(decided, 2, in, iny, out);
    return _mm_load_pd(out);
}
#endif

#if KERNELS_FOUR_LANES
// Every function here compiled for AVX2 and FMA; called only where the
// processor has both. -ffp-contract=off still holds: only the exact
// products fuse.
#pragma GCC push_options
#pragma GCC target("avx2,fma")
namespace fours {
#include "lane_values_avx2.inc"
#include "first_step.inc"

void exp_four(const double* x, double* r) {
    const Double4 v(_mm256_loadu_pd(x));
    const FirstStep<Double4> f = exp_first<false>(v, Double4(0.0), Double4(kExpFirstError));
    const unsigned decided = lane_bits(f.decided & exp_in_range(v));
    _mm256_storeu_pd(r, f.value.v);
    if (decided != 15) exp_left(decided, 4, x, r);
}

void pow_four(const double* x, const double* y, double* r) {
    const __m256d vx = _mm256_loadu_pd(x), vy = _mm256_loadu_pd(y);
    if (_mm256_movemask_pd(_mm256_cmp_pd(vy, _mm256_set1_pd(0.5), _CMP_EQ_OQ)) == 15 &&
        _mm256_movemask_pd(vx) == 0 &&
        _mm256_movemask_pd(_mm256_cmp_pd(vx, _mm256_setzero_pd(), _CMP_GE_OQ)) == 15) {
        _mm256_storeu_pd(r, _mm256_sqrt_pd(vx));
        return;
    }
    const FirstStep<Double4> f = pow_first(Double4(vx), Double4(vy));
    const unsigned decided = lane_bits(f.decided & pow_in_range(Double4(vx), Double4(vy)));
    _mm256_storeu_pd(r, f.value.v);
    if (decided != 15) pow_left(decided, 4, x, y, r);
}
}  // namespace fours
#pragma GCC pop_options
#endif

namespace {

bool fours_run() { return processor_has_avx2() && processor_has_fma(); }

bool takes_fours(ExactLanes lanes) {
    if (lanes == ExactLanes::pairs || !fours_run()) return false;
    return lanes == ExactLanes::fours || exact_fused_chosen();
}

}  // namespace

const char* exact_lanes_taken(ExactLanes lanes) { return takes_fours(lanes) ? "fours" : "pairs"; }

void exact_exp_four_in(ExactLanes lanes, const double* x, double* r) {
#if KERNELS_FOUR_LANES
    if (takes_fours(lanes)) return fours::exp_four(x, r);
#endif
    (void)lanes;
    exp_pairs(x, r);
}

void exact_pow_four_in(ExactLanes lanes, const double* x, const double* y, double* r) {
#if KERNELS_FOUR_LANES
    if (takes_fours(lanes)) return fours::pow_four(x, y, r);
#endif
    (void)lanes;
    pow_pairs(x, y, r);
}

void exact_exp_four(const double* x, double* r) { exact_exp_four_in(ExactLanes::best, x, r); }
void exact_pow_four(const double* x, const double* y, double* r) { exact_pow_four_in(ExactLanes::best, x, y, r); }
