// Right-hand side of the four-store model.
#include "four_store.h"
#include "lanes.h"

FourStoreModel make_model(const double* P, const double* Ep, double Imax, double Sumax, double Qsmax, double aE,
                          double aF, double aS, double Kf, double Ks) {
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

// P and Ep are the forcing of the interval; Model is FourStoreModel or its
// lane form.
template <typename V, typename Model>
[[gnu::always_inline]] inline
void rates_of(const V* state, V P, V Ep, const Model& model, V* rates) {
    const V Si = state[0];
    const V Su = state[1];
    const V Sf = state[2];
    const V Ss = state[3];

    // Interception.
    V Ei = 0.0, Pe = P, Epr = Ep;
    const auto intercepting = model.Imax > 0.0;
    if (any(intercepting)) {
        const V x = Si / model.Imax;
        const V Ei_on = smooth_threshold(x, model.Ei_shape) * Ep;
        const V Pe_on = smooth_threshold(x, model.Pe_shape) * P;
        const V Epr_on = greater(V(0.0), Ep - Ei_on);  // 0 > Epr ? 0 : Epr
        Ei = select(intercepting, Ei_on, Ei);
        Pe = select(intercepting, Pe_on, Pe);
        Epr = select(intercepting, Epr_on, Epr);
    }

    // Unsaturated zone: percolation to the slow store, a share of the
    // incoming water to the fast store, evaporation from what is left.
    const V y = Su / model.Sumax;
    const V Rs = smooth_threshold(y, model.aS) * model.Qsmax;
    const V Rf = smooth_threshold(y, model.aF) * Pe;
    const V Ea = smooth_threshold(y, model.aE) * Epr;

    // Linear reservoirs.
    const V Qs = Ss / model.Ks;
    const V Qf = Sf / model.Kf;

    rates[0] = (P - Ei) - Pe;
    rates[1] = ((Pe - Ea) - Rs) - Rf;
    rates[2] = Rf - Qf;
    rates[3] = Rs - Qs;
    rates[4] = Qs + Qf;
}

}  // namespace

void storage_fluxes(int32_t interval, const double* state, double* rates, const FourStoreModel& model) {
    rates_of(state, model.P[interval - 1], model.Ep[interval - 1], model, rates);
}

void storage_fluxes(const FourStoreLanes& model, const Lanes* state, Lanes* rates) {
    rates_of(state, model.P, model.Ep, model, rates);
}
