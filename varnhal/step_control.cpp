// Error norm and step-size rule. The selections are written out because
// their form decides what a NaN does: min(a, b) is a when a < b, else b;
// max(a, b) is a when a > b, else b; a NaN operand yields the second.
#include <math.h>

#include "../maths/kernel_math.h"
#include "heun.h"

namespace {

inline double select_min(double a, double b) { return a < b ? a : b; }
inline double select_max(double a, double b) { return a > b ? a : b; }

}  // namespace

double error_norm(const double* trial_state, const double* error_estimate, const StepOptions& options) {
    double s = 0.0;
    for (int32_t j = 0; j < kStates; ++j) {
        const double w = 1.0 / (fabs(trial_state[j]) * options.RelTol + options.AbsTol[j]);
        const double e = w * error_estimate[j];
        s = s + e * e;  // the exact square, as pow(e, 2.0) gives when correctly rounded
    }
    // The root stays pow(., 0.5): it does not always agree with sqrt.
    return kernel_pow(s / static_cast<double>(kStates), 0.5);
}

double first_step(const StepOptions& options, double t_start, double t_end) {
    return select_min(select_max(options.MinStep, select_min(options.InitialStep, options.MaxStep)),
                      t_end - t_start);
}

double scaled_step(const StepOptions& options, double h, double norm) {
    double step_factor = 0.9 * kernel_pow(norm, -1.0 / options.Order);
    step_factor = select_max(0.2, select_min(5.0, step_factor));
    h = h * step_factor;
    return select_max(options.MinStep, select_min(h, options.MaxStep));
}

double step_within(double h, double t, double t_end) { return select_min(h, t_end - t); }
