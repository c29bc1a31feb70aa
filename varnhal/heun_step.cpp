// Heun's method: an explicit Euler predictor and the trapezoidal corrector,
// both evaluated with the interval's constant forcing.
#include <math.h>

#include "heun.h"
#include "lanes.h"

namespace {

// rates_at(state, rates) forms the rates of the step's model and interval.
template <typename V, typename Rates>
[[gnu::always_inline]] inline
void heun_from(V h, const V* rates_start, V* state, V* error_estimate, const Rates& rates_at) {
    V predictor[kStates];
    V rates_pred[kStates];

    // Euler predictor.
    for (int32_t j = 0; j < kStates; ++j) predictor[j] = h * rates_start[j] + state[j];

    rates_at(predictor, rates_pred);

    // Trapezoidal corrector, in place.
    const V half = h * 0.5;
    for (int32_t j = 0; j < kStates; ++j) state[j] = (rates_pred[j] + rates_start[j]) * half + state[j];

    // Error estimate: how far the Euler result lies from the corrected one.
    for (int32_t j = 0; j < kStates; ++j) error_estimate[j] = magnitude(predictor[j] - state[j]);
}

}  // namespace

void heun_step(const FourStoreModel& model, int32_t interval, double h, const double* rates_start, double* state,
               double* error_estimate) {
    heun_from(h, rates_start, state, error_estimate,
              [&](const double* s, double* rates) { storage_fluxes(interval, s, rates, model); });
}

void heun_step(const FourStoreModel& model, int32_t interval, double h, double* state, double* error_estimate) {
    double rates_start[kStates];
    storage_fluxes(interval, state, rates_start, model);
    heun_step(model, interval, h, rates_start, state, error_estimate);
}

void heun_step(const FourStoreLanes& model, const Lanes& h, const Lanes* rates_start, Lanes* state,
               Lanes* error_estimate) {
    heun_from(h, rates_start, state, error_estimate,
              [&](const Lanes* s, Lanes* rates) { storage_fluxes(model, s, rates); });
}
