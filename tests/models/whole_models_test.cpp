// The whole models' batches against the same models composed from single
// core calls, the way a script composes the MEX functions: flows bit for
// bit, refusals, budgets, warnings and console lines member by member, on
// any thread count and block size, on threads of a batch's own or of a
// pool kept over many batches; and an ensemble request in either
// layout of its sets.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/adapter.h"
#include "kelvora/catchment.h"
#include "kelvora/messages.h"
#include "models/ensemble.h"
#include "models/scheduler.h"
#include "models/whole_models.h"
#include "ombrith/cascade.h"
#include "varnhal/messages.h"

namespace {

// A record of wet and dry spells, the same on every machine.
struct Record {
    std::vector<double> P, Ep;
};

// Steps a 64-bit generator that wraps on overflow and divides its top 53 bits by 2^53, so u lies
// in [0, 1). A day with u below 0.15 switches between wet and dry, starting from dry. A wet day
// gets 40u + 2, so u = 0.5 gives 22; a dry day gets exactly 0. Both series hold one value a day.
Record record(size_t days) {
    Record r;
    uint64_t state = 12345;
    bool wet = false;
    for (size_t d = 0; d < days; ++d) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        const double u = static_cast<double>(state >> 11) / 9007199254740992.0;
        if (u < 0.15) wet = !wet;
        r.P.push_back(wet ? 40.0 * u + 2.0 : 0.0);
        r.Ep.push_back(1.5 + sin(static_cast<double>(d) / 58.0));
    }
    return r;
}

// Compares more strictly than ==, since 0.0 and -0.0 differ here, yet two NaNs match whatever
// their sign or payload. A refused member's NaN flow can therefore be compared like any other.
uint64_t bits(double x) {
    uint64_t b;
    memcpy(&b, &x, sizeof b);
    return isnan(x) ? 0x7ff8000000000000ull : b;  // every NaN alike
}

// What one member leaves behind. The single-call functions and the batches both end up in this
// form, so expect_same can hold one against the other.
struct Outcome {
    std::vector<double> flow;
    uint8_t status = kMemberRan;
    std::string id, message, warning, console;
};

// Splits a batch's results by member. Flow lies member after member, so with 500 days member 2
// owns values 1000 to 1499. An error sets the id and message, while warnings and console lines are
// appended in the order of their notes, so a member with several gets them joined. A member
// without notes keeps empty strings.
std::map<int64_t, Outcome> outcomes(const BatchNotes& notes, const std::vector<double>& flow, size_t days,
                                    const std::vector<uint8_t>& status) {
    std::map<int64_t, Outcome> out;
    for (size_t m = 0; m < status.size(); ++m) {
        out[m].flow.assign(flow.begin() + m * days, flow.begin() + (m + 1) * days);
        out[m].status = status[m];
    }
    for (const MemberNote& e : notes.errors) out[e.member].id = e.id, out[e.member].message = e.text;
    for (const MemberNote& w : notes.warnings) out[w.member].warning += w.text;
    for (const MemberNote& c : notes.console) out[c.member].console += c.text;
    return out;
}

// A failed ASSERT leaves this function but not the test: the member's remaining comparisons are
// skipped and the caller goes on to the next one. The sizes come first so that the loop cannot
// read past either flow.
void expect_same(const Outcome& got, const Outcome& want, const std::string& where) {
    ASSERT_EQ(got.flow.size(), want.flow.size()) << where;
    for (size_t d = 0; d < got.flow.size(); ++d)
        ASSERT_EQ(bits(got.flow[d]), bits(want.flow[d])) << where << ", day " << d;
    EXPECT_EQ(got.status, want.status) << where;
    EXPECT_EQ(got.id, want.id) << where;
    EXPECT_EQ(got.message, want.message) << where;
    EXPECT_EQ(got.warning, want.warning) << where;
    EXPECT_EQ(got.console, want.console) << where;
}

// ---------------------------------------------------------------- kelvora

struct KelvoraCall {
    int32_t days;
    const double* params;
    const double* contents;
    const double* forcing;
    double *quick, *daily, *base;
    // Carries the return value of run_catchment back out, since kelvora_call itself returns
    // nothing.
    CatchmentStop stop;
};

// Fits run_catchment to the plain function and context pointer that adapter::capture is given
// here; arguments and result both travel through the KelvoraCall.
void kelvora_call(void* context) {
    KelvoraCall& c = *static_cast<KelvoraCall*>(context);
    c.stop = run_catchment(c.days, c.params, c.contents, c.forcing, c.quick, c.daily, c.base);
}

// One member as single calls: the land model with its lines captured as a
// call's, then the cascade, over the spin-up and over the record.
Outcome kelvora_single(const double* params, const double* contents0, double kroute, int32_t spin,
                       const std::vector<double>& spin_forcing, int32_t days, const std::vector<double>& forcing) {
    Outcome o;
    std::vector<double> contents(contents0, contents0 + 6);
    const double coefficients[3] = {kroute, kroute, kroute};
    double reservoirs[3] = {0.0, 0.0, 0.0};
    const int32_t runs[2] = {spin, days};
    const std::vector<double>* forcings[2] = {&spin_forcing, &forcing};
    for (int stage = 0; stage < 2; ++stage) {
        const int32_t n = runs[stage];
        // Only an empty spin-up is skipped. The record then starts from contents0 and empty
        // reservoirs.
        if (n == 0 && stage == 0) continue;
        std::vector<double> quick(4 * n), daily(6 * n), base(4 * n), routed(4 * n);
        KelvoraCall call{n,           params, contents.data(), forcings[stage]->data(), quick.data(), daily.data(),
                         base.data(), {}};
        // Taken from the capture but not copied into the outcome, so the comparison expects a
        // batch to give no warning text for these members.
        std::vector<adapter::Warning> warnings;
        adapter::capture(kelvora_call, &call, o.console, warnings);
        // Day 0 means the run reached its end. A refusal in either stage gives NaN for the whole
        // record, days long even when the spin-up was what stopped, and the days before the stop
        // are not kept.
        if (call.stop.day != 0) {
            HostMessage err{};
            deficiency_message(err, call.stop);
            o.status = kMemberRefused, o.id = err.id, o.message = err.message;
            o.flow.assign(days, NAN);
            return o;
        }
        double after[3];
        route_cascade(n, quick.data(), reservoirs, coefficients, routed.data(), after);
        memcpy(reservoirs, after, sizeof after);
        // daily holds six columns of n days, so the last entry of each column is the state the
        // next stage starts from: with n = 120 and k = 2 that is entry 359. Together with the
        // reservoirs copied above, this joins the spin-up to the record.
        for (int k = 0; k < 6; ++k) contents[k] = daily[k * n + n - 1];
        if (stage == 1)
            for (int32_t d = 0; d < n; ++d) {
                const double* r = &routed[4 * d];
                const double* b = &base[4 * d];
                // The grouping matters: floating-point sums depend on their order, and the batch
                // must match bit for bit. Each of the day's four values is first joined with its
                // base part, then the four are added from left to right.
                o.flow.push_back((((r[0] + b[0]) + (r[1] + b[1])) + (r[2] + b[2])) + (r[3] + b[3]));
            }
    }
    return o;
}

TEST(WholeModels, KelvoraMembersAreTheirSingleCalls) {
    const int32_t days = 500, spin = 120;
    const Record rec = record(days);
    std::vector<double> forcing(5 * days), spin_forcing(5 * spin);
    kelvora_forcing(days, rec.P.data(), rec.Ep.data(), forcing.data());
    kelvora_forcing(spin, rec.P.data(), rec.Ep.data(), spin_forcing.data());
    // Sets over the bounds, and what makes a member hard: a lower zone
    // over its capacities from the start (refused on day 1), rates above 1
    // (a line every sub-step), a fast cascade.
    const double base[14] = {50, 40, 0.3, 0.05, 0.1, 40, 2, 120, 30, 100, 0.1, 0.01, 0.2, 0.55};
    const int32_t count = 11;
    std::vector<double> sets(count * 14), params(count * 13), contents(count * 6), kroute(count);
    for (int32_t m = 0; m < count; ++m) {
        double* s = &sets[m * 14];
        // The factor runs from 0.6 to 1.4 in steps of 0.08. As 7 and 11 share no factor, the 11
        // members give each parameter all 11 factors once: for m = 1 and j = 0 it is 0.6 + 0.08 x
        // 7 = 1.16, making 50 into 58.
        for (int j = 0; j < 14; ++j) s[j] = base[j] * (0.6 + 0.08 * ((m * 7 + j * 3) % 11));
        s[13] = 0.05 + 0.09 * m;
        if (m == 4) s[2] = 1.25;
        if (m == 8) s[11] = 1.5;
        // The land model takes the first 13 values and the cascade the last one. The copy must
        // follow the overrides above, or the hard members would run with ordinary parameters.
        memcpy(&params[m * 13], s, 13 * sizeof(double));
        kroute[m] = s[13];
        kelvora_initial_contents(s, &contents[m * 6]);
        // Has to come after kelvora_initial_contents, which fills the same entries.
        if (m == 6) contents[m * 6 + 2] = 3.0 * s[7], contents[m * 6 + 4] = 3.0 * s[9];
    }
    std::map<int64_t, Outcome> want;
    for (int32_t m = 0; m < count; ++m)
        want[m] = kelvora_single(&params[m * 13], &contents[m * 6], kroute[m], spin, spin_forcing, days, forcing);
    // Make sure the set still holds a refused member and one that prints; otherwise the
    // comparisons below could pass without touching either path.
    ASSERT_EQ(want[6].id, "kelvora:deficiency");
    ASSERT_FALSE(want[4].console.empty());

    // One pool for every batch below: its threads keep their scratch from
    // one batch to the next where the block is the same.
    const std::unique_ptr<ThreadPool, void (*)(ThreadPool*)> pool(start_thread_pool(3), stop_thread_pool);
    for (const CatchmentLanes lanes : {CatchmentLanes::sse2, CatchmentLanes::best})
        for (ThreadPool* const on : {static_cast<ThreadPool*>(nullptr), pool.get()})
        for (const int threads : {1, 3})
            for (const int32_t block : {1, 4}) {
                std::vector<double> flow(count * days);
                KelvoraBatch b{};
                b.days = days;
                b.spinup = spin;
                b.forcing = forcing.data();
                b.spin_forcing = spin_forcing.data();
                b.params = params.data();
                b.contents = contents.data();
                b.kroute = kroute.data();
                b.flow = flow.data();
                b.lanes = lanes;
                // Equal costs leave the members in their own order, so it is known who shares a
                // block.
                std::vector<double> cost(count, 1.0);
                const MemberPlan plan = plan_members(cost.data(), count, threads, block, 0.63);
                std::vector<uint8_t> status(count, 9);
                // Starting at -1 makes an entry the batch leaves unwritten fail the check against
                // 0 below.
                std::vector<int64_t> trials(count, -1);
                BatchNotes notes;
                // The 2 runs the first two entries alone whatever the plan says. In blocks of 4
                // the other nine then fall into members 2 to 5, 6 to 9, and 10 by itself, so the
                // refused member 6 shares its block with ordinary ones that must come out
                // unchanged.
                run_kelvora_batch(b, count, plan.order.data(), block, 2, threads, status.data(), trials.data(), notes,
                                  on);
                std::map<int64_t, Outcome> got = outcomes(notes, flow, days, status);
                for (int32_t m = 0; m < count; ++m) {
                    expect_same(got[m], want[m],
                                "member " + std::to_string(m) + ", " + std::to_string(threads) + " threads, block " +
                                    std::to_string(block) + ", lanes " + catchment_lanes_taken(lanes) +
                                    (on ? ", on a pool" : ""));
                    EXPECT_EQ(trials[m], 0);
                }
            }
}

// ---------------------------------------------------------------- varnhal

// One member as single calls of the integrator, as the gateway reports.
Outcome varnhal_single(const double* v, const Record& rec, int32_t spin, int32_t days, const StepOptions& options,
                       int64_t per_day, int64_t& trials) {
    Outcome o;
    const FourStoreModel model =
        make_model(rec.P.data(), rec.Ep.data(), v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
    // n days need n + 1 boundaries. The spin-up uses the first spin + 1 of these and the same
    // forcing from day 0, so spin must not exceed days.
    std::vector<double> times(days + 1);
    for (int32_t d = 0; d <= days; ++d) times[d] = d;
    double state[5];
    varnhal_initial_state(v, state);
    trials = 0;
    const int32_t runs[2] = {spin, days};
    const char* stages[2] = {"spin-up", "record"};
    for (int stage = 0; stage < 2; ++stage) {
        const int32_t n = runs[stage];
        if (n == 0 && stage == 0) continue;
        std::vector<double> out(5 * (n + 1));
        // The budget is set for each stage from its length: at 150 a day, 4500 trials for a
        // spin-up of 30 days and 22500 for a record of 150. Unused trials do not carry over.
        const IntegrationReport report =
            integrate_series(n + 1, times.data(), state, model, options, out.data(), per_day * n);
        // Added before the checks below, so a member that is stopped still reports the trials it
        // spent.
        trials += report.trials;
        HostMessage err{};
        // A stall takes precedence: a run that both stalled and went over its budget is reported
        // as stalled and ends up refused.
        if (report.stalled) stall_message(err, report);
        if (!report.stalled && report.over_budget) {
            set_message(err, "varnhal", "budget",
                        "the member was stopped in its %s of %d days after %lld trial steps, its budget of %lld a day "
                        "(a budget of 0 runs every member to its end).",
                        stages[stage], (int)n, (long long)report.trials, (long long)per_day);
            o.status = kMemberOverBudget;
        }
        if (is_set(err)) {
            // The status is still kMemberRan here only for a stall, as the budget branch has
            // already set its own.
            if (o.status == kMemberRan) o.status = kMemberRefused;
            o.id = err.id, o.message = err.message;
            o.flow.assign(days, NAN);
            return o;
        }
        if (report.forced > 0) {
            HostMessage warning{};
            minstep_message(warning, report);
            o.warning += warning.message;
        }
        // The last of the n + 1 rows of five is the state at the end of the stage; with n = 30 it
        // starts at entry 150. The fifth value is a running total, from which the daily flow is
        // taken by difference, so it restarts at 0 for the record. Carrying the spin-up's total on
        // could round those differences otherwise and break the match in bits.
        memcpy(state, &out[5 * n], sizeof state);
        state[4] = 0.0;
        if (stage == 1)
            for (int32_t d = 0; d < n; ++d) o.flow.push_back(out[5 * (d + 1) + 4] - out[5 * d + 4]);
    }
    return o;
}

TEST(WholeModels, VarnhalMembersAreTheirSingleCallsWithinTheBudget) {
    const int32_t days = 150, spin = 30;
    const Record rec = record(days);
    const double abs_tol[5] = {1e-6, 1e-6, 1e-6, 1e-6, 1e-6};
    // The step floor is raised above what the tolerance needs so that some
    // members take forced steps (a warning); the others stay as the model
    // runs them.
    struct {
        const char* why;
        StepOptions options;
        int64_t per_day;
    } cases[] = {
        {"the model's step control, no budget", {0.1, 1.0, 1e-6, 1e-4, abs_tol, 2.0}, 0},
        {"a budget between the members' costs", {0.1, 1.0, 1e-6, 1e-4, abs_tol, 2.0}, 150},
        {"forced steps", {0.5, 0.5, 0.5, 1e-12, abs_tol, 2.0}, 0},
    };
    const double base[8] = {2.0, 250.0, 2.5, 2.5, -1.5, 3.0, 3.0, 60.0};
    const int32_t count = 9;
    std::vector<double> sets(count * 8), initial(count * 5);
    for (int32_t m = 0; m < count; ++m) {
        // Values 3 to 5 are scaled by 1, 0.75, 0.5 or 0.25 in turn, the rest by 0.7 up to 1.5.
        // Member 5 gets 0.75 and 1.2, so its value 1 is 250 x 1.2 = 300 and its value 3 is 2.5 x
        // 0.75 = 1.875.
        for (int j = 0; j < 8; ++j)
            sets[m * 8 + j] = base[j] * (j >= 3 && j <= 5 ? 1.0 - 0.25 * (m % 4) : 0.7 + 0.1 * m);
        varnhal_initial_state(&sets[m * 8], &initial[m * 5]);
    }
    sets[2 * 8] = 0.0;   // interception off
    sets[5 * 8] = 0.05;  // a stiff interception threshold, the budget's member
    const std::unique_ptr<ThreadPool, void (*)(ThreadPool*)> pool(start_thread_pool(4), stop_thread_pool);
    for (const auto& c : cases) {
        std::map<int64_t, Outcome> want;
        std::vector<int64_t> want_trials(count);
        for (int32_t m = 0; m < count; ++m)
            want[m] = varnhal_single(&sets[m * 8], rec, spin, days, c.options, c.per_day, want_trials[m]);
        if (c.per_day > 0) {
            // Without a member over its budget this case would only repeat the first one.
            ASSERT_EQ(want[5].status, kMemberOverBudget) << c.why;
        }
        for (ThreadPool* const on : {static_cast<ThreadPool*>(nullptr), pool.get()})
        for (const int threads : {1, 4})
            // 7: more members than lanes, a lane taking the block's next
            // member when its own ends.
            for (const int32_t block : {1, 4, 7}) {
                std::vector<double> times(days + 1), flow(count * days);
                for (int32_t d = 0; d <= days; ++d) times[d] = d;
                VarnhalBatch b{};
                b.days = days;
                b.spinup = spin;
                b.times = times.data();
                b.P = rec.P.data();
                b.Ep = rec.Ep.data();
                b.options = c.options;
                b.params = sets.data();
                b.initial = initial.data();
                b.trials_per_day = c.per_day;
                b.flow = flow.data();
                std::vector<double> cost(count);
                // Unlike the equal costs above, these reorder the batch: at 100 + 130 divided by
                // the first value, member 5 costs 2700 and goes first, while member 2, with that
                // value at 0, costs 100 and goes last. Results must still land at the member's own
                // index.
                varnhal_predicted_cost(count, sets.data(), cost.data());
                const MemberPlan plan = plan_members(cost.data(), count, threads, block, 0.58, 4);
                std::vector<uint8_t> status(count, 9);
                std::vector<int64_t> trials(count, -1);
                BatchNotes notes;
                run_varnhal_batch(b, count, plan.order.data(), block, plan.alone, threads, status.data(), trials.data(),
                                  notes, on);
                std::map<int64_t, Outcome> got = outcomes(notes, flow, days, status);
                for (int32_t m = 0; m < count; ++m) {
                    const std::string where = std::string(c.why) + ", member " + std::to_string(m) + ", " +
                                              std::to_string(threads) + " threads, block " + std::to_string(block) +
                                              (on ? ", on a pool" : "");
                    expect_same(got[m], want[m], where);
                    // The trial counts must match too, which shows that sharing lanes does not
                    // change the steps a member takes.
                    EXPECT_EQ(trials[m], want_trials[m]) << where;
                }
            }
    }
}

// ---------------------------------------------------------------- requests

TEST(WholeModels, AnEnsembleReadsItsSetsInEitherLayout) {
    const int32_t days = 200;
    const Record rec = record(days);
    const int64_t count = 6;
    for (const ModelTraits* model : {&kKelvoraModel, &kVarnhalModel}) {
        const size_t k = static_cast<size_t>(model->parameters);
        const double kelvora_set[14] = {50, 40, 0.3, 0.05, 0.1, 40, 2, 120, 30, 100, 0.1, 0.01, 0.2, 0.55};
        const double varnhal_set[8] = {2.0, 250.0, 2.5, 2.5, -1.5, 3.0, 3.0, 60.0};
        const double* one = model == &kKelvoraModel ? kelvora_set : varnhal_set;
        std::vector<double> columns(count * k), rows(count * k);  // k x count and count x k, column-major
        for (int64_t m = 0; m < count; ++m)
            for (size_t j = 0; j < k; ++j) {
                const double v = one[j] * (1.0 + 0.05 * m);
                // The same value goes to both places. With 14 parameters and 6 members, value 3 of
                // member 2 is entry 31 of columns and entry 20 of rows.
                columns[m * k + j] = v;
                rows[j * count + m] = v;
            }
        EnsembleResult by_columns, by_rows;
        EnsembleRequest r{};
        r.model = model;
        r.members = count;
        r.days = days;
        r.P = rec.P.data();
        r.Ep = rec.Ep.data();
        r.spinup = 50;
        r.threads = 3;
        r.budget = model->budget;
        for (int j = 0; j < 5; ++j) r.steps[j] = kVarnhalSteps[j], r.abs_tol[j] = kVarnhalAbsTol;
        r.lanes = CatchmentLanes::best;
        // Value j of member m is found at m x member_stride + j x value_stride, so swapping the
        // layout changes only the pointer and the two strides.
        r.sets = columns.data(), r.member_stride = k, r.value_stride = 1;
        run_ensemble(r, by_columns);
        r.sets = rows.data(), r.member_stride = 1, r.value_stride = static_cast<size_t>(count);
        // The second run also drops from three threads to one, so the comparison covers the thread
        // count as well as the layout.
        r.threads = 1;
        run_ensemble(r, by_rows);
        ASSERT_EQ(by_columns.flow.size(), static_cast<size_t>(count * days));
        for (size_t i = 0; i < by_columns.flow.size(); ++i)
            ASSERT_EQ(bits(by_columns.flow[i]), bits(by_rows.flow[i])) << model->name << " value " << i;
        // Needed because bits makes all NaNs equal: two runs that refused every member would
        // otherwise agree.
        for (int64_t m = 0; m < count; ++m) EXPECT_EQ(by_columns.status[m], kMemberRan) << model->name;
        EXPECT_TRUE(isfinite(by_columns.flow.back())) << model->name;
    }
}

}  // namespace
