// The switching function behind every threshold of the model:
//   T(x, a) = (1 - e^(-a x)) / (1 - e^(-a)),  x clamped to [0, 1].
// Both exponents are capped at 300 so that e^u and e^v stay finite; for
// shapes below -300 the cap bends the curve, which reaches 1 before x = 1.
#include <math.h>

#include "../maths/kernel_math.h"
#include "four_store.h"
#include "lanes.h"

namespace {
#include "model_forms.inc"
}  // namespace

ThresholdShape threshold_shape(double a) {
    double v = -a;
    if (v > 300.0) v = 300.0;
    return ThresholdShape{a, 1.0 - kernel_exp(v)};
}

double smooth_threshold(double x, const ThresholdShape& shape) { return threshold_of(x, shape); }
Lanes smooth_threshold(const Lanes& x, const LaneShape& shape) { return threshold_of(x, shape); }

double smooth_threshold(double x, double a) { return smooth_threshold(x, threshold_shape(a)); }
