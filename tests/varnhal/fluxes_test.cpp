// The switching function and the model's rates.
#include <gtest/gtest.h>
#include <math.h>

#include <vector>

#include "varnhal/four_store.h"

namespace {

// Tests the switching function first and then the rates, whose expected values are partly built
// from that same function. The closed form is (1 - e^(-ax)) / (1 - e^(-a)), with a straight line
// for tiny shapes and clamping outside 0 to 1. For the rates, model() supplies a parameter set and
// rates() evaluates one state in one interval. Many comparisons are exact, so the expected
// expressions must keep their order of operations.
TEST(SmoothThreshold, ExactValues) {
    // The exponent is capped at 300. For shape -1000, x = 0.3 already reaches 300, so numerator
    // and denominator agree and the result is 1; x = 0.2 gives e^200 over e^300. For shape 1000,
    // e^-1000 vanishes beside 1, and so does e^-40 at x = 0.04.
    struct {
        const char* why;
        double x, a, expected;
    } cases[] = {
        {"concave half", 0.5, 5, (1 - exp(-2.5)) / (1 - exp(-5.0))},
        {"convex half", 0.5, -5, (1 - exp(2.5)) / (1 - exp(5.0))},
        {"shape 0 is the line", 0.3, 0, 0.3},
        {"shape below 1e-6 is the line", 0.3, 0.9e-6, 0.3},
        {"negative shape below 1e-6 is the line", 0.3, -0.9e-6, 0.3},
        {"shape -1000 reaches 1 at 0.3", 0.3, -1000, 1.0},
        {"shape -1000 is 1 above 0.3", 0.7, -1000, 1.0},
        {"shape -1000 below 0.3 uses the capped denominator", 0.2, -1000, (1 - exp(200.0)) / (1 - exp(300.0))},
        {"shape 1000: the denominator rounds to 1", 0.001, 1000, 1 - exp(-1.0)},
        {"shape 1000 rounds to 1 past 37.4 / 1000", 0.04, 1000, 1.0},
        {"x above 1 clamps", 1.7, 3, 1.0},
        {"x below 0 clamps", -0.2, 3, 0.0},
    };
    for (const auto& c : cases) EXPECT_EQ(smooth_threshold(c.x, c.a), c.expected) << c.why;
}

TEST(SmoothThreshold, EndsAreExactForEveryShape) {
    for (double a : {-1000.0, -300.0, -50.0, -5.0, -1e-6, 1e-6, 5.0, 50.0, 300.0, 1000.0}) {
        EXPECT_EQ(smooth_threshold(0.0, a), 0.0) << a;
        EXPECT_EQ(smooth_threshold(1.0, a), 1.0) << a;
    }
}

TEST(SmoothThreshold, ShapeOfExactly1e6UsesTheCurve) {
    const double x = 0.3, a = 1e-6;
    const double t = smooth_threshold(x, a);
    EXPECT_NE(t, x);
    // The leading term of the curve's departure from the line is 0.3 * 0.7 * 1e-6 / 2 = 1.05e-7,
    // far above the tolerance, so the straight line could not pass.
    EXPECT_NEAR(t - x, x * (1 - x) * a / 2, 1e-10);  // 1 - e^u cancels at such small u
}

TEST(SmoothThreshold, MirrorsUpToRounding) {
    // Shapes stay within 300 because the cap breaks the symmetry beyond it: at x = 0.3, shape
    // -1000 gives 1 and its mirror image also gives 1, a sum of 2.
    for (double a : {-300.0, -50.0, -2.0, 0.5, 7.0, 50.0, 300.0})
        for (double x : {0.05, 0.3, 0.5, 0.81})
            EXPECT_NEAR(smooth_threshold(x, a) + smooth_threshold(1 - x, -a), 1.0, 1e-12) << x << " " << a;
}

// Forcing per interval; interval 2 is used below.
const std::vector<double> kP = {1.0, 4.0, 0.0};
// Intervals count from 1, so interval 2 reads the second entries: P = 4 and Ep = 2.
const std::vector<double> kEp = {0.5, 2.0, 1.0};

FourStoreModel model(double Imax = 2, double aE = 2.5, double aF = -1.5, double aS = 3) {
    return make_model(kP.data(), kEp.data(), Imax, 200, 3, aE, aF, aS, 3, 60);
}

struct Rates {
    double r[kStates];
};

Rates rates(const FourStoreModel& m, std::vector<double> state, int32_t interval = 2) {
    Rates out;
    storage_fluxes(interval, state.data(), out.r, m);
    return out;
}

TEST(StorageFluxes, InterceptionSwitchedOff) {
    // NaN must count as no interception too, as it does when the test is whether Imax exceeds 0.
    for (double Imax : {0.0, -1.0, double(NAN)}) {
        const Rates r = rates(model(Imax), {0.7, 50, 1, 20, 0});
        EXPECT_EQ(r.r[0], 0.0) << Imax;
        // Pe = P and Epr = Ep reach the unsaturated zone.
        const double y = 50.0 / 200;
        const double Ea = smooth_threshold(y, 2.5) * 2.0, Rs = smooth_threshold(y, 3) * 3,
                     Rf = smooth_threshold(y, -1.5) * 4.0;
        EXPECT_EQ(r.r[1], ((4.0 - Ea) - Rs) - Rf) << Imax;
    }
}

// Stores of 2.5 and -0.1 against a capacity of 2 clamp to fractions 1 and 0, giving rates of -2
// and 4.
TEST(StorageFluxes, InterceptionFullAndEmpty) {
    const Rates full = rates(model(), {2.5, 50, 1, 20, 0});
    EXPECT_EQ(full.r[0], (4.0 - 2.0) - 4.0);  // evaporates Ep, passes P
    const Rates empty = rates(model(), {-0.1, 50, 1, 20, 0});
    EXPECT_EQ(empty.r[0], 4.0);  // keeps all of P
}

TEST(StorageFluxes, NegativeDemandIsFlooredOnlyWithInterception) {
    std::vector<double> ep = {-1.0, -1.0, -1.0};
    const FourStoreModel with = make_model(kP.data(), ep.data(), 2, 200, 3, 0, 0, 0, 3, 60);
    const FourStoreModel without = make_model(kP.data(), ep.data(), 0, 200, 3, 0, 0, 0, 3, 60);
    const std::vector<double> state = {0, 100, 0, 0, 0};
    // Shapes 0: T(y) = y = 0.5. Pe = P·T(0, -50) = 0 with empty interception.
    EXPECT_EQ(rates(with, state).r[1], ((0.0 - 0.0) - 0.5 * 3) - 0.0);
    // Without interception the negative demand passes through and adds water: 4 + 0.5 - 1.5 - 2 =
    // 1. With it the demand is floored at 0 and no rain gets through, leaving -1.5.
    EXPECT_EQ(rates(without, state).r[1], ((4.0 - 0.5 * -1.0) - 0.5 * 3) - 0.5 * 4.0);
}

TEST(StorageFluxes, UnsaturatedZoneBeyondItsBounds) {
    // 250 of 200 clamps to 1, giving 4 - 2 - 3 - 4 = -5 whatever the shapes; -5 clamps to 0, so
    // nothing leaves.
    const Rates over = rates(model(0), {0, 250, 0, 0, 0});
    EXPECT_EQ(over.r[1], ((4.0 - 2.0) - 3.0) - 4.0);  // everything at its limit
    const Rates under = rates(model(0), {0, -5, 0, 0, 0});
    EXPECT_EQ(under.r[1], 4.0);
}

TEST(StorageFluxes, ConservesWaterAndIgnoresQcum) {
    const std::vector<double> state = {0.8, 120, 3, 40, 0};
    std::vector<double> other(state);
    other[4] = 1e6;
    const Rates a = rates(model(), state), b = rates(model(), other);
    for (int j = 0; j < kStates; ++j) EXPECT_EQ(a.r[j], b.r[j]) << j;
    const double Qf = 3.0 / 3, Qs = 40.0 / 60;
    EXPECT_EQ(a.r[4], Qs + Qf);
    const double x = 0.8 / 2, y = 120.0 / 200;
    const double Ei = smooth_threshold(x, 50) * 2.0;
    // The soil can evaporate only the demand that interception has left over.
    const double Ea = smooth_threshold(y, 2.5) * (2.0 - Ei);
    // Transfers between stores cancel in the sum, leaving rain minus evaporation and discharge.
    // The cancelling rounds, hence a tolerance here.
    EXPECT_NEAR(a.r[0] + a.r[1] + a.r[2] + a.r[3], 4.0 - Ei - Ea - Qf - Qs, 1e-12);
}

TEST(StorageFluxes, EmptyReservoirWithZeroResidenceTimeIsNaN) {
    const FourStoreModel m = make_model(kP.data(), kEp.data(), 2, 200, 3, 1, 1, 1, 0, 0);
    const Rates r = rates(m, {0, 10, 0, 5, 0});
    EXPECT_TRUE(isnan(r.r[2]));  // 0 / 0
    EXPECT_TRUE(isinf(r.r[3]));  // 5 / 0
}

}  // namespace
