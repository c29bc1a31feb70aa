// Routing of a sub-step series through three linear reservoirs in series.
#pragma once

#include <stdint.h>

// Routes 4*days inflow values through reservoirs 1, 2, 3 in turn, from the
// initial contents (never written). routed receives the outflow of
// reservoir 3 for every sub-step, final the contents after the last one
// (left untouched when there is no sub-step).
void route_cascade(int32_t days, const double* inflow, const double* contents, const double* coefficients,
                   double* routed, double* final_contents);
