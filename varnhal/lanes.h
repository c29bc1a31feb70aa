// Several members' values side by side, one lane each, and the operations
// the model and the integrator use on them. Each lane is rounded exactly as
// the same operation on a double, so the model's arithmetic is written once,
// over the value type: a double, or Lanes. Comparisons give one truth value
// per lane, and a choice between two results is a select.
//
// Only <stdint.h>, <math.h> and the model's own headers are included: the
// benchmarks compile these sources a second time inside a namespace.
#pragma once

#include <math.h>
#include <stdint.h>

#include "four_store.h"
#include "heun.h"

// Four lanes: two SSE2 vectors, enough independent chains to hide the
// latency of one member's exponentials, powers and divisions.
constexpr int32_t kLanes = 4;

struct Lanes {
    double v[kLanes];
    Lanes() = default;
    Lanes(double x) {  // every lane alike
        for (int32_t k = 0; k < kLanes; ++k) v[k] = x;
    }
};

struct LaneMask {
    bool v[kLanes];
};

#define VARNHAL_LANE_OPERATOR(op)                                          \
    inline Lanes operator op(const Lanes& a, const Lanes& b) {            \
        Lanes r;                                                           \
        for (int32_t k = 0; k < kLanes; ++k) r.v[k] = a.v[k] op b.v[k];    \
        return r;                                                          \
    }
VARNHAL_LANE_OPERATOR(+)
VARNHAL_LANE_OPERATOR(-)
VARNHAL_LANE_OPERATOR(*)
VARNHAL_LANE_OPERATOR(/)
#undef VARNHAL_LANE_OPERATOR

#define VARNHAL_LANE_COMPARISON(op)                                        \
    inline LaneMask operator op(const Lanes& a, const Lanes& b) {         \
        LaneMask r;                                                        \
        for (int32_t k = 0; k < kLanes; ++k) r.v[k] = a.v[k] op b.v[k];    \
        return r;                                                          \
    }
VARNHAL_LANE_COMPARISON(<)
VARNHAL_LANE_COMPARISON(>)
VARNHAL_LANE_COMPARISON(<=)
#undef VARNHAL_LANE_COMPARISON

inline Lanes operator-(const Lanes& a) {
    Lanes r;
    for (int32_t k = 0; k < kLanes; ++k) r.v[k] = -a.v[k];
    return r;
}

// The selections and magnitudes, for a double and for lanes alike.
inline double select(bool c, double a, double b) { return c ? a : b; }
inline Lanes select(const LaneMask& c, const Lanes& a, const Lanes& b) {
    Lanes r;
    for (int32_t k = 0; k < kLanes; ++k) r.v[k] = c.v[k] ? a.v[k] : b.v[k];
    return r;
}
inline bool any(bool c) { return c; }
inline bool any(const LaneMask& c) {
    bool r = false;
    for (int32_t k = 0; k < kLanes; ++k) r = r || c.v[k];
    return r;
}
inline bool all(bool c) { return c; }
inline bool all(const LaneMask& c) {
    bool r = true;
    for (int32_t k = 0; k < kLanes; ++k) r = r && c.v[k];
    return r;
}
inline double magnitude(double x) { return fabs(x); }
inline Lanes magnitude(const Lanes& x) {
    Lanes r;
    for (int32_t k = 0; k < kLanes; ++k) r.v[k] = fabs(x.v[k]);
    return r;
}

// The model record of FourStoreModel, one member per lane, with the
// forcing of the interval each lane is in.
struct LaneShape {
    Lanes a;
    Lanes denominator;
};

struct FourStoreLanes {
    Lanes P, Ep;
    Lanes Imax, Sumax, Qsmax, Kf, Ks;
    LaneShape aE, aF, aS, Ei_shape, Pe_shape;
};

// The lane forms of the model's and the integrator's functions: in every
// lane, the bits of the double function on that lane's values.
Lanes smooth_threshold(const Lanes& x, const LaneShape& shape);
void storage_fluxes(const FourStoreLanes& model, const Lanes* state, Lanes* rates);
void heun_step(const FourStoreLanes& model, const Lanes& h, const Lanes* rates_start, Lanes* state,
               Lanes* error_estimate);
Lanes error_norm(const Lanes* trial_state, const Lanes* error_estimate, const StepOptions& options);
Lanes scaled_step(const StepOptions& options, const Lanes& h, const Lanes& error_norm);
