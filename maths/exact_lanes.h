// exact_exp and exact_pow over lanes, for the multi-member cores: each
// lane's result is the scalar function's of that lane's argument, bit for
// bit. The lanes take the first step together; a lane it leaves undecided,
// or whose argument is outside its range, takes the scalar function.
#pragma once

#ifdef __SSE2__
#include <emmintrin.h>

// Two lanes of an SSE2 register (the x86-64 baseline), with Dekker's
// exact products.
__m128d exact_exp_pair(__m128d x);
__m128d exact_pow_pair(__m128d x, __m128d y);
#endif

// Four lanes, r[k] = exact_exp(x[k]) (exact_pow(x[k], y[k])): those of an
// AVX register with fused exact products where the processor has AVX2 and
// FMA and the maths take FMA (KERNELS_FMA, exact_paths.h), else two pairs
// (else, without SSE2, lane by lane).
void exact_exp_four(const double* x, double* r);
void exact_pow_four(const double* x, const double* y, double* r);

// The same with the lanes chosen, for tests: `fours` only where the
// processor has AVX2 and FMA (elsewhere the pairs).
enum class ExactLanes { best, pairs, fours };
void exact_exp_four_in(ExactLanes lanes, const double* x, double* r);
void exact_pow_four_in(ExactLanes lanes, const double* x, const double* y, double* r);
// "fours" or "pairs": the lanes that `lanes` takes on this processor.
const char* exact_lanes_taken(ExactLanes lanes);
// Whether `lanes` takes the fours on this processor.
bool exact_lanes_fours(ExactLanes lanes);

// Each kind called directly, for a loop that chose once (exact_lanes_fours)
// and so pays no choice on every call: the fours only where the processor
// has AVX2 and FMA (where they are not built, the pairs).
void exact_exp_fours(const double* x, double* r);
void exact_pow_fours(const double* x, const double* y, double* r);
void exact_exp_pairs(const double* x, double* r);
void exact_pow_pairs(const double* x, const double* y, double* r);
