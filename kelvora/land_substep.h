// One sub-step of the soil-moisture water balance, written once for a
// single member (V = double) and for several members in the lanes of a
// vector type (sse2_lanes.h, avx2_lanes.inc). The order of operations and of every sum fixes
// the rounding; keep it as written.
//
// A branch of the single-member balance is, for lanes, a mask: the branch
// runs when any lane takes it, and a content is assigned only in the lanes
// that do (`set`); for one member the mask is a bool and the code is the
// plain branch. What cannot be a lane operation is done lane by lane: the
// increment count and its fractions (each member's own table), the pow of
// percolation, the printed lines and the deficiency stop.
//
// V provides + - * / and comparisons (also against a double), fabs, and
// any, on, lane_bits, andnot, &, |, set, select, load and store with its
// mask type; Lanes<V> names the mask type and the number of lanes.
//
// The lane code is in land_substep_lanes.inc, which run_catchments.cpp
// includes a second time inside a namespace compiled for AVX2.
#pragma once

#include <math.h>
#include <stdint.h>

#include "../maths/kernel_math.h"
#include "catchment.h"

// The scalar parts of the balance: one member at a time, whatever the lanes.

// Increments for the water entering upper-zone free water: one, plus one per
// 5 depth units. A value that cannot be a 32-bit count (NaN, huge, below 1)
// gives none.
inline int32_t increment_count(double twx, double uzfwc) {
    const double v = (twx + uzfwc) * 0.2 + 1.0;
    if (!(v >= 1.0 && v < 2147483648.0)) return 0;
    return static_cast<int32_t>(v);
}

inline IncrementFractions increment_fractions(double uzk, double lzpk, double lzsk, double lzfpm, double lzfsm,
                                              double dt, int32_t ninc) {
    const double dinc = (1.0 / ninc) * dt;  // increment length in days
    IncrementFractions f;
    f.duz = 1.0 - kernel_pow(1.0 - uzk, dinc);
    f.dlzp = 1.0 - kernel_pow(1.0 - lzpk, dinc);
    f.dlzs = 1.0 - kernel_pow(1.0 - lzsk, dinc);
    f.percm = lzfpm * f.dlzp + lzfsm * f.dlzs;
    return f;
}

// The fractions of a count, from the run's table where it holds the count.
inline IncrementFractions tabled_fractions(RunConstants& c, double uzk, double lzpk, double lzsk, double lzfpm,
                                           double lzfsm, double dt, int32_t ninc) {
    if (ninc > kTabledCounts) return increment_fractions(uzk, lzpk, lzsk, lzfpm, lzfsm, dt, ninc);
    if (!c.filled[ninc]) {
        c.fractions[ninc] = increment_fractions(uzk, lzpk, lzsk, lzfpm, lzfsm, dt, ninc);
        c.filled[ninc] = true;
    }
    return c.fractions[ninc];
}

#include "land_substep_lanes.inc"

