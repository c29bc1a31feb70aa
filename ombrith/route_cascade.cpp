// Each reservoir keeps (1 - k) of what it holds plus what flows in and
// releases the rest. The order of operations fixes the rounding: the kept
// share multiplies inflow and content separately, and the release is
// k / (1 - k) times the new content.
#include "cascade.h"

#include <emmintrin.h>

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

// Four series side by side, as route_cascade takes each: two in each of
// two SSE2 registers (the x86-64 baseline), whose packed IEEE operations
// give each lane the bits of the scalar ones.
struct ReservoirPair {
    __m128d keep, release, content;
};

inline ReservoirPair make_pair(const Reservoir& a, const Reservoir& b) {
    return ReservoirPair{_mm_set_pd(b.keep, a.keep), _mm_set_pd(b.release, a.release),
                         _mm_set_pd(b.content, a.content)};
}

inline __m128d pass(ReservoirPair& r, __m128d inflow) {
    r.content = _mm_add_pd(_mm_mul_pd(r.keep, inflow), _mm_mul_pd(r.keep, r.content));
    return _mm_mul_pd(r.release, r.content);
}

void route_four(int32_t n, const double* const* inflow, const double* const* contents,
                const double* const* coefficients, double* const* routed, double* const* final_contents) {
    ReservoirPair r[2][3];
    for (int p = 0; p < 2; ++p)
        for (int j = 0; j < 3; ++j)
            r[p][j] = make_pair(make_reservoir(coefficients[2 * p][j], contents[2 * p][j]),
                                make_reservoir(coefficients[2 * p + 1][j], contents[2 * p + 1][j]));
    for (int32_t i = 0; i < n; ++i) {
        for (int p = 0; p < 2; ++p) {
            const __m128d q1 = pass(r[p][0], _mm_set_pd(inflow[2 * p + 1][i], inflow[2 * p][i]));
            const __m128d q2 = pass(r[p][1], q1);
            const __m128d q3 = pass(r[p][2], q2);
            _mm_storel_pd(&routed[2 * p][i], q3);
            _mm_storeh_pd(&routed[2 * p + 1][i], q3);
        }
    }
    for (int p = 0; p < 2; ++p)
        for (int j = 0; j < 3; ++j) {
            _mm_storel_pd(&final_contents[2 * p][j], r[p][j].content);
            _mm_storeh_pd(&final_contents[2 * p + 1][j], r[p][j].content);
        }
}

}  // namespace

void route_cascades(int32_t count, int32_t days, const double* const* inflow, const double* const* contents,
                    const double* const* coefficients, double* const* routed, double* const* final_contents) {
    const int32_t n = 4 * days;
    if (n <= 0) return;
    int32_t m = 0;
    for (; m + 4 <= count; m += 4)
        route_four(n, inflow + m, contents + m, coefficients + m, routed + m, final_contents + m);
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
