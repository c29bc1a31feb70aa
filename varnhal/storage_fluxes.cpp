// Right-hand side of the four-store model.
#include "four_store.h"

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

void storage_fluxes(int32_t interval, const double* state, double* rates, const FourStoreModel& model) {
    const double Si = state[0];
    const double Su = state[1];
    const double Sf = state[2];
    const double Ss = state[3];
    const double P = model.P[interval - 1];

    // Interception.
    double Ei, Pe, Epr;
    if (model.Imax > 0.0) {
        const double Ep = model.Ep[interval - 1];
        const double x = Si / model.Imax;
        Ei = smooth_threshold(x, model.Ei_shape) * Ep;
        Pe = smooth_threshold(x, model.Pe_shape) * P;
        Epr = Ep - Ei;
        if (0.0 > Epr) Epr = 0.0;
    } else {
        Ei = 0.0;
        Pe = P;
        Epr = model.Ep[interval - 1];
    }

    // Unsaturated zone: percolation to the slow store, a share of the
    // incoming water to the fast store, evaporation from what is left.
    const double y = Su / model.Sumax;
    const double Rs = smooth_threshold(y, model.aS) * model.Qsmax;
    const double Rf = smooth_threshold(y, model.aF) * Pe;
    const double Ea = smooth_threshold(y, model.aE) * Epr;

    // Linear reservoirs.
    const double Qs = Ss / model.Ks;
    const double Qf = Sf / model.Kf;

    rates[0] = (P - Ei) - Pe;
    rates[1] = ((Pe - Ea) - Rs) - Rf;
    rates[2] = Rf - Qf;
    rates[3] = Rs - Qs;
    rates[4] = Qs + Qf;
}
