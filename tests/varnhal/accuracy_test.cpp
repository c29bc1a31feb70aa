// The integrator does what its tolerances promise: against a fine
// fixed-step fourth-order reference, the error shrinks as RelTol does.
#include <gtest/gtest.h>
#include <math.h>

#include <algorithm>
#include <vector>

#include "varnhal/heun.h"

namespace {

// Classical Runge-Kutta with a fixed step, as an independent reference.
std::vector<double> reference(const FourStoreModel& m, const std::vector<double>& times,
                              std::vector<double> state, int steps_per_unit) {
    // The result starts with the initial state and gains kStates values per later time, the layout
    // in which the integrator's output is compared.
    std::vector<double> out(state);
    for (size_t i = 1; i < times.size(); ++i) {
        // Intervals count from 1: interval i runs from times[i - 1] to times[i]. Steps start
        // afresh at each time, so none straddles a change of forcing.
        const int32_t interval = static_cast<int32_t>(i);
        const int steps = static_cast<int>((times[i] - times[i - 1]) * steps_per_unit);
        // Recomputed from the whole number of steps so that the last one ends on times[i]. Unit
        // intervals at 4096 steps per unit give h = 1/4096. An interval must be long enough for at
        // least one step.
        const double h = (times[i] - times[i - 1]) / steps;
        for (int s = 0; s < steps; ++s) {
            double k1[kStates], k2[kStates], k3[kStates], k4[kStates], y[kStates];
            storage_fluxes(interval, state.data(), k1, m);
            for (int j = 0; j < kStates; ++j) y[j] = state[j] + 0.5 * h * k1[j];
            storage_fluxes(interval, y, k2, m);
            for (int j = 0; j < kStates; ++j) y[j] = state[j] + 0.5 * h * k2[j];
            storage_fluxes(interval, y, k3, m);
            for (int j = 0; j < kStates; ++j) y[j] = state[j] + h * k3[j];
            storage_fluxes(interval, y, k4, m);
            // The state changes only after all four slopes are known, since each trial point y is
            // built from the state at the start of the step.
            for (int j = 0; j < kStates; ++j) state[j] += h / 6 * (k1[j] + 2 * k2[j] + 2 * k3[j] + k4[j]);
        }
        out.insert(out.end(), state.begin(), state.end());
    }
    return out;
}

struct Case {
    const char* why;
    double Imax, Sumax, Qsmax, aE, aF, aS, Kf, Ks;
    std::vector<double> initial;
};

TEST(Accuracy, ErrorShrinksWithTheTolerance) {
    const Case cases[] = {
        {"wet, with interception", 2, 200, 3, 2.5, -1.5, 3, 3, 60, {0.5, 120, 3, 40, 0}},
        {"dry start, linear thresholds", 1, 80, 1, 0, 0, 0, 1.5, 30, {0, 10, 0, 5, 0}},
        {"no interception, steep thresholds", 0, 300, 5, 8, -6, 10, 5, 100, {0, 250, 10, 80, 0}},
    };
    std::vector<double> P, Ep, times = {0};
    for (int d = 0; d < 30; ++d) {
        // Rain of 18 falls every fourth day and takes precedence: day 24 meets both conditions and
        // gets 18, while days 3, 10 and 17 get 6.
        P.push_back(d % 4 == 0 ? 18.0 : (d % 7 == 3 ? 6.0 : 0.0));
        Ep.push_back(2.0 + 1.5 * sin(d * 0.4));
        times.push_back(d + 1.0);
    }
    for (const Case& c : cases) {
        // The reference and the integrator share this model, so a difference between them comes
        // from the time stepping and not from the rates.
        const FourStoreModel m = make_model(P.data(), Ep.data(), c.Imax, c.Sumax, c.Qsmax, c.aE, c.aF, c.aS, c.Kf, c.Ks);
        const std::vector<double> exact = reference(m, times, c.initial, 4096);
        // Infinity lets the first tolerance pass the comparison with its predecessor.
        double previous = INFINITY;
        for (double tol : {1e-2, 1e-3, 1e-4, 1e-5, 1e-6}) {
            const std::vector<double> abs(kStates, tol * 1e-2);
            // Only the two tolerances vary between runs, with the absolute one at a hundredth of
            // the relative one. The options hold a pointer into abs, which must live until the
            // integration returns.
            const StepOptions o{0.1, 1.0, 1e-10, tol, abs.data(), 2.0};
            std::vector<double> out(exact.size());
            const IntegrationReport r =
                integrate_series(static_cast<int32_t>(times.size()), times.data(), c.initial.data(), m, o, out.data());
            ASSERT_FALSE(r.stalled) << c.why;
            // A step accepted by force need not meet the tolerance, so the error bounds below
            // would prove nothing.
            EXPECT_EQ(r.forced, 0) << c.why;
            double error = 0;
            // Adding 1 to the divisor makes the measure relative for large values and absolute
            // near zero, where a store may be empty. An error of 0.0121 on 120 counts as 0.0121 /
            // 121 = 1e-4.
            for (size_t k = 0; k < out.size(); ++k)
                error = std::max(error, fabs(out[k] - exact[k]) / (fabs(exact[k]) + 1.0));
            EXPECT_LT(error, previous) << c.why << ", RelTol " << tol;
            EXPECT_LT(error, 50 * tol) << c.why << ", RelTol " << tol;
            previous = error;
        }
    }
}

}  // namespace
