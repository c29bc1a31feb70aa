// Routing of a sub-step series through three linear reservoirs in series.
#pragma once

#include <stdint.h>

// Routes 4*days inflow values through reservoirs 1, 2, 3 in turn, from the
// initial contents (never written). routed receives the outflow of
// reservoir 3 for every sub-step, final the contents after the last one
// (left untouched when there is no sub-step).
void route_cascade(int32_t days, const double* inflow, const double* contents, const double* coefficients,
                   double* routed, double* final_contents);

// The same for `count` series at once, series m exactly
//   route_cascade(days, inflow[m], contents[m], coefficients[m], routed[m], final_contents[m])
// (same bits); the series go through in fours side by side, in the lanes
// of SSE2 registers: their reservoirs share no chain, so that one's
// multiplications overlap the others' waits. No series' arrays overlap
// another's.
void route_cascades(int32_t count, int32_t days, const double* const* inflow, const double* const* contents,
                    const double* const* coefficients, double* const* routed, double* const* final_contents);
