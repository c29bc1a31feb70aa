// The sub-step water balance, on records built by hand.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "host/adapter.h"
#include "kelvora/catchment.h"

namespace {

// The worked catchment: fixed values as the driver loads them.
CatchmentRecord worked_record() {
    CatchmentRecord r{};
    r.uztwm = 50; r.uzfwm = 40; r.uzk = 0.3; r.pctim = 0.05; r.adimp = 0.1; r.riva = 0;
    r.zperc = 40; r.rexp = 2; r.lztwm = 120; r.lzfsm = 30; r.lzfpm = 100; r.lzsk = 0.1;
    r.lzpk = 0.01; r.pfree = 0.2; r.rserv = 0.3; r.side = 0; r.pxadj = 1.0; r.dt = 0.25; r.edfrac = 0.25;
    r.uztwc = 10; r.uzfwc = 30; r.lztwc = 60; r.lzfsc = 10; r.lzfpc = 50; r.adimc = 30;
    r.pxv = 100; r.edmnd = 0.5;
    return r;
}

CatchmentRecord empty_stores(CatchmentRecord r) {
    r.uztwc = r.uzfwc = r.lztwc = r.lzfsc = r.lzfpc = r.adimc = 0;
    return r;
}

// Runs one sub-step through the adapter's console so that printed lines
// can be checked.
struct Outcome {
    bool completed;
    std::string console;
};

Outcome step(CatchmentRecord& r) {
    static thread_local CatchmentRecord* target;
    static thread_local bool completed;
    target = &r;
    adapter::Gateway g = [](int, mxArray*[], int, const mxArray*[]) { completed = land_substep(*target); };
    adapter::CallResult res = adapter::call(g, 0, {});
    return {completed, res.console};
}

bool same_bits(double a, double b) { return memcmp(&a, &b, sizeof a) == 0; }

TEST(LandSubstep, WorkedSubStepReachesItsFigures) {
    CatchmentRecord r = worked_record();
    const Outcome o = step(r);
    ASSERT_TRUE(o.completed);
    EXPECT_EQ(o.console, "");
    EXPECT_EQ(r.uztwc, 50.0);
    EXPECT_EQ(r.uzfwc, 40.0);
    EXPECT_NEAR(r.lztwc, 68.0, 0.05);
    EXPECT_NEAR(r.lzfsc, 10.4, 0.05);
    EXPECT_NEAR(r.lzfpc, 51.2, 0.05);
    EXPECT_NEAR(r.adimc, 91.7, 0.05);
    EXPECT_NEAR(r.quickflow, 42.6, 0.05);
    EXPECT_NEAR(r.baseflow, 0.34, 0.005);
}

TEST(LandSubstep, WritesOnlyContentsAndResults) {
    CatchmentRecord r = worked_record();
    r.zperc = -3;  // a negative multiplier counts as 0 but is never written back
    const CatchmentRecord before = r;
    step(r);
    const double* b = &before.uztwm;
    const double* a = &r.uztwm;
    const size_t fields = sizeof(CatchmentRecord) / sizeof(double);
    for (size_t i = 0; i < fields; ++i) {
        const bool written = (i >= 17 && i <= 22) || i == 27 || i == 28;
        if (!written) {
            EXPECT_TRUE(same_bits(a[i], b[i])) << "field " << i + 1;
        }
    }
}

TEST(LandSubstep, NegativePercolationMultiplierActsAsZero) {
    CatchmentRecord negative = worked_record();
    CatchmentRecord zero = worked_record();
    negative.zperc = -7;
    zero.zperc = 0;
    step(negative);
    step(zero);
    EXPECT_TRUE(same_bits(negative.lztwc, zero.lztwc));
    EXPECT_TRUE(same_bits(negative.uzfwc, zero.uzfwc));
    EXPECT_TRUE(same_bits(negative.quickflow, zero.quickflow));
    EXPECT_TRUE(same_bits(negative.baseflow, zero.baseflow));
    EXPECT_EQ(negative.zperc, -7);
}

// Cases from empty or nearly empty stores whose outcome is known exactly.
struct ExactCase {
    const char* why;
    double pxv, edmnd;
    double uztwc, adimc, quickflow, baseflow;
};

TEST(LandSubstep, EmptyStoresGiveExactResults) {
    const ExactCase cases[] = {
        {"no water, no demand: everything stays 0", 0, 0, 0, 0, 0, 0},
        {"rain tension water can hold: it and adimc take it", 20, 0, 20, 20, 20 * 0.05, 0},
        {"rain that exactly fills tension water", 50, 0, 50, 50, 50 * 0.05, 0},
    };
    for (const ExactCase& c : cases) {
        CatchmentRecord r = empty_stores(worked_record());
        r.pxv = c.pxv;
        r.edmnd = c.edmnd;
        ASSERT_TRUE(step(r).completed) << c.why;
        EXPECT_EQ(r.uztwc, c.uztwc) << c.why;
        EXPECT_EQ(r.adimc, c.adimc) << c.why;
        EXPECT_EQ(r.quickflow, c.quickflow) << c.why;
        EXPECT_EQ(r.baseflow, c.baseflow) << c.why;
        EXPECT_EQ(r.uzfwc, 0.0) << c.why;
        EXPECT_EQ(r.lztwc, 0.0) << c.why;
        EXPECT_EQ(r.lzfsc, 0.0) << c.why;
        EXPECT_EQ(r.lzfpc, 0.0) << c.why;
    }
}

// A tension content within 1e-5 of zero, on either side, is emptied and
// counts as no overdraft: the sub-step then matches one from exactly 0.
// Exactly 1e-5 stays.
TEST(LandSubstep, SnapsTensionWaterNearZero) {
    auto run_from = [](double uztwc) {
        CatchmentRecord r = empty_stores(worked_record());
        r.uztwc = uztwc;
        r.uzfwc = 1.0;  // what an overdraft would draw on
        r.pxv = 0;
        r.edmnd = 0;
        step(r);
        return r;
    };
    const CatchmentRecord from_zero = run_from(0.0);
    struct {
        const char* why;
        double uztwc;
        bool same_as_zero;
    } cases[] = {
        {"just above zero", 0.9e-5, true},
        {"just below zero", -0.9e-5, true},
        {"exactly 1e-5 stays", 1e-5, false},
    };
    for (const auto& c : cases) {
        const CatchmentRecord r = run_from(c.uztwc);
        const bool same = same_bits(r.uztwc, from_zero.uztwc) && same_bits(r.uzfwc, from_zero.uzfwc) &&
                          same_bits(r.adimc, from_zero.adimc);
        EXPECT_EQ(same, c.same_as_zero) << c.why;
    }
}

// Baseflow draws leaving a free-water store at or below 1e-4 empty it, the
// remainder joining the baseflow. With a zero rate the draw is 0, so the
// content itself is what is left.
TEST(LandSubstep, BaseflowDrawEmptiesStoresAtOrBelowThreshold) {
    struct {
        const char* why;
        double lzfpc;
        double left;
    } cases[] = {
        {"below the threshold", 0.5e-4, 0.0},
        {"exactly 1e-4", 1e-4, 0.0},
        {"above the threshold", 1.5e-4, 1.5e-4},
    };
    for (const auto& c : cases) {
        CatchmentRecord r = empty_stores(worked_record());
        r.pxv = 0;
        r.edmnd = 0;
        r.lzpk = 0;
        r.lztwc = r.lztwm;  // full tension water: no refill from free water
        r.lzfpc = c.lzfpc;
        ASSERT_TRUE(step(r).completed) << c.why;
        EXPECT_EQ(r.lzfpc, c.left) << c.why;
        const double parea = 1.0 - r.adimp - r.pctim;
        EXPECT_EQ(r.baseflow, parea * (c.lzfpc - c.left)) << c.why;
    }
}

TEST(LandSubstep, DeficiencyStopPrintsDiagnosticsAndReportsFailure) {
    CatchmentRecord r = worked_record();
    r.lztwc = r.lztwm;
    r.lzfsc = r.lzfsm;
    r.lzfpc = r.lzfpm + 10;  // lower zone above its capacities
    const Outcome o = step(r);
    EXPECT_FALSE(o.completed);
    // One line with defr, then the contents, then the capacities.
    ASSERT_EQ(std::count(o.console.begin(), o.console.end(), '\n'), 3) << o.console;
    EXPECT_EQ(o.console.rfind("defr = -", 0), 0u) << o.console;
    EXPECT_NE(o.console.find("\n120.000000  100.000000  30.000000\n"), std::string::npos) << o.console;
}

TEST(LandSubstep, LowerZoneExactlyFullDoesNotStop) {
    CatchmentRecord r = worked_record();
    // Capacities whose sum is exact, contents equal to them, and no draw.
    r.lzpk = 0;
    r.lzsk = 0;
    r.lztwc = r.lztwm;
    r.lzfsc = r.lzfsm;
    r.lzfpc = r.lzfpm;
    r.edmnd = 0;
    const Outcome o = step(r);
    EXPECT_TRUE(o.completed);
    EXPECT_EQ(o.console, "");
}

TEST(LandSubstep, RatesAboveOneWarnOnEveryCall) {
    struct {
        double uzk, lzpk, lzsk;
        const char* lines;
    } cases[] = {
        {1.0, 1.0, 1.0, ""},
        {1.5, 0.01, 0.1, "uzk = 1.500000\n"},
        {0.3, 2.0, 3.25, "lzpk = 2.000000\nlzsk = 3.250000\n"},
        {4.0, 5.0, 6.0, "uzk = 4.000000\nlzpk = 5.000000\nlzsk = 6.000000\n"},
    };
    for (const auto& c : cases) {
        CatchmentRecord r = worked_record();
        r.uzk = c.uzk;
        r.lzpk = c.lzpk;
        r.lzsk = c.lzsk;
        EXPECT_EQ(step(r).console, c.lines);
        EXPECT_EQ(step(r).console, c.lines) << "second call";
    }
}

TEST(LandSubstep, RateAboveOneGivesNaN) {
    CatchmentRecord r = worked_record();
    r.uzk = 1.5;
    step(r);
    EXPECT_TRUE(isnan(r.quickflow));
}

TEST(LandSubstep, ImperviousStoreIsCappedAndRaisedToTensionWater) {
    CatchmentRecord r = worked_record();
    r.adimc = r.lztwm + r.uztwm;  // full: increments push it over the cap
    step(r);
    EXPECT_EQ(r.adimc, r.lztwm + r.uztwm);

    CatchmentRecord s = empty_stores(worked_record());
    s.uztwc = 30;  // adimc 0 below uztwc at the end of the sub-step
    s.pxv = 0;
    s.edmnd = 0;
    step(s);
    EXPECT_EQ(s.adimc, s.uztwc);
}

TEST(LandSubstep, ExcessWaterRunsOffWhenFreeWaterIsFull) {
    CatchmentRecord r = worked_record();
    r.uztwc = r.uztwm;
    r.uzfwc = r.uzfwm;
    r.pxv = 60;
    step(r);
    EXPECT_GT(r.quickflow, 0.6 * 60 * 0.85);
    EXPECT_EQ(r.uzfwc, r.uzfwm);
}

}  // namespace
