// The three-reservoir cascade on plain arrays.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <random>
#include <vector>

#include "ombrith/cascade.h"

namespace {

// Checks route_cascade, and route_cascades against it, using inflow that holds four sub-steps a
// day. The route helper runs one series and returns its outflow with the three closing contents,
// which can be fed back in as the opening contents of a later run. Output slots start at -1, so a
// slot the router left alone can be told from a result. Expected values are exact, bitwise or
// within rounding, depending on what each test claims.
struct Routed {
    std::vector<double> routed;
    double final_contents[3];
};

Routed route(const std::vector<double>& inflow, const double contents[3], const double k[3]) {
    Routed r;
    r.routed.assign(inflow.size(), -1.0);
    r.final_contents[0] = r.final_contents[1] = r.final_contents[2] = -1.0;
    // The router takes days, not values, so the length is divided by four. The division truncates,
    // so inflow should hold whole days; leftover sub-steps would keep their -1.
    route_cascade(static_cast<int32_t>(inflow.size() / 4), inflow.data(), contents, k, r.routed.data(),
                  r.final_contents);
    return r;
}

// Returns 4 * days values of which about 30% are wet, with a mean of 1 / 0.2 = 5 when wet. The
// same seed repeats the same series within a build, which lets tests compare separate runs.
std::vector<double> random_inflow(size_t days, unsigned seed) {
    std::mt19937_64 gen(seed);
    std::exponential_distribution<double> storm(0.2);
    std::uniform_real_distribution<double> u(0, 1);
    std::vector<double> inflow(4 * days);
    for (double& x : inflow) x = u(gen) < 0.3 ? storm(gen) : 0.0;
    return inflow;
}

// Halves keep each value exact in binary, so plain equality holds. In the first sub-step 1 splits
// into 1/2 kept and 1/2 passed on, then 1/4, and 1/8 leaves. In the second the reservoirs release
// 1/4, 1/4 and (1/8 + 1/4) / 2 = 3/16.
TEST(RouteCascade, HalfCoefficientsRouteAPulseExactly) {
    const double empty[3] = {0, 0, 0}, half[3] = {0.5, 0.5, 0.5};
    const Routed r = route({1, 0, 0, 0}, empty, half);
    const std::vector<double> expected = {1.0 / 8, 3.0 / 16, 3.0 / 16, 5.0 / 32};
    EXPECT_EQ(r.routed, expected);
    EXPECT_EQ(r.final_contents[0], 1.0 / 16);
    EXPECT_EQ(r.final_contents[1], 1.0 / 8);
    EXPECT_EQ(r.final_contents[2], 5.0 / 32);
}

TEST(RouteCascade, ZeroCoefficientsStoreEverything) {
    const std::vector<double> inflow = random_inflow(30, 1);
    const double contents[3] = {2.5, 7, 11}, zero[3] = {0, 0, 0};
    const Routed r = route(inflow, contents, zero);
    double s1 = contents[0];
    // Adds in sub-step order, as a different order could round differently and break the exact
    // comparison below.
    for (double x : inflow) s1 = x + s1;
    for (double q : r.routed) EXPECT_EQ(q, 0.0);
    EXPECT_EQ(r.final_contents[0], s1);
    EXPECT_EQ(r.final_contents[1], 7.0);
    EXPECT_EQ(r.final_contents[2], 11.0);
}

TEST(RouteCascade, ConservesWaterToRounding) {
    const std::vector<double> inflow = random_inflow(3650, 2);
    const double contents[3] = {3, 1, 4}, k[3] = {0.45, 0.3, 0.12};
    const Routed r = route(inflow, contents, k);
    double in = contents[0] + contents[1] + contents[2], out = 0;
    for (double x : inflow) in += x;
    for (double q : r.routed) out += q;
    out += r.final_contents[0] + r.final_contents[1] + r.final_contents[2];
    // The bound scales with the total water, since rounding error grows with the amounts summed
    // over 14600 sub-steps.
    EXPECT_NEAR(out, in, 1e-12 * in);
}

TEST(RouteCascade, CoefficientOfOneGivesNaNDownstream) {
    const std::vector<double> inflow = random_inflow(5, 3);
    const double contents[3] = {1, 1, 1};
    const double k1[3] = {1, 0.5, 0.5};
    const Routed first = route(inflow, contents, k1);
    for (double q : first.routed) EXPECT_TRUE(isnan(q));

    const double k3[3] = {0.5, 0.5, 1};
    const Routed last = route(inflow, contents, k3);
    for (double q : last.routed) EXPECT_TRUE(isnan(q));
    // A NaN released by the third reservoir must not travel back upstream, and its own contents
    // end at 0, not NaN.
    EXPECT_TRUE(isfinite(last.final_contents[0]));
    EXPECT_TRUE(isfinite(last.final_contents[1]));
    EXPECT_EQ(last.final_contents[2], 0.0);
}

TEST(RouteCascade, NaNInflowPoisonsEverythingAfterIt) {
    std::vector<double> inflow = random_inflow(3, 4);
    // Index 5 is the second sub-step of the second day, so values 0 to 4 must stay numbers and 5
    // to 11 must be NaN.
    inflow[5] = NAN;
    const double contents[3] = {1, 2, 3}, k[3] = {0.4, 0.4, 0.4};
    const Routed r = route(inflow, contents, k);
    for (size_t i = 0; i < inflow.size(); ++i) EXPECT_EQ(isnan(r.routed[i]), i >= 5) << i;
}

TEST(RouteCascade, NoSubStepWritesNothing) {
    const double contents[3] = {1, 2, 3}, k[3] = {0.5, 0.5, 0.5};
    const Routed r = route({}, contents, k);
    // With no days even the opening contents are not copied to the result, so a caller must handle
    // that case itself.
    EXPECT_EQ(r.final_contents[0], -1.0);
}

TEST(RouteCascade, ContinuesAcrossCallsBitForBit) {
    const std::vector<double> inflow = random_inflow(100, 5);
    const double contents[3] = {0.5, 1.5, 2.5}, k[3] = {0.61, 0.27, 0.09};
    const Routed whole = route(inflow, contents, k);
    const Routed a = route(std::vector<double>(inflow.begin(), inflow.begin() + 4 * 37), contents, k);
    // The second part starts from the first part's closing contents, the state carried over the
    // cut after 37 of 100 days.
    const Routed b = route(std::vector<double>(inflow.begin() + 4 * 37, inflow.end()), a.final_contents, k);
    std::vector<double> joined(a.routed);
    joined.insert(joined.end(), b.routed.begin(), b.routed.end());
    EXPECT_EQ(memcmp(joined.data(), whole.routed.data(), joined.size() * sizeof(double)), 0);
    EXPECT_EQ(memcmp(b.final_contents, whole.final_contents, sizeof b.final_contents), 0);
}

// Series side by side are each their own call, bit for bit, in every place
// of a four and in the remainder after the fours: coefficients of each
// kind (storing all, releasing all into NaN, the bounds' inside), a NaN
// inflow, and no sub-step at all.
TEST(RouteCascade, SeriesSideBySideAreTheirOwnCalls) {
    const double k[7][3] = {{0.61, 0.27, 0.09}, {0, 0, 0}, {0.5, 0.5, 0.5}, {1, 0.3, 0.2},
                            {0.05, 0.99, 0.4}, {0.99, 0.05, 0.7}, {0.3, 0.3, 0.3}};
    for (const int32_t days : {0, 1, 40}) {
        for (const int count : {1, 4, 7}) {
            std::vector<std::vector<double>> inflow(count), routed(count);
            std::vector<double> contents(3 * count), ends(3 * count, -1.0);
            std::vector<const double*> in(count), from(count), coefficients(count);
            std::vector<double*> out(count), end(count);
            for (int m = 0; m < count; ++m) {
                inflow[m] = random_inflow(days, 10 + m);
                // Only the 40-day run gets the NaN. Series 2 shares its batch with finite ones,
                // which must still match their separate runs.
                if (m == 2 && days > 1) inflow[m][3] = NAN;
                routed[m].assign(4 * days, -1.0);
                for (int j = 0; j < 3; ++j) contents[3 * m + j] = 0.5 * (m + j);
                // These pointers stay valid because each inner vector has its final size by now
                // and the outer ones are not resized.
                in[m] = inflow[m].data(), from[m] = &contents[3 * m], coefficients[m] = k[m];
                out[m] = routed[m].data(), end[m] = &ends[3 * m];
            }
            route_cascades(count, days, in.data(), from.data(), coefficients.data(), out.data(), end.data());
            for (int m = 0; m < count; ++m) {
                // Compared as bytes because NaN is unequal to itself, and series 2 and 3 produce
                // it. With no days both sides must still hold the initial -1.
                const Routed alone = route(inflow[m], &contents[3 * m], k[m]);
                // No sub-step leaves both series empty (and memcmp takes no null pointer).
                ASSERT_EQ(routed[m].size(), alone.routed.size());
                if (!routed[m].empty())
                    EXPECT_EQ(memcmp(routed[m].data(), alone.routed.data(), routed[m].size() * sizeof(double)), 0)
                        << count << " series of " << days << " days, series " << m;
                EXPECT_EQ(memcmp(&ends[3 * m], alone.final_contents, sizeof alone.final_contents), 0)
                    << count << " series of " << days << " days, series " << m;
            }
        }
    }
}

}  // namespace
