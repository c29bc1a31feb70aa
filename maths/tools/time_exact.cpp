// Times exact_exp and exact_pow against the C library's exp and pow on
// the kernels' typical arguments, side by side (the machine may be noisy:
// compare the ratios). Not part of the build; from the top directory:
//   g++ -std=c++17 -O2 -ffp-contract=off -Imaths maths/tools/time_exact.cpp
//       maths/exact_*.cpp maths/fixed_point.cpp -o time_exact && ./time_exact
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "exact_accurate.h"
#include "exact_math.h"

namespace {

// Length of the argument arrays and of one timed pass, 65536. ns_per_call loops to this count
// without looking at the vectors' sizes, so both must hold at least this many elements.
const int kN = 1 << 16;

// Returns the least of 15 passes' average times, since interruptions by other work only lengthen a
// pass. The loop, the loads and the addition are timed too, alike for both libraries. F is a
// template parameter so that the lambda itself can be inlined.
template <class F>
double ns_per_call(const std::vector<double>& x, const std::vector<double>& y, F f) {
    double best = 1e30;
    for (int rep = 0; rep < 15; ++rep) {
        double sink = 0;
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < kN; ++i) sink += f(x[i], y[i]);
        auto t1 = std::chrono::steady_clock::now();
        // The volatile store makes the sum observable; without it the compiler could drop calls
        // whose results go unused.
        volatile double keep = sink;
        (void)keep;
        double ns = std::chrono::duration<double, std::nano>(t1 - t0).count() / kN;
        if (ns < best) best = ns;
    }
    return best;
}

// One row of the report. y may be null, as in the exp rows, and the second arguments then stay 0
// and are ignored.
struct Load {
    const char* name;
    bool is_pow;
    double (*x)(std::mt19937_64&);
    double (*y)(std::mt19937_64&);
};

// The top 53 bits scaled by 2^-53: exact multiples in [0, 1), so 0 can occur and 1 cannot; 1 -
// u01(g) lies in (0, 1].
double u01(std::mt19937_64& g) { return double(g() >> 11) * 0x1p-53; }

}  // namespace

int main() {
    const Load loads[] = {
        {"exp(x), x in [-300, 300]", false, [](std::mt19937_64& g) { return -300 + 600 * u01(g); }, nullptr},
        {"exp(x), x in [-1, 0]", false, [](std::mt19937_64& g) { return -u01(g); }, nullptr},
        {"pow(1 - k, d), d in (0, 0.25]", true, [](std::mt19937_64& g) { return 1 - u01(g); },
         [](std::mt19937_64& g) { return 0.25 * u01(g); }},
        {"pow(x, r), x in [0, 1], r in [1, 5]", true, [](std::mt19937_64& g) { return u01(g); },
         [](std::mt19937_64& g) { return 1 + 4 * u01(g); }},
        {"pow(s, 0.5)", true, [](std::mt19937_64& g) { return 10 * u01(g); },
         [](std::mt19937_64&) { return 0.5; }},
        {"pow(e, -0.5)", true, [](std::mt19937_64& g) { return std::ldexp(0.5 + u01(g), -int(g() % 40)); },
         [](std::mt19937_64&) { return -0.5; }},
        {"pow(x, y), x in (0, 4), y in [-60, 60]", true, [](std::mt19937_64& g) { return 4 * u01(g); },
         [](std::mt19937_64& g) { return -60 + 120 * u01(g); }},
    };
    std::printf("%-40s %10s %10s %7s\n", "arguments", "libm ns", "exact ns", "ratio");
    for (const Load& l : loads) {
        // Reseeded for each row, so a row's arguments do not depend on the rows before it.
        std::mt19937_64 g(1);
        std::vector<double> x(kN), y(kN, 0.0);
        for (int i = 0; i < kN; ++i) {
            x[i] = l.x(g);
            if (l.y) y[i] = l.y(g);
        }
        double a, b;
        if (l.is_pow) {
            a = ns_per_call(x, y, [](double u, double v) { return std::pow(u, v); });
            b = ns_per_call(x, y, [](double u, double v) { return exact_pow(u, v); });
        } else {
            a = ns_per_call(x, y, [](double u, double) { return std::exp(u); });
            b = ns_per_call(x, y, [](double u, double) { return exact_exp(u); });
        }
        std::printf("%-40s %10.2f %10.2f %7.2f\n", l.name, a, b, b / a);
    }
    // The slow path alone, for the few arguments that reach it.
    std::mt19937_64 g(2);
    // 65536 / 64 = 1024 pairs, timed in a single pass.
    std::vector<double> x(kN / 64), y(kN / 64);
    for (size_t i = 0; i < x.size(); ++i) {
        x[i] = 4 * u01(g);
        y[i] = -60 + 120 * u01(g);
    }
    auto t0 = std::chrono::steady_clock::now();
    double sink = 0;
    for (size_t i = 0; i < x.size(); ++i) sink += exp_accurate(y[i]) + pow_accurate(x[i], y[i]);
    auto t1 = std::chrono::steady_clock::now();
    // Printing sink also keeps the timed calls from being optimised away.
    std::printf("slow path, exp + pow: %.1f us per pair (%g)\n",
                std::chrono::duration<double, std::micro>(t1 - t0).count() / double(x.size()), sink);
    return 0;
}
