// Heun's method: an explicit Euler predictor and the trapezoidal corrector,
// both evaluated with the interval's constant forcing.
#include <math.h>

#include "../maths/kernel_math.h"
#include "heun.h"
#include "lanes.h"

namespace {
#include "model_forms.inc"
}  // namespace

// The double and lane forms both hand heun_from their own way of evaluating the rates. The step
// overwrites state, so a caller that may reject the trial passes a copy, as integrate_interval
// does with trial_state.
void heun_step(const FourStoreModel& model, int32_t interval, double h, const double* rates_start, double* state,
               double* error_estimate) {
    heun_from(h, rates_start, state, error_estimate,
              [&](const double* s, double* rates) { storage_fluxes(interval, s, rates, model); });
}

void heun_step(const FourStoreModel& model, int32_t interval, double h, double* state, double* error_estimate) {
    double rates_start[kStates];
    // Must come before the step, which replaces state with the corrected one.
    storage_fluxes(interval, state, rates_start, model);
    heun_step(model, interval, h, rates_start, state, error_estimate);
}

// Takes no interval, so model must already hold the forcing of each lane's current interval.
void heun_step(const FourStoreLanes& model, const Lanes& h, const Lanes* rates_start, Lanes* state,
               Lanes* error_estimate) {
    heun_from(h, rates_start, state, error_estimate,
              [&](const Lanes* s, Lanes* rates) { storage_fluxes(model, s, rates); });
}
