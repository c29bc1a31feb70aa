// exact_exp and exact_pow against MPFR's correctly rounded values: a
// million random arguments per function over the whole range and over the
// kernels' typical ones, a sweep of the cases whose result is exact or
// halfway between two doubles, and the slow path on its own.
#include <gtest/gtest.h>
#include <mpfr.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>

#include "exact_accurate.h"
#include "bits.h"
#include "exact_math.h"

namespace {

// MPFR at 256 bits, then one rounding to double (mpfr_get_d rounds to
// nearest, subnormals included). Exact and halfway results are exact at
// 256 bits, so the two roundings never differ from one.
double mpfr_exp_ref(double x) {
    mpfr_t v;
    mpfr_init2(v, 256);
    mpfr_set_d(v, x, MPFR_RNDN);
    mpfr_exp(v, v, MPFR_RNDN);
    double r = mpfr_get_d(v, MPFR_RNDN);
    mpfr_clear(v);
    return r;
}

double mpfr_pow_ref(double x, double y) {
    mpfr_t v, w;
    mpfr_init2(v, 256);
    mpfr_init2(w, 256);
    mpfr_set_d(v, x, MPFR_RNDN);
    mpfr_set_d(w, y, MPFR_RNDN);
    mpfr_pow(v, v, w, MPFR_RNDN);
    double r = mpfr_get_d(v, MPFR_RNDN);
    mpfr_clear(v);
    mpfr_clear(w);
    return r;
}

bool agree(double got, double want) { return bits_of(got) == bits_of(want) || (got != got && want != want); }

struct Sampler {
    std::mt19937_64 rng;
    double uniform(double a, double b) { return a + (b - a) * (double(rng() >> 11) * 0x1p-53); }
    double any_double() { return from_bits(rng()); }
};

// Runs n draws of f, which returns whether our value agreed; reports the
// first disagreements.
void check(const char* what, int n, Sampler& s, const std::function<bool(Sampler&)>& f) {
    int wrong = 0;
    for (int i = 0; i < n; ++i) wrong += !f(s);
    EXPECT_EQ(wrong, 0) << what;
    std::printf("%-44s %8d arguments, %d misrounded\n", what, n, wrong);
}

bool exp_agrees(double x) {
    double got = exact_exp(x), want = mpfr_exp_ref(x);
    EXPECT_TRUE(agree(got, want)) << std::hexfloat << "exp(" << x << ") = " << got << ", MPFR " << want;
    return agree(got, want);
}

bool pow_agrees(double x, double y) {
    double got = exact_pow(x, y), want = mpfr_pow_ref(x, y);
    EXPECT_TRUE(agree(got, want)) << std::hexfloat << "pow(" << x << ", " << y << ") = " << got << ", MPFR " << want;
    return agree(got, want);
}

TEST(ExactAgreement, Exp) {
    Sampler s{std::mt19937_64(20261218)};
    check("exp, any bit pattern", 250000, s, [](Sampler& s) { return exp_agrees(s.any_double()); });
    check("exp, uniform on [-760, 720]", 250000, s, [](Sampler& s) { return exp_agrees(s.uniform(-760, 720)); });
    check("exp, kernels' range [-300, 300]", 300000, s, [](Sampler& s) { return exp_agrees(s.uniform(-300, 300)); });
    check("exp, |x| in [2^-60, 1]", 100000, s,
          [](Sampler& s) { return exp_agrees(std::ldexp(s.uniform(-1, 1), -int(s.rng() % 60))); });
    check("exp, subnormal results [-746, -708]", 100000, s,
          [](Sampler& s) { return exp_agrees(s.uniform(-746, -708)); });
    check("exp, near overflow [709.7, 709.8]", 20000, s,
          [](Sampler& s) { return exp_agrees(s.uniform(709.7, 709.8)); });
}

TEST(ExactAgreement, Pow) {
    Sampler s{std::mt19937_64(20261219)};
    check("pow, any bit patterns", 200000, s,
          [](Sampler& s) { return pow_agrees(s.any_double(), s.any_double()); });
    check("pow, any x > 0, y in +-2^[-40, 40]", 200000, s, [](Sampler& s) {
        double x = from_bits(s.rng() >> 1);
        return pow_agrees(x, std::ldexp(s.uniform(-1, 1), int(s.rng() % 81) - 40));
    });
    check("pow, x < 0, integer y", 50000, s, [](Sampler& s) {
        return pow_agrees(-s.uniform(0, 4), std::floor(s.uniform(-80, 80)));
    });
    check("pow(1 - k, d), k in (0, 1), d in (0, 0.25]", 150000, s,
          [](Sampler& s) { return pow_agrees(1 - s.uniform(0, 1), s.uniform(0, 0.25)); });
    check("pow(x, r), x in [0, 1], r in [1, 5]", 150000, s,
          [](Sampler& s) { return pow_agrees(s.uniform(0, 1), s.uniform(1, 5)); });
    check("pow(s, 0.5)", 50000, s, [](Sampler& s) { return pow_agrees(s.uniform(0, 10), 0.5); });
    check("pow(e, -1/2), pow(e, -1/order)", 100000, s, [](Sampler& s) {
        double e = std::ldexp(s.uniform(0.5, 1), int(s.rng() % 80) - 60);
        return pow_agrees(e, -1.0 / double(1 + s.rng() % 5));
    });
    check("pow, x near 1, large y", 100000, s, [](Sampler& s) {
        return pow_agrees(1 + s.uniform(-1, 1) * 1e-9, s.uniform(-1, 1) * 1e12);
    });
    // y log x near ln(DBL_MAX), the last normal, and half the least subnormal.
    check("pow, results near overflow and underflow", 30000, s, [](Sampler& s) {
        const double edges[] = {709.7827, -708.3964, -745.1332};
        double x = s.uniform(0.01, 4), t = edges[s.rng() % 3] + s.uniform(-0.05, 0.05);
        return x == 1 || pow_agrees(x, t / std::log(x));
    });
    check("pow, subnormal x or y", 30000, s, [](Sampler& s) {
        double tiny = from_bits(s.rng() % (uint64_t(1) << 52));
        return pow_agrees(tiny, s.uniform(-1, 1)) && pow_agrees(s.uniform(0, 4), tiny);
    });
}

// x = b^(2^k) 2^(2^k f), y = n/2^k: x^y = b^n 2^(n f), exact or a midpoint
// when b^n has at most 54 bits, else just short of one.
TEST(ExactAgreement, ExactAndHalfwayCases) {
    int n_cases = 0, wrong = 0;
    Sampler s{std::mt19937_64(7)};
    for (int k = 0; k <= 5; ++k) {
        for (uint64_t b = 1; b <= 15; b += 2) {
            double root = 1.0;
            for (int i = 0; i < (1 << k); ++i) root *= double(b);
            if (root >= 0x1p53) continue;
            for (int n = -40; n <= 40; ++n) {
                if (n == 0) continue;
                for (int j = 0; j < 8; ++j) {
                    int f = int(s.rng() % 2200) - 1100;
                    double x = std::ldexp(root, (f / (1 << k)) * (1 << k));
                    if (x == 0 || std::isinf(x)) continue;
                    double y = std::ldexp(double(n), -k);
                    ++n_cases;
                    wrong += !pow_agrees(x, y);
                    ++n_cases;
                    wrong += !pow_agrees(-x, double(n));
                }
            }
        }
    }
    EXPECT_EQ(wrong, 0);
    std::printf("%-44s %8d arguments, %d misrounded\n", "pow, exact and halfway cases", n_cases, wrong);
}

// The fixed-point path decides every argument by itself; it is checked
// here on arguments the double-double path would have settled.
TEST(ExactAgreement, SlowPathAlone) {
    Sampler s{std::mt19937_64(11)};
    check("slow exp, uniform on [-745, 709]", 5000, s, [](Sampler& s) {
        double x = s.uniform(-745, 709);
        return x == 0 || agree(exp_accurate(x), mpfr_exp_ref(x));
    });
    check("slow pow, x in (0, 4), y in [-60, 60]", 5000, s, [](Sampler& s) {
        double x = s.uniform(0, 4), y = s.uniform(-60, 60);
        return x == 0 || x == 1 || agree(pow_accurate(x, y), mpfr_pow_ref(x, y));
    });
    check("slow pow, x near 1, large y", 2000, s, [](Sampler& s) {
        double x = 1 + s.uniform(-1, 1) * 1e-12, y = s.uniform(-1, 1) * 1e14;
        return x == 1 || agree(pow_accurate(x, y), mpfr_pow_ref(x, y));
    });
}

}  // namespace
