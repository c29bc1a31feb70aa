// Each reservoir keeps (1 - k) of what it holds plus what flows in and
// releases the rest. The order of operations fixes the rounding: the kept
// share multiplies inflow and content separately, and the release is
// k / (1 - k) times the new content.
#include "cascade.h"

namespace {

struct Reservoir {
    double keep;     // 1 - k
    double release;  // k / (1 - k): outflow per unit of new content
    double content;
};

// The two factors depend on k alone, so they are formed once per call.
inline Reservoir make_reservoir(double k, double content) { return Reservoir{1.0 - k, k / (1.0 - k), content}; }

inline double pass(Reservoir& r, double inflow) {
    r.content = r.keep * inflow + r.keep * r.content;
    return r.release * r.content;
}

}  // namespace

void route_cascade(int32_t days, const double* inflow, const double* contents, const double* coefficients,
                   double* routed, double* final_contents) {
    const int32_t n = 4 * days;
    if (n <= 0) return;

    Reservoir r1 = make_reservoir(coefficients[0], contents[0]);
    Reservoir r2 = make_reservoir(coefficients[1], contents[1]);
    Reservoir r3 = make_reservoir(coefficients[2], contents[2]);
    for (int32_t i = 0; i < n; ++i) {
        const double q1 = pass(r1, inflow[i]);
        const double q2 = pass(r2, q1);
        routed[i] = pass(r3, q2);
    }
    final_contents[0] = r1.content;
    final_contents[1] = r2.content;
    final_contents[2] = r3.content;
}
