// The switching function behind every threshold of the model:
//   T(x, a) = (1 - e^(-a x)) / (1 - e^(-a)),  x clamped to [0, 1].
// Both exponents are capped at 300 so that e^u and e^v stay finite; for
// shapes below -300 the cap bends the curve, which reaches 1 before x = 1.
#include <math.h>

#include "../maths/kernel_math.h"
#include "four_store.h"

ThresholdShape threshold_shape(double a) {
    double v = -a;
    if (v > 300.0) v = 300.0;
    return ThresholdShape{a, 1.0 - kernel_exp(v)};
}

double smooth_threshold(double x, const ThresholdShape& shape) {
    if (x > 1.0)
        x = 1.0;
    else if (x < 0.0)
        x = 0.0;
    if (1e-6 > fabs(shape.a)) return x;
    double u = -(x * shape.a);
    if (u > 300.0) u = 300.0;
    return (1.0 - kernel_exp(u)) / shape.denominator;
}

double smooth_threshold(double x, double a) { return smooth_threshold(x, threshold_shape(a)); }
