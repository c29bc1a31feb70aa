// Several members of one series advanced together on one thread, a member
// per lane. Every trial is taken in all lanes at once (the model's rates,
// the Heun step, the error norm and the step factor, in lane form); the
// bookkeeping after it (accept, reject, force, stall, budget, next
// interval) is each lane's own, in the order integrate_interval keeps, so
// that a member sees exactly the decisions of its single call. A lane
// whose member ends takes the next one of the list; the last member left
// is finished in double form, as the lanes would only idle beside it.
//
// The lanes are four in one AVX register where the processor has AVX2
// (checked at run time: the model's sources compiled a second time for
// AVX2 below) and exp and pow take lanes (the exact build), else two SSE2
// pairs (the x86-64 baseline). A division, and the first step of the
// lanes' exp and pow, takes the four members in one register at the cost
// the pairs pay for two.
#include <math.h>
#include <stdint.h>
#include <string.h>

#include "../maths/kernel_math.h"
#include "heun.h"
#include "lanes.h"

// Not under MinGW, whose stack on Windows need not hold the 32-byte spills
// of AVX registers aligned; not where the lanes are plain arrays.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__SSE2__) && !defined(_WIN32)
#define VARNHAL_AVX2_LANES 1
#include <immintrin.h>
#endif

namespace {
#include "member_walk.inc"
}  // namespace

#if VARNHAL_AVX2_LANES
// The model, the integrator's lane forms and the walk again, every function
// compiled for AVX2 (no FMA: nothing may contract), twice, each copy
// calling one kind of the lanes' exp and pow directly: the kind is chosen
// once a call, and the trials pay no choice.
#pragma GCC push_options
#pragma GCC target("avx2")
namespace avx2_fours {
#define VARNHAL_LANES_EXP4 kernel_exp4_fours
#define VARNHAL_LANES_POW4 kernel_pow4_fours
#include "avx2_walk.inc"
}  // namespace avx2_fours
#undef VARNHAL_MODEL_FORMS_INC
#undef VARNHAL_LANES_EXP4
#undef VARNHAL_LANES_POW4
namespace avx2_pairs {
#define VARNHAL_LANES_EXP4 kernel_exp4_pairs
#define VARNHAL_LANES_POW4 kernel_pow4_pairs
#include "avx2_walk.inc"
}  // namespace avx2_pairs
#pragma GCC pop_options
#endif

namespace {

bool has_avx2() {
#if VARNHAL_AVX2_LANES
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

// The best lanes are the fours only with the lanes' exp and pow: with the
// C library's, called lane by lane, the pairs handed their lanes over at
// least as fast.
bool wide(MemberLanes lanes) {
    return (lanes == MemberLanes::avx2 || (lanes == MemberLanes::best && kKernelMathLanes)) && has_avx2();
}

}  // namespace

const char* member_lanes_taken(MemberLanes lanes) { return wide(lanes) ? "avx2" : "sse2"; }

void integrate_members_in(MemberLanes lanes, int32_t members, int32_t n, const double* times,
                          const double* const* initial, const FourStoreModel* models, const StepOptions& options,
                          double* const* out, int64_t trial_budget, IntegrationReport* reports) {
#if VARNHAL_AVX2_LANES
    if (wide(lanes)) {
        if (kernel_lanes_fours())
            avx2_fours::walk_members(members, n, times, initial, models, options, out, trial_budget, reports);
        else
            avx2_pairs::walk_members(members, n, times, initial, models, options, out, trial_budget, reports);
        return;
    }
#else
    (void)lanes;
#endif
    walk_members(members, n, times, initial, models, options, out, trial_budget, reports);
}

void integrate_members(int32_t members, int32_t n, const double* times, const double* const* initial,
                       const FourStoreModel* models, const StepOptions& options, double* const* out,
                       int64_t trial_budget, IntegrationReport* reports) {
    integrate_members_in(MemberLanes::best, members, n, times, initial, models, options, out, trial_budget, reports);
}
