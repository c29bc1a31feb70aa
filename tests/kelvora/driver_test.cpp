// The daily driver: layouts of the forcing and the three series, and runs
// carried across calls.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "kelvora/catchment.h"

namespace {

const double kParams[13] = {50, 40, 0.3, 0.05, 0.1, 40, 2, 120, 30, 100, 0.1, 0.01, 0.2};
const double kContents[6] = {10, 30, 60, 10, 50, 30};

struct Outputs {
    std::vector<double> quick, daily, base;
    CatchmentStop stop;
};

Outputs run(int32_t days, const std::vector<double>& forcing, const double* contents = kContents,
        const double* params = kParams) {
    Outputs r;
    r.quick.assign(4 * days, -1.0);
    r.daily.assign(6 * days, -1.0);
    r.base.assign(4 * days, -1.0);
    r.stop = run_catchment(days, params, contents, forcing.data(), r.quick.data(), r.daily.data(), r.base.data());
    return r;
}

// A forcing matrix whose every cell differs, so a wrong index shows.
std::vector<double> distinct_forcing(int32_t days) {
    std::vector<double> f(5 * days);
    for (int32_t d = 0; d < days; ++d) {
        f[d] = 2.0 + 0.37 * d;                                        // demand
        for (int k = 1; k <= 4; ++k) f[k * days + d] = 3.0 * k + 11.0 * d;  // precipitation
    }
    return f;
}

CatchmentRecord loaded_record(const double* contents) {
    CatchmentRecord r{};
    r.uztwm = kParams[0]; r.uzfwm = kParams[1]; r.uzk = kParams[2]; r.pctim = kParams[3]; r.adimp = kParams[4];
    r.zperc = kParams[5]; r.rexp = kParams[6]; r.lztwm = kParams[7]; r.lzfsm = kParams[8]; r.lzfpm = kParams[9];
    r.lzsk = kParams[10]; r.lzpk = kParams[11]; r.pfree = kParams[12];
    r.riva = 0; r.rserv = 0.3; r.side = 0; r.pxadj = 1.0; r.dt = 0.25; r.edfrac = 0.25;
    r.uztwc = contents[0]; r.uzfwc = contents[1]; r.lztwc = contents[2];
    r.lzfsc = contents[3]; r.lzfpc = contents[4]; r.adimc = contents[5];
    return r;
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

TEST(RunCatchment, NoDaysWritesNothing) {
    double quick = 7, daily = 7, base = 7;
    const double forcing = 0;
    const CatchmentStop stop = run_catchment(0, kParams, kContents, &forcing, &quick, &daily, &base);
    EXPECT_EQ(stop.day, 0);
    EXPECT_EQ(quick, 7);
    EXPECT_EQ(daily, 7);
    EXPECT_EQ(base, 7);
}

// Sub-step k of day d takes row d, column k+1 of the forcing and a quarter
// of the day's demand; results land at 4(d-1)+k and (j-1)N+d.
TEST(RunCatchment, FollowsTheForcingAndSeriesLayouts) {
    const int32_t days = 3;
    const std::vector<double> forcing = distinct_forcing(days);
    const Outputs got = run(days, forcing);
    ASSERT_EQ(got.stop.day, 0);

    CatchmentRecord r = loaded_record(kContents);
    for (int32_t d = 0; d < days; ++d) {
        r.edmnd = forcing[d] / 4.0;  // exact: a quarter
        for (int k = 1; k <= 4; ++k) {
            r.pxv = forcing[k * days + d];
            ASSERT_TRUE(land_substep(r));
            EXPECT_EQ(got.quick[4 * d + k - 1], r.quickflow) << "day " << d + 1 << " sub-step " << k;
            EXPECT_EQ(got.base[4 * d + k - 1], r.baseflow) << "day " << d + 1 << " sub-step " << k;
        }
        const double contents[6] = {r.uztwc, r.uzfwc, r.lztwc, r.lzfsc, r.lzfpc, r.adimc};
        for (int j = 0; j < 6; ++j) EXPECT_EQ(got.daily[j * days + d], contents[j]) << "day " << d + 1;
    }
}

// The run forms its parameter constants and each increment count's
// fractions once; sub-steps that form them afresh give the same bits, for
// counts met again in any order and for counts beyond the table.
TEST(RunCatchment, ConstantsFormedOnceGiveTheBitsOfConstantsFormedAfresh) {
    const int32_t days = 30;
    std::vector<double> forcing(5 * days);
    for (int32_t d = 0; d < days; ++d) {
        forcing[d] = 1.0 + 0.3 * (d % 5);
        for (int k = 1; k <= 4; ++k) forcing[k * days + d] = d % 6 == 5 ? 0.0 : ((7 * d + 13 * k) % 23) * 19.0;
    }
    const Outputs got = run(days, forcing);
    ASSERT_EQ(got.stop.day, 0);

    std::vector<double> quick, base, daily(6 * days);
    CatchmentRecord r = loaded_record(kContents);
    int32_t largest = 0;
    for (int32_t d = 0; d < days; ++d) {
        r.edmnd = 0.25 * forcing[d];
        for (int k = 1; k <= 4; ++k) {
            r.pxv = forcing[k * days + d];
            const double ninc = (r.pxv + r.uztwc - r.uztwm + r.uzfwc) * 0.2 + 1.0;  // about the count
            if (ninc > largest) largest = static_cast<int32_t>(ninc);
            ASSERT_TRUE(land_substep(r));
            quick.push_back(r.quickflow);
            base.push_back(r.baseflow);
        }
        const double contents[6] = {r.uztwc, r.uzfwc, r.lztwc, r.lzfsc, r.lzfpc, r.adimc};
        for (int j = 0; j < 6; ++j) daily[j * days + d] = contents[j];
    }
    EXPECT_GT(largest, kTabledCounts);
    EXPECT_TRUE(same_bits(got.quick, quick));
    EXPECT_TRUE(same_bits(got.base, base));
    EXPECT_TRUE(same_bits(got.daily, daily));
}

TEST(RunCatchment, ContinuesAcrossCallsBitForBit) {
    const int32_t days = 40;
    const std::vector<double> forcing = distinct_forcing(days);
    const Outputs whole = run(days, forcing);

    const int32_t first = 17, second = days - first;
    std::vector<double> f1(5 * first), f2(5 * second);
    for (int j = 0; j < 5; ++j) {
        for (int32_t d = 0; d < first; ++d) f1[j * first + d] = forcing[j * days + d];
        for (int32_t d = 0; d < second; ++d) f2[j * second + d] = forcing[j * days + first + d];
    }
    const Outputs a = run(first, f1);
    double carried[6];
    for (int j = 0; j < 6; ++j) carried[j] = a.daily[j * first + first - 1];
    const Outputs b = run(second, f2, carried);

    std::vector<double> quick(a.quick), base(a.base);
    quick.insert(quick.end(), b.quick.begin(), b.quick.end());
    base.insert(base.end(), b.base.begin(), b.base.end());
    EXPECT_TRUE(same_bits(quick, whole.quick));
    EXPECT_TRUE(same_bits(base, whole.base));
    for (int j = 0; j < 6; ++j)
        EXPECT_EQ(b.daily[j * second + second - 1], whole.daily[j * days + days - 1]) << "content " << j + 1;
}

TEST(RunCatchment, LeavesItsInputsUntouched) {
    const int32_t days = 5;
    const std::vector<double> forcing = distinct_forcing(days);
    std::vector<double> contents(kContents, kContents + 6), params(kParams, kParams + 13);
    const std::vector<double> forcing_before = forcing, contents_before = contents, params_before = params;
    run(days, forcing, contents.data(), params.data());
    EXPECT_TRUE(same_bits(forcing, forcing_before));
    EXPECT_TRUE(same_bits(contents, contents_before));
    EXPECT_TRUE(same_bits(params, params_before));
}

TEST(RunCatchment, ReportsTheDayAndSubStepOfADeficiencyStop) {
    // The lower zone starts above its capacities; without rain the
    // increments take the short path and never test it, so the stop comes
    // with the first rain.
    const int32_t days = 3;
    std::vector<double> forcing(5 * days, 0.0);
    forcing[3 * days + 1] = 30.0;  // day 2, sub-step 3: enough free water to percolate
    const double contents[6] = {50, 0, 120, 30, 110, 50};  // lzfpc above lzfpm = 100
    const Outputs got = run(days, forcing, contents);
    EXPECT_EQ(got.stop.day, 2);
    EXPECT_EQ(got.stop.substep, 3);
}

}  // namespace
