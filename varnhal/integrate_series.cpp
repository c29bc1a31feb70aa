// The walk over output times, and the accept/reject loop of one interval.
// Each interval starts afresh at its first output time with the configured
// initial step; no step crosses an output time.
#include <math.h>
#include <string.h>

#include "heun.h"

double trial_limit(const StepOptions& options, double length) {
    if (!(options.MinStep > 0.0)) return kTrialsAtLeast;
    const double limit = kTrialsAtLeast + kRejectionsPerStep * (length / options.MinStep + 2.0);
    if (!(limit < kTrialsAtMost)) return kTrialsAtMost;  // NaN from an endless interval included
    return limit;
}

namespace {

// Integrates interval i from column i-1 into column i; false if it stalls.
// The rates at the committed state are formed once per committed state:
// every trial from it, the retries after a rejection included, starts from
// the same rates, and they are formed as soon as the state is committed.
// Trials reaching the budget with work left end it too, before the next trial.
bool integrate_interval(int32_t i, double t, double t_end, const FourStoreModel& model,
                        const StepOptions& options, int64_t budget, double* column, IntegrationReport& report) {
    double trial_state[kStates];
    double error_estimate[kStates];
    double rates_start[kStates];
    double h = first_step(options, t, t_end);
    const double most_trials = trial_limit(options, t_end - t);
    int64_t trials = 0;
    int64_t since_progress = 0;

    if (t_end > t) storage_fluxes(i, column, rates_start, model);
    while (t_end > t) {
        if (report.trials == budget) {
            report.over_budget = true;
            return false;
        }
        memcpy(trial_state, column, sizeof trial_state);
        heun_step(model, i, h, rates_start, trial_state, error_estimate);
        const double norm = error_norm(trial_state, error_estimate, options);

        const double t_before = t;
        const bool accepted = norm <= 1.0;
        if (accepted) {
            memcpy(column, trial_state, sizeof trial_state);
            t = t + h;
            if (t_end > t) storage_fluxes(i, column, rates_start, model);
        }
        const double scaled = scaled_step(options, h, norm);
        double next = step_within(scaled, t, t_end);
        if (!accepted && next == h) {
            // The next trial would repeat this one bit for bit: take it.
            if (report.forced == 0) {
                report.first_forced_interval = i;
                report.first_forced_time = t;
            }
            ++report.forced;
            memcpy(column, trial_state, sizeof trial_state);
            t = t + h;
            next = step_within(scaled, t, t_end);
            if (t_end > t) storage_fluxes(i, column, rates_start, model);
        }

        h = next;
        ++trials;
        ++report.trials;
        since_progress = t > t_before ? 0 : since_progress + 1;
        const bool no_progress = since_progress >= kTrialsWithoutProgress;
        if (t_end > t && (no_progress || static_cast<double>(trials) >= most_trials)) {
            report.stalled = true;
            report.stalled_without_progress = no_progress;
            report.stalled_trials = trials;
            report.stalled_interval = i;
            report.stalled_time = t;
            report.stalled_step = h;
            return false;
        }
    }
    return true;
}

}  // namespace

IntegrationReport integrate_series(int32_t n, const double* times, const double* initial,
                                   const FourStoreModel& model, const StepOptions& options, double* out,
                                   int64_t trial_budget) {
    IntegrationReport report{};
    if (n <= 0) return report;
    // No budget: one that a call's trial count never equals.
    const int64_t budget = trial_budget > 0 ? trial_budget : -1;
    memcpy(out, initial, kStates * sizeof(double));
    for (int32_t i = 1; i < n; ++i) {
        double* column = out + static_cast<size_t>(i) * kStates;
        memcpy(column, column - kStates, kStates * sizeof(double));
        if (!integrate_interval(i, times[i - 1], times[i], model, options, budget, column, report)) break;
    }
    return report;
}

IntegrationReport integrate_series(int32_t n, const double* times, const double* initial,
                                   const FourStoreModel& model, const StepOptions& options, double* out) {
    return integrate_series(n, times, initial, model, options, out, 0);
}
