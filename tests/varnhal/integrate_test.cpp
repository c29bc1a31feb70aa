// The walk over output times and the accept/reject loop, checked against
// chains of single Heun steps where the step sequence is known.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <vector>

#include "varnhal/heun.h"

namespace {

const std::vector<double> kP = {4.0, 0.0, 12.0, 1.5, 0.0, 7.0};
const std::vector<double> kEp = {2.0, 3.0, 1.0, 2.5, 3.5, 1.0};
const std::vector<double> kInitial = {0.5, 120, 3, 40, 0};

FourStoreModel realistic(const std::vector<double>& P = kP, const std::vector<double>& Ep = kEp) {
    return make_model(P.data(), Ep.data(), 2, 200, 3, 2.5, -1.5, 3, 3, 60);
}

const std::vector<double> kAbsTol = {1e-6, 1e-6, 1e-6, 1e-6, 1e-6};
const std::vector<double> kLoose = {1e3, 1e3, 1e3, 1e3, 1e3};  // every trial accepted
const std::vector<double> kTight = {1e-14, 1e-14, 1e-14, 1e-14, 1e-14};

StepOptions options(double initial, double max, double min, double rel, const std::vector<double>& abs) {
    return StepOptions{initial, max, min, rel, abs.data(), 2.0};
}
const StepOptions kRealistic = options(0.1, 1, 1e-4, 1e-4, kAbsTol);

struct Series {
    std::vector<double> out;
    IntegrationReport report;
    const double* column(int i) const { return out.data() + kStates * i; }
};

Series integrate(const std::vector<double>& times, const FourStoreModel& m, const StepOptions& o,
                 const std::vector<double>& initial = kInitial) {
    Series s;
    s.out.assign(kStates * times.size(), -7.0);
    s.report = integrate_series(static_cast<int32_t>(times.size()), times.data(), initial.data(), m, o, s.out.data());
    return s;
}

// The state after Heun steps of the given lengths in interval 1.
std::vector<double> chain(const FourStoreModel& m, std::vector<double> state, const std::vector<double>& steps) {
    double estimate[kStates];
    for (double h : steps) heun_step(m, 1, h, state.data(), estimate);
    return state;
}

bool same_bits(const double* a, const double* b) { return memcmp(a, b, kStates * sizeof(double)) == 0; }

TEST(IntegrateSeries, OneOutputTimeIsTheInitialStateAndEvaluatesNothing) {
    const FourStoreModel no_forcing = make_model(nullptr, nullptr, 2, 200, 3, 1, 1, 1, 3, 60);
    const Series s = integrate({5.0}, no_forcing, kRealistic);
    EXPECT_TRUE(same_bits(s.column(0), kInitial.data()));
}

TEST(IntegrateSeries, EqualOrDecreasingTimesCopyTheColumn) {
    // Forcing of the copied intervals is NaN: had it been evaluated, it would show.
    std::vector<double> P = {3.0, NAN, NAN, 2.0}, Ep = {1.0, NAN, NAN, 1.0};
    const FourStoreModel m = realistic(P, Ep);
    const Series s = integrate({0, 1, 1, 0.5, 2}, m, kRealistic);
    EXPECT_TRUE(same_bits(s.column(2), s.column(1)));
    EXPECT_TRUE(same_bits(s.column(3), s.column(1)));
    // The next interval starts at its own first output time, 0.5.
    std::vector<double> P4 = {2.0}, Ep4 = {1.0};
    std::vector<double> from(s.column(3), s.column(3) + kStates);
    const Series alone = integrate({0.5, 2}, realistic(P4, Ep4), kRealistic, from);
    EXPECT_TRUE(same_bits(s.column(4), alone.column(1)));
    EXPECT_FALSE(s.report.stalled);
}

TEST(IntegrateSeries, EveryIntervalStartsAfresh) {
    const Series whole = integrate({0, 1, 2, 3, 4}, realistic(), kRealistic);
    std::vector<double> P(kP.begin() + 2, kP.end()), Ep(kEp.begin() + 2, kEp.end());
    std::vector<double> from(whole.column(2), whole.column(2) + kStates);
    const Series rest = integrate({2, 3, 4}, realistic(P, Ep), kRealistic, from);
    EXPECT_TRUE(same_bits(rest.column(1), whole.column(3)));
    EXPECT_TRUE(same_bits(rest.column(2), whole.column(4)));
}

TEST(IntegrateSeries, KnownStepSequences) {
    struct {
        const char* why;
        double t_end;
        StepOptions o;
        std::vector<double> steps;
    } cases[] = {
        {"interval shorter than the initial step: one step", 0.05, options(0.1, 1, 1e-4, 1, kLoose), {0.05}},
        {"MinStep above MaxStep prevails, the last step shortened", 0.75, options(0.2, 0.1, 0.3, 1, kLoose),
         {0.3, 0.3, 0.75 - (0.3 + 0.3)}},
        {"steps grow fivefold after an error norm near 0", 1.0, options(0.01, 1, 1e-4, 1, kLoose),
         {0.01, 0.01 * 5.0, (0.01 * 5.0) * 5.0, 1.0 - ((0.01 + 0.01 * 5.0) + (0.01 * 5.0) * 5.0)}},
    };
    for (const auto& c : cases) {
        const Series s = integrate({0, c.t_end}, realistic(), c.o);
        const std::vector<double> expected = chain(realistic(), kInitial, c.steps);
        EXPECT_TRUE(same_bits(s.column(1), expected.data())) << c.why;
        EXPECT_EQ(s.report.forced, 0) << c.why;
    }
}

// Only the fast store holds water: its Heun step of 0.5 from Sf = 1 gives
// Sf = 0.625 and Qcum = 0.375, and both error estimates are 0.125; these
// tolerances make the error norm exactly 1.
TEST(IntegrateSeries, ErrorNormOfExactlyOneIsAccepted) {
    const std::vector<double> zero = {0.0};
    const FourStoreModel m = make_model(zero.data(), zero.data(), 0, 1, 0, 1, 1, 1, 1, 1);
    const std::vector<double> abs = {1, 1, 0.125, 1, 0.0625};
    const StepOptions o = options(0.5, 1, 1e-4, 0, abs);

    std::vector<double> state = {0, 0, 1, 0, 0};
    double estimate[kStates];
    heun_step(m, 1, 0.5, state.data(), estimate);
    ASSERT_EQ(error_norm(state.data(), estimate, o), 1.0);

    const Series s = integrate({0, 0.5}, m, o, {0, 0, 1, 0, 0});
    EXPECT_EQ(s.column(1)[2], 0.625);
    EXPECT_EQ(s.column(1)[4], 0.375);
}

TEST(IntegrateSeries, TrialRepeatedUnchangedIsAcceptedAndCounted) {
    // Tolerances no step meets; the step cannot shrink below 0.25.
    const Series s = integrate({0, 1, 1.5}, realistic(), options(0.25, 0.25, 0.25, 1e-14, kTight));
    const std::vector<double> expected = chain(realistic(), kInitial, {0.25, 0.25, 0.25, 0.25});
    EXPECT_TRUE(same_bits(s.column(1), expected.data()));
    EXPECT_EQ(s.report.forced, 6);
    EXPECT_EQ(s.report.first_forced_interval, 1);
    EXPECT_EQ(s.report.first_forced_time, 0.0);
    EXPECT_FALSE(s.report.stalled);
}

TEST(IntegrateSeries, NaNForcingFlowsIntoTheResults) {
    std::vector<double> P = {NAN, 1.0}, Ep = {1.0, 1.0};
    const Series s = integrate({0, 1, 2}, realistic(P, Ep), kRealistic);
    EXPECT_FALSE(s.report.stalled);
    EXPECT_TRUE(isnan(s.column(1)[0]));
    EXPECT_TRUE(isnan(s.column(2)[0]));
    EXPECT_GT(s.report.forced, 0);
}

TEST(IntegrateSeries, StepsThatCannotAdvanceStall) {
    struct {
        const char* why;
        StepOptions o;
        double step;
    } cases[] = {
        {"zero steps", options(0, 1, 0, 1e-4, kAbsTol), 0.0},
        {"negative steps", options(-0.1, -0.1, -0.1, 1, kLoose), -0.1},
    };
    for (const auto& c : cases) {
        const Series s = integrate({0, 1, 2}, realistic(), c.o);
        ASSERT_TRUE(s.report.stalled) << c.why;
        EXPECT_TRUE(s.report.stalled_without_progress) << c.why;
        EXPECT_EQ(s.report.stalled_interval, 1) << c.why;
        EXPECT_EQ(s.report.stalled_step, c.step) << c.why;
    }
}

// Room for every trial a progressing interval can need: many rejections per
// step of the shortest allowed length, within fixed bounds.
TEST(IntegrateSeries, TrialLimitScalesWithTheShortestStep) {
    struct {
        const char* why;
        StepOptions o;
        double length, limit;
    } cases[] = {
        {"MinStep sets the scale", options(0.1, 1, 1e-4, 1e-4, kAbsTol), 1.0, 1e7 + 14000 * (1.0 / 1e-4 + 2)},
        {"a long interval, at most 1e9", options(0.1, 1, 1e-4, 1e-4, kAbsTol), 2e7, 1e9},
        {"an interval without end", options(0.1, 1, 1e-4, 1e-4, kAbsTol), INFINITY, 1e9},
        {"MinStep 0: steps may shrink without end", options(0.1, 0.5, 0, 1e-4, kAbsTol), 3.0, 1e7},
        {"negative MinStep", options(0.1, 0.5, -1, 1e-4, kAbsTol), 3.0, 1e7},
        {"NaN MinStep", options(0.1, 1, NAN, 1e-4, kAbsTol), 3.0, 1e7},
    };
    for (const auto& c : cases) EXPECT_EQ(trial_limit(c.o, c.length), c.limit) << c.why;
}

// A budget stops a call before the trial that would exceed it: the columns
// up to the interval in progress are written (empty intervals copied on the
// way), the rest are not; a call that needs exactly the budget, or stalls
// at its last trial, is not over it.
TEST(IntegrateSeries, TrialBudget) {
    const std::vector<double> times = {0, 1, 1, 2, 3};
    const Series full = integrate(times, realistic(), kRealistic);
    ASSERT_FALSE(full.report.over_budget);
    const Series first = integrate({0, 1}, realistic(), kRealistic);
    const int64_t needed = full.report.trials, in_first = first.report.trials;
    ASSERT_GT(in_first, 1);

    auto budgeted = [&](int64_t budget) {
        Series s;
        s.out.assign(kStates * times.size(), -7.0);
        s.report = integrate_series(static_cast<int32_t>(times.size()), times.data(), kInitial.data(), realistic(),
                                    kRealistic, s.out.data(), budget);
        return s;
    };
    struct {
        const char* why;
        int64_t budget;
        bool over;
        int equal;  // columns equal to the full run's; after the next, in progress, none written
    } cases[] = {
        {"no budget: 0", 0, false, 5},
        {"no budget: negative", -3, false, 5},
        {"exactly what the call needs", needed, false, 5},
        {"one short: stops in the last interval", needed - 1, true, 4},
        {"the first interval's trials: the empty one copied, the next begun", in_first, true, 3},
        {"inside the first interval", in_first - 1, true, 1},
        {"a single trial", 1, true, 1},
    };
    for (const auto& c : cases) {
        const Series s = budgeted(c.budget);
        EXPECT_EQ(s.report.over_budget, c.over) << c.why;
        EXPECT_EQ(s.report.trials, c.over ? c.budget : needed) << c.why;
        EXPECT_FALSE(s.report.stalled) << c.why;
        for (int i = 0; i < c.equal; ++i) EXPECT_TRUE(same_bits(s.column(i), full.column(i))) << c.why << i;
        for (int i = c.equal + 1; i < 5; ++i) EXPECT_EQ(s.column(i)[0], -7.0) << c.why << i;
    }
    // The interval in progress holds the last committed state: begun, the
    // state it starts from; stopped within, not yet its end.
    EXPECT_TRUE(same_bits(budgeted(in_first).column(3), full.column(2)));
    EXPECT_FALSE(same_bits(budgeted(in_first - 1).column(1), full.column(1)));

    // A stall at the budget's last trial is a stall.
    const StepOptions zero = options(0, 1, 0, 1e-4, kAbsTol);
    std::vector<double> out(kStates * 3);
    const double stall_times[] = {0, 1, 2};
    const IntegrationReport at =
        integrate_series(3, stall_times, kInitial.data(), realistic(), zero, out.data(), kTrialsWithoutProgress);
    EXPECT_TRUE(at.stalled);
    EXPECT_FALSE(at.over_budget);
    EXPECT_EQ(at.trials, kTrialsWithoutProgress);
    const IntegrationReport before =
        integrate_series(3, stall_times, kInitial.data(), realistic(), zero, out.data(), kTrialsWithoutProgress - 1);
    EXPECT_FALSE(before.stalled);
    EXPECT_TRUE(before.over_budget);
}

// Forced and rejected trials count as trials.
TEST(IntegrateSeries, TrialsCountEveryTrial) {
    const Series forced = integrate({0, 1, 1.5}, realistic(), options(0.25, 0.25, 0.25, 1e-14, kTight));
    EXPECT_EQ(forced.report.trials, 6);
    const Series loose = integrate({0, 0.75}, realistic(), options(0.2, 0.1, 0.3, 1, kLoose));
    EXPECT_EQ(loose.report.trials, 3);
}

// integrate_members on the fixture, for batch sizes around the lane count
// and with budgets that end members at different trials: each member its
// own call, bit for bit (members_check covers the random cases).
TEST(IntegrateMembers, EachMemberItsSingleCall) {
    const std::vector<double> times = {0, 1, 2, 2, 3.5, 4, 5};  // six intervals, as the forcing
    std::vector<FourStoreModel> models;
    std::vector<std::vector<double>> initial;
    for (int m = 0; m < 11; ++m) {
        models.push_back(make_model(kP.data(), kEp.data(), m % 4 == 3 ? 0 : 2.0 / (m + 1), 100 + 40 * m, 3, 2.5 - m,
                                    -1.5, 3, 3, 60));
        initial.push_back({0.1 * m, 20.0 + 15 * m, 3, 40, 0});
    }
    std::vector<const double*> initial_of;
    for (const auto& x : initial) initial_of.push_back(x.data());
    for (int64_t budget : {int64_t{0}, int64_t{40}, int64_t{95}}) {
        for (int32_t members : {0, 1, 3, 4, 5, 11}) {
            std::vector<std::vector<double>> together(members, std::vector<double>(kStates * times.size(), -7.0));
            std::vector<double*> out;
            for (auto& x : together) out.push_back(x.data());
            std::vector<IntegrationReport> reports(members);
            integrate_members(members, static_cast<int32_t>(times.size()), times.data(), initial_of.data(),
                              models.data(), kRealistic, out.data(), budget, reports.data());
            for (int32_t m = 0; m < members; ++m) {
                std::vector<double> alone(kStates * times.size(), -7.0);
                const IntegrationReport r = integrate_series(static_cast<int32_t>(times.size()), times.data(),
                                                             initial_of[m], models[m], kRealistic, alone.data(), budget);
                EXPECT_EQ(memcmp(alone.data(), together[m].data(), alone.size() * sizeof(double)), 0)
                    << members << " members, member " << m << ", budget " << budget;
                EXPECT_EQ(r.trials, reports[m].trials);
                EXPECT_EQ(r.forced, reports[m].forced);
                EXPECT_EQ(r.over_budget, reports[m].over_budget);
            }
        }
    }
}

TEST(IntegrateSeries, NoOutputTimesWritesNothing) {
    double out = -7;
    const double initial[kStates] = {1, 2, 3, 4, 5};
    const IntegrationReport r = integrate_series(0, nullptr, initial, realistic(), kRealistic, &out);
    EXPECT_EQ(out, -7);
    EXPECT_FALSE(r.stalled);
}

}  // namespace
