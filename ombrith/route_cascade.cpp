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

// G series side by side, as route_cascade takes each.
template <int G>
void route_side_by_side(int32_t n, const double* const* inflow, const double* const* contents,
                        const double* const* coefficients, double* const* routed, double* const* final_contents) {
    Reservoir r[G][3];
    for (int m = 0; m < G; ++m)
        for (int j = 0; j < 3; ++j) r[m][j] = make_reservoir(coefficients[m][j], contents[m][j]);
    for (int32_t i = 0; i < n; ++i) {
        for (int m = 0; m < G; ++m) {
            const double q1 = pass(r[m][0], inflow[m][i]);
            const double q2 = pass(r[m][1], q1);
            routed[m][i] = pass(r[m][2], q2);
        }
    }
    for (int m = 0; m < G; ++m)
        for (int j = 0; j < 3; ++j) final_contents[m][j] = r[m][j].content;
}

}  // namespace

void route_cascades(int32_t count, int32_t days, const double* const* inflow, const double* const* contents,
                    const double* const* coefficients, double* const* routed, double* const* final_contents) {
    const int32_t n = 4 * days;
    if (n <= 0) return;
    int32_t m = 0;
    for (; m + 4 <= count; m += 4)
        route_side_by_side<4>(n, inflow + m, contents + m, coefficients + m, routed + m, final_contents + m);
    for (; m < count; ++m) route_cascade(days, inflow[m], contents[m], coefficients[m], routed[m], final_contents[m]);
}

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
