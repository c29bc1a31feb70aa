// Several members advanced together, through the one water balance of
// land_substep_lanes.inc: in fours in the lanes of an AVX register where
// the processor has AVX2 (checked at run time), in pairs in the lanes of an
// SSE2 register elsewhere (the x86-64 baseline), and a last member alone.
// Independent members do not share a chain of divisions or pows, so the
// lanes overlap them. (Two SSE2 registers side by side, four lanes, spilled
// more than they gained.)
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "catchments.h"
#include "land_substep.h"
#include "sse2_lanes.h"

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define KELVORA_AVX2_LANES 1
#include <immintrin.h>
#endif

namespace {

#include "member_lanes.inc"

}  // namespace

#if KELVORA_AVX2_LANES
// The same sources again, every function here compiled for AVX2; called
// only where the processor has it.
#pragma GCC push_options
#pragma GCC target("avx2")
namespace avx2 {
#include "land_substep_lanes.inc"
#include "avx2_lanes.inc"
namespace {
#include "member_lanes.inc"
}  // namespace
}  // namespace avx2
#pragma GCC pop_options
#endif

namespace {

// Runs members [first, first + count) as one group.
template <typename Group>
void run_lanes(Group group, int count, int32_t first, int32_t days, const double* const* params,
               const double* const* contents, const double* forcing, double* const* quick, double* const* daily,
               double* const* base, CatchmentStop* stops, CatchmentConsole* console) {
    group(count, days, params + first, contents + first, forcing, quick + first, daily + first, base + first,
          stops + first, console ? console + first : nullptr);
}

bool has_avx2() {
#if KELVORA_AVX2_LANES
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

}  // namespace

const char* catchment_lanes_taken(CatchmentLanes lanes) {
    return lanes != CatchmentLanes::sse2 && has_avx2() ? "avx2" : "sse2";
}

bool catchment_lanes_named(const char* name, CatchmentLanes& lanes, std::string& error) {
    if (name == nullptr || *name == '\0') {
        lanes = CatchmentLanes::best;
        return true;
    }
    if (strcmp(name, "sse2") == 0) {
        lanes = CatchmentLanes::sse2;
        return true;
    }
    if (strcmp(name, "avx2") == 0 && has_avx2()) {
        lanes = CatchmentLanes::avx2;
        return true;
    }
    error = strcmp(name, "avx2") == 0
                ? std::string("KERNELS_LANES=avx2: this processor has no AVX2; set sse2, or unset it for the best "
                              "lanes the processor runs")
                : "KERNELS_LANES=" + std::string(name) +
                      ": expected sse2 or avx2, or unset for the best lanes the processor runs";
    return false;
}

void run_catchments(int32_t members, int32_t days, const double* const* params, const double* const* contents,
                    const double* forcing, double* const* quick, double* const* daily, double* const* base,
                    CatchmentStop* stops, CatchmentConsole* console) {
    run_catchments_in(CatchmentLanes::best, members, days, params, contents, forcing, quick, daily, base, stops,
                      console);
}

void run_catchments_in(CatchmentLanes lanes, int32_t members, int32_t days, const double* const* params,
                       const double* const* contents, const double* forcing, double* const* quick,
                       double* const* daily, double* const* base, CatchmentStop* stops, CatchmentConsole* console) {
    for (int32_t m = 0; m < members; ++m) stops[m] = CatchmentStop{0, 0};
    if (days <= 0) return;
    const bool wide = lanes != CatchmentLanes::sse2 && has_avx2();
    for (int32_t first = 0; first < members;) {
        const int32_t left = members - first;
        // Three members take a group of four with one idle lane.
        const int count = wide && left >= 3 ? (left >= 4 ? 4 : 3) : left >= 2 ? 2 : 1;
#if KELVORA_AVX2_LANES
        if (count >= 3)
            run_lanes(avx2::run_group<avx2::Lanes4x>, count, first, days, params, contents, forcing, quick, daily,
                      base, stops, console);
#endif
        if (count == 2)
            run_lanes(run_group<Lanes2>, count, first, days, params, contents, forcing, quick, daily, base, stops,
                      console);
        if (count == 1)
            run_lanes(run_group<double>, count, first, days, params, contents, forcing, quick, daily, base, stops,
                      console);
        first += count;
    }
}
