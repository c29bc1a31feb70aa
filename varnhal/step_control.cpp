// Error norm and step-size rule. The selections are written out because
// their form decides what a NaN does: min(a, b) is a when a < b, else b;
// max(a, b) is a when a > b, else b; a NaN operand yields the second.
#include <math.h>

#include "../maths/kernel_math.h"
#include "heun.h"
#include "lanes.h"

namespace {
#include "model_forms.inc"
}  // namespace

double error_norm(const double* trial_state, const double* error_estimate, const StepOptions& options) {
    return norm_of(trial_state, error_estimate, options);
}

Lanes error_norm(const Lanes* trial_state, const Lanes* error_estimate, const StepOptions& options) {
    return norm_of(trial_state, error_estimate, options);
}

double first_step(const StepOptions& options, double t_start, double t_end) {
    return select_min(select_max(options.MinStep, select_min(options.InitialStep, options.MaxStep)),
                      t_end - t_start);
}

double scaled_step(const StepOptions& options, double h, double norm) { return scaled_by(options, h, norm); }

Lanes scaled_step(const StepOptions& options, const Lanes& h, const Lanes& norm) {
    return scaled_by(options, h, norm);
}

double step_within(double h, double t, double t_end) { return select_min(h, t_end - t); }
