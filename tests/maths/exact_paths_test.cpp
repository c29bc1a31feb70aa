// Every path of exact_exp and exact_pow gives the same bits: the two builds
// of the steps (Dekker's products, fused ones) and the lanes (SSE2 pairs,
// AVX2 fours) against the scalar functions, on arguments of every kind,
// lanes mixing arguments the first step decides with ones it leaves or does
// not take. A path the processor cannot run is skipped. (Agreement with
// MPFR, path by path, is mpfr_check's.)
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include "bits.h"
#include "exact_lanes.h"
#include "exact_math.h"
#include "exact_paths.h"

namespace {

const double kInf = std::numeric_limits<double>::infinity();

struct Draw {
    std::mt19937_64 rng;
    double unit() { return double(rng() >> 11) * 0x1p-53; }
    double in(double a, double b) { return a + (b - a) * unit(); }
};

// One argument of each kind, in turn: any bits; exp's range and its
// edges; near 1 and near midpoints (x = log(1 + odd 2^-53), where e^x is
// within a tiny fraction of an ulp of a midpoint); pow with results in
// range, negative x with integer y, y = 1/2, 2 and -1/2 (the shortcuts)
// with x of any sign and magnitude, zeros, infinities and NaNs; and x a
// few ulps about the edges of the first steps' ranges (|x| = 706, each
// step's last k, k past 32 bits, t past the shift's binade).
struct Argument {
    double x, y;
};
const int kKinds = 12;
Argument draw(Draw& d, int kind) {
    switch (kind % kKinds) {
        case 0: return {from_bits(d.rng()), from_bits(d.rng())};
        case 1: return {d.in(-760, 720), d.in(-3, 3)};
        case 2: return {std::log1p(double(2 * (d.rng() % 100000) + 1) * 0x1p-53), 0x1p-10 * double(1 + d.rng() % 8)};
        case 3: return {d.in(0, 4), d.in(-60, 60)};
        case 4: return {1 + d.in(-0x1p-20, 0x1p-20), d.in(-1e6, 1e6)};
        case 5: return {-d.in(0, 10), std::floor(d.in(-40, 40))};
        case 6: return {d.in(-2, 2), 0.5};
        case 7: return {d.in(-1e3, 1e3), 2.0};
        case 8: {
            const double specials[] = {0.0, -0.0, kInf, -kInf, std::nan(""), 0x1p-1074, 1.0, -1.0, 706.0, -706.0};
            return {specials[d.rng() % 10], specials[d.rng() % 10]};
        }
        case 9: return {std::ldexp(d.in(-1, 1), static_cast<int>(d.rng() % 2100) - 1050), -0.5};
        case 10: {
            const double ln2_1024 = 0x1.62e42fefa39efp-11;
            const double edges[] = {706.0, 1042980.5 * ln2_1024, 4171930.5 * ln2_1024 / 4,
                                    0x1p31 * ln2_1024, 0x1p32 * ln2_1024 / 4, 0x1p51 * ln2_1024};
            const double ulps = double(static_cast<int>(d.rng() % 65) - 32) * 0x1p-52;
            const double x = edges[d.rng() % 6] * (1 + ulps);
            return {d.rng() % 2 ? x : -x, d.in(-3, 3)};
        }
        default: return {d.in(1e-300, 1), d.in(0.01, 10)};
    }
}

bool fma_runs() { return std::string(exact_path_taken(ExactPath::fma)) == "fma"; }
bool fours_run() { return std::string(exact_lanes_taken(ExactLanes::fours)) == "fours"; }

// Same bits, NaNs included (every path forms them alike).
::testing::AssertionResult same_bits(double got, double want, const char* what, const Argument& a) {
    if (bits_of(got) == bits_of(want)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << std::hexfloat << what << "(" << a.x << ", " << a.y << ") = " << got
                                         << ", the scalar function's " << want;
}

TEST(ExactPaths, FusedProductsGiveThePortableBits) {
    if (!fma_runs()) GTEST_SKIP() << "this processor has no FMA";
    Draw d{std::mt19937_64(24)};
    for (int i = 0; i < 400000; ++i) {
        const Argument a = draw(d, i);
        ASSERT_TRUE(same_bits(exact_exp_in(ExactPath::fma, a.x), exact_exp_in(ExactPath::portable, a.x), "exp", a));
        ASSERT_TRUE(same_bits(exact_pow_in(ExactPath::fma, a.x, a.y), exact_pow_in(ExactPath::portable, a.x, a.y),
                              "pow", a));
    }
}

// Four lanes of mixed kinds per call, against the scalar functions.
void lanes_give_the_scalar_bits(ExactLanes lanes) {
    Draw d{std::mt19937_64(static_cast<uint64_t>(lanes))};
    for (int i = 0; i < 100000; ++i) {
        Argument a[4];
        double x[4], y[4], e[4], p[4];
        const bool uniform = i % 5 == 0;  // all lanes of one kind: the shortcuts' case
        for (int k = 0; k < 4; ++k) {
            a[k] = draw(d, uniform ? i : static_cast<int>(d.rng() % kKinds));
            x[k] = a[k].x;
            y[k] = a[k].y;
        }
        exact_exp_four_in(lanes, x, e);
        exact_pow_four_in(lanes, x, y, p);
        for (int k = 0; k < 4; ++k) {
            ASSERT_TRUE(same_bits(e[k], exact_exp(x[k]), "exp", a[k]));
            ASSERT_TRUE(same_bits(p[k], exact_pow(x[k], y[k]), "pow", a[k]));
        }
    }
}

TEST(ExactPaths, PairsGiveTheScalarBits) { lanes_give_the_scalar_bits(ExactLanes::pairs); }

TEST(ExactPaths, FoursGiveTheScalarBits) {
    if (!fours_run()) GTEST_SKIP() << "this processor has no AVX2 and FMA";
    lanes_give_the_scalar_bits(ExactLanes::fours);
}

TEST(ExactPaths, SettingNamesAPathOrIsRefused) {
    struct Case {
        const char* value;
        bool accepted;
        ExactPath path;
        const char* error;
    };
    const Case cases[] = {
        {nullptr, true, ExactPath::best, ""},
        {"", true, ExactPath::best, ""},
        {"off", true, ExactPath::portable, ""},
        {"on", fma_runs(), ExactPath::fma, "KERNELS_FMA=on: this processor has no FMA; set off, or unset it"},
        {"yes", false, ExactPath::best, "KERNELS_FMA=yes: expected on or off, or unset"},
        {"ON", false, ExactPath::best, "KERNELS_FMA=ON: expected on or off"},
    };
    for (const Case& c : cases) {
        ExactPath path = ExactPath::best;
        std::string error;
        const char* shown = c.value ? c.value : "(unset)";
        EXPECT_EQ(exact_path_named(c.value, path, error), c.accepted) << shown;
        if (c.accepted) {
            EXPECT_EQ(path, c.path) << shown;
        } else {
            EXPECT_EQ(error.find(c.error), 0u) << shown << ": " << error;
        }
    }
    EXPECT_STREQ(exact_path_taken(ExactPath::portable), "portable");
    EXPECT_STREQ(exact_lanes_taken(ExactLanes::pairs), "pairs");
}

}  // namespace
