// Several members of one catchment, advanced together on one thread: the
// same forcing, each member its own parameters and initial contents.
#pragma once

#include <stdint.h>

#include <string>

#include "catchment.h"

// The lines one member prints: the rate warnings and the deficiency
// diagnostics, exactly the text a single call prints through mexPrintf.
struct CatchmentConsole {
    std::string text;
};

// Members m = 0..members-1, each exactly
//   run_catchment(days, params[m], contents[m], forcing, quick[m], daily[m], base[m])
// (same bits, same stop, nothing written past a member's stop), advanced
// together on the calling thread. console is nullptr (the lines are then
// dropped) or `members` consoles, one per member, to which each member's
// lines are appended.
void run_catchments(int32_t members, int32_t days, const double* const* params, const double* const* contents,
                    const double* forcing, double* const* quick, double* const* daily, double* const* base,
                    CatchmentStop* stops, CatchmentConsole* console);

// The same with the lanes chosen: `best` is what run_catchments takes (AVX2
// where the processor has it), `sse2` the pairs every x86-64 processor
// runs, `avx2` the fours (only where the processor has AVX2: elsewhere
// the pairs). Every path gives the same bits; tests run each.
enum class CatchmentLanes { best, sse2, avx2 };
void run_catchments_in(CatchmentLanes lanes, int32_t members, int32_t days, const double* const* params,
                       const double* const* contents, const double* forcing, double* const* quick,
                       double* const* daily, double* const* base, CatchmentStop* stops, CatchmentConsole* console);

// "avx2" or "sse2": the lanes that `lanes` takes on this processor.
const char* catchment_lanes_taken(CatchmentLanes lanes);

// The lanes a front end's setting names (KERNELS_LANES in the Python
// package): null or empty for the best this processor runs, "sse2", or
// "avx2" where the processor has it. Any other value is refused: false,
// with a one-line reason in `error`.
bool catchment_lanes_named(const char* name, CatchmentLanes& lanes, std::string& error);
