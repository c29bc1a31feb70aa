// The four-store model: interception, unsaturated zone, fast and slow linear
// reservoirs, and the running total of their outflow, as ODEs whose
// thresholds are smoothed by one exponential switching function.
#pragma once

#include <stdint.h>

// State and rate vectors: Si, Su, Sf, Ss, Qcum.
constexpr int32_t kStates = 5;

// A threshold's shape with the part of its curve that depends on the shape
// alone, formed once.
struct ThresholdShape {
    double a;
    double denominator;  // 1 - e^v, v = -a capped at 300
};

ThresholdShape threshold_shape(double a);

// T(x, a): 0 at x <= 0, 1 at x >= 1, rising in between; concave for a > 0,
// convex for a < 0, the straight line for |a| < 1e-6.
double smooth_threshold(double x, const ThresholdShape& shape);
double smooth_threshold(double x, double a);

// The caller's model structure, looked up by field name once per call.
// Forcing series hold one value per output interval.
struct FourStoreModel {
    const double* P;   // precipitation rate
    const double* Ep;  // potential evaporation rate
    double Imax;       // interception capacity; <= 0 switches interception off
    double Sumax;      // unsaturated-zone capacity
    double Qsmax;      // largest recharge of the slow store
    double Kf;         // residence time of the fast store
    double Ks;         // residence time of the slow store
    ThresholdShape aE, aF, aS;  // evaporation, fast and slow recharge on Su
    // Fixed shapes of interception: it evaporates almost at the potential
    // rate as soon as it holds a little (50), and passes water on only when
    // nearly full (-50).
    ThresholdShape Ei_shape, Pe_shape;
};

FourStoreModel make_model(const double* P, const double* Ep, double Imax, double Sumax, double Qsmax, double aE,
                          double aF, double aS, double Kf, double Ks);

// Rates of change of the five states in output interval `interval`
// (1-based), whose forcing is constant.
void storage_fluxes(int32_t interval, const double* state, double* rates, const FourStoreModel& model);
