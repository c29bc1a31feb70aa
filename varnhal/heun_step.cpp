// Heun's method: an explicit Euler predictor and the trapezoidal corrector,
// both evaluated with the interval's constant forcing.
#include <math.h>

#include "heun.h"

void heun_step(const FourStoreModel& model, int32_t interval, double h, const double* rates_start, double* state,
               double* error_estimate) {
    double predictor[kStates];
    double rates_pred[kStates];

    // Euler predictor.
    for (int32_t j = 0; j < kStates; ++j) predictor[j] = h * rates_start[j] + state[j];

    storage_fluxes(interval, predictor, rates_pred, model);

    // Trapezoidal corrector, in place.
    const double half = h * 0.5;
    for (int32_t j = 0; j < kStates; ++j) state[j] = (rates_pred[j] + rates_start[j]) * half + state[j];

    // Error estimate: how far the Euler result lies from the corrected one.
    for (int32_t j = 0; j < kStates; ++j) error_estimate[j] = fabs(predictor[j] - state[j]);
}

void heun_step(const FourStoreModel& model, int32_t interval, double h, double* state, double* error_estimate) {
    double rates_start[kStates];
    storage_fluxes(interval, state, rates_start, model);
    heun_step(model, interval, h, rates_start, state, error_estimate);
}
