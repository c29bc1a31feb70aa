// Right-hand side of the four-store model.
#include "../maths/kernel_math.h"
#include "four_store.h"
#include "lanes.h"

// Builds the model's parameter set and evaluates its rates, for one member or several lanes,
// through the same rates_of. P and Ep are kept as pointers, so their arrays must outlive the
// model.
FourStoreModel make_model(const double* P, const double* Ep, double Imax, double Sumax, double Qsmax, double aE,
                          double aF, double aS, double Kf, double Ks) {
    // Initialised by position: swapping two doubles would still compile.
    return FourStoreModel{P,
                          Ep,
                          Imax,
                          Sumax,
                          Qsmax,
                          Kf,
                          Ks,
                          threshold_shape(aE),
                          threshold_shape(aF),
                          threshold_shape(aS),
                          threshold_shape(50.0),
                          threshold_shape(-50.0)};
}

namespace {
#include "model_forms.inc"
}  // namespace

// Intervals count from 1, so interval 1 reads P[0] and Ep[0].
void storage_fluxes(int32_t interval, const double* state, double* rates, const FourStoreModel& model) {
    rates_of(state, model.P[interval - 1], model.Ep[interval - 1], model, rates);
}

// P and Ep come unindexed: the caller sets them for the current interval.
void storage_fluxes(const FourStoreLanes& model, const Lanes* state, Lanes* rates) {
    rates_of(state, model.P, model.Ep, model, rates);
}
