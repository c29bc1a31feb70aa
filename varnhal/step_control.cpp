// Error norm and step-size rule. The selections are written out because
// their form decides what a NaN does: min(a, b) is a when a < b, else b;
// max(a, b) is a when a > b, else b; a NaN operand yields the second.
#include <math.h>

#include "../maths/kernel_math.h"
#include "heun.h"
#include "lanes.h"

namespace {

template <typename V>
V select_min(V a, V b) {
    return lesser(a, b);
}
template <typename V>
V select_max(V a, V b) {
    return greater(a, b);
}

inline double pow_each(double x, double y) { return kernel_pow(x, y); }
inline Lanes pow_each(const Lanes& x, double y) {
    if constexpr (kKernelMathLanes) {
        static_assert(kLanes == 4, "kernel_pow4 takes four lanes");
        alignas(16) double v[kLanes], r[kLanes];
        const double ys[kLanes] = {y, y, y, y};
        scatter(x, v);
        kernel_pow4(v, ys, r);
        return gather(r);
    } else {
        return each_lane(x, [y](double v) { return kernel_pow(v, y); });
    }
}

template <typename V>
[[gnu::always_inline]] inline V norm_of(const V* trial_state, const V* error_estimate, const StepOptions& options) {
    V s = 0.0;
    for (int32_t j = 0; j < kStates; ++j) {
        const V w = 1.0 / (magnitude(trial_state[j]) * options.RelTol + options.AbsTol[j]);
        const V e = w * error_estimate[j];
        s = s + e * e;  // the exact square, as pow(e, 2.0) gives when correctly rounded
    }
    // The root stays pow(., 0.5): it does not always agree with sqrt.
    return pow_each(s / static_cast<double>(kStates), 0.5);
}

template <typename V>
[[gnu::always_inline]] inline V scaled_by(const StepOptions& options, V h, V norm) {
    V step_factor = 0.9 * pow_each(norm, -1.0 / options.Order);
    step_factor = select_max<V>(0.2, select_min<V>(5.0, step_factor));
    h = h * step_factor;
    return select_max<V>(options.MinStep, select_min<V>(h, options.MaxStep));
}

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
