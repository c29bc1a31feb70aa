// The switching function behind every threshold of the model:
//   T(x, a) = (1 - e^(-a x)) / (1 - e^(-a)),  x clamped to [0, 1].
// Both exponents are capped at 300 so that e^u and e^v stay finite; for
// shapes below -300 the cap bends the curve, which reaches 1 before x = 1.
#include <math.h>

#include "../maths/kernel_math.h"
#include "four_store.h"
#include "lanes.h"

namespace {

inline double exp_each(double u) { return kernel_exp(u); }
inline Lanes exp_each(const Lanes& u) {
    if constexpr (kKernelMathLanes) {
        static_assert(kLanes == 4, "kernel_exp4 takes four lanes");
        alignas(16) double x[kLanes], r[kLanes];
        scatter(u, x);
        kernel_exp4(x, r);
        return gather(r);
    } else {
        return each_lane(u, [](double x) { return kernel_exp(x); });
    }
}

template <typename V, typename Shape>
[[gnu::always_inline]] inline
V threshold_of(V x, const Shape& shape) {
    // x > 1 ? 1 : (x < 0 ? 0 : x); a NaN x stays NaN.
    x = lesser(V(1.0), greater(V(0.0), x));
    const auto linear = 1e-6 > magnitude(shape.a);
    if (all(linear)) return x;
    const V u = lesser(V(300.0), -(x * shape.a));  // u > 300 ? 300 : u
    return select(linear, x, (1.0 - exp_each(u)) / shape.denominator);
}

}  // namespace

ThresholdShape threshold_shape(double a) {
    double v = -a;
    if (v > 300.0) v = 300.0;
    return ThresholdShape{a, 1.0 - kernel_exp(v)};
}

double smooth_threshold(double x, const ThresholdShape& shape) { return threshold_of(x, shape); }
Lanes smooth_threshold(const Lanes& x, const LaneShape& shape) { return threshold_of(x, shape); }

double smooth_threshold(double x, double a) { return smooth_threshold(x, threshold_shape(a)); }
