// Every member of integrate_members against its own integrate_series call:
// outputs (written and unwritten columns alike) and reports, bit for bit,
// over random batches built to reach every branch of the step loop:
// forced acceptances, stalls, budgets met at different trials, NaN and
// infinite forcing and parameters, tiny and switched-off interception,
// MinStep above MaxStep, empty and reversed intervals, and members ending
// at different points of one batch. Each batch runs through each kind of
// lanes the processor has: the SSE2 pairs, and the AVX2 fours.
//
//   members_check [MEMBERS] [SEED]      default 100000 members, seed 1
//   MEMBERS_CHECK_SHOW=1 members_check  also prints a differing member
//
// Every NaN is hashed and compared alike: which of two NaN operands an
// addition passes on (and so the sign of the result) is IEEE 754's to
// leave open, and the compiler orders commutative operands as it likes,
// differently in vector and scalar code and at -O2 and -O3 (see
// bench/README.md). The members whose outputs differ only there are
// counted. Prints a hash of every output and report; builds of other
// flags print the same one. Exit status 1 at the first member that
// differs otherwise.
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "standin/random.h"
#include "varnhal/heun.h"

namespace {

double log_between(Random& r, double lo, double hi) { return exp(r.between(log(lo), log(hi))); }

// Now and then a value no caller should pass, but some will.
double odd_or(Random& r, double p, double value) {
    if (!r.chance(p)) return value;
    const double odd[] = {NAN, INFINITY, -INFINITY, 0.0, -1.0, 1e300, 1e-300};
    return odd[r.below(7)];
}

double threshold_shape_value(Random& r) {
    switch (r.below(6)) {
        case 0: return r.between(-1e-6, 1e-6);  // the straight line
        case 1: return r.between(-400, -250);   // bent by the cap
        default: return r.between(-8, 8);
    }
}

struct Member {
    std::vector<double> P, Ep;
    double initial[kStates];
    FourStoreModel model;
};

void make_member(Random& r, int32_t intervals, const Member* shared_forcing, Member& m) {
    if (shared_forcing) {
        m.P = shared_forcing->P;
        m.Ep = shared_forcing->Ep;
    } else {
        m.P.resize(static_cast<size_t>(intervals) + 1);
        m.Ep.resize(m.P.size());
        for (size_t i = 0; i < m.P.size(); ++i) {
            m.P[i] = odd_or(r, 0.02, r.chance(0.5) ? 0.0 : log_between(r, 0.01, 80));
            m.Ep[i] = odd_or(r, 0.02, r.between(0, 6));
        }
    }
    double Imax;
    switch (r.below(5)) {
        case 0: Imax = r.chance(0.5) ? 0.0 : -1.0; break;   // interception off
        case 1: Imax = log_between(r, 1e-4, 1e-2); break;      // stiff
        default: Imax = r.between(0.1, 5);
    }
    m.model = make_model(m.P.data(), m.Ep.data(), odd_or(r, 0.01, Imax), odd_or(r, 0.01, r.between(10, 600)),
                         odd_or(r, 0.01, r.between(0, 20)), threshold_shape_value(r), threshold_shape_value(r),
                         threshold_shape_value(r), odd_or(r, 0.01, r.between(0.5, 20)),
                         odd_or(r, 0.01, r.between(5, 400)));
    m.initial[0] = r.between(0, 3);
    m.initial[1] = r.between(0, 500);
    m.initial[2] = r.between(0, 20);
    m.initial[3] = r.between(0, 200);
    m.initial[4] = r.between(0, 10);
    m.initial[r.below(kStates)] = odd_or(r, 0.01, m.initial[0]);
}

std::vector<double> make_times(Random& r, int32_t n) {
    std::vector<double> times(static_cast<size_t>(n));
    double t = r.between(-5, 5);
    for (double& x : times) {
        x = t;
        switch (r.below(12)) {
            case 0: break;                               // an empty interval
            case 1: t -= r.between(0, 1); break;           // a reversed one
            case 2: x = r.chance(0.5) ? NAN : t; break;  // a NaN time
            default: t += r.chance(0.8) ? 1.0 : log_between(r, 1e-3, 3);
        }
    }
    return times;
}

// Without a budget, only options whose steps keep a floor, so that a
// member costs some thousands of trials at most; with one, steps that may
// shrink to nothing or never advance, and unreachable tolerances.
StepOptions make_options(Random& r, std::vector<double>& abs_tol, bool budgeted) {
    abs_tol.resize(kStates);
    const bool tight = budgeted && r.chance(0.2);
    for (double& a : abs_tol) a = tight ? log_between(r, 1e-14, 1e-10) : log_between(r, 1e-8, 1e-2);
    StepOptions o;
    o.InitialStep = log_between(r, 1e-3, 2);
    o.MaxStep = log_between(r, 1e-2, 2);
    o.MinStep = r.chance(0.2) ? o.MaxStep * r.between(1, 4) : o.MaxStep * log_between(r, budgeted ? 1e-4 : 1e-2, 0.5);
    o.RelTol = tight ? 1e-14 : log_between(r, 1e-6, 1e-1);
    o.AbsTol = abs_tol.data();
    o.Order = r.chance(0.9) ? 2.0 : r.between(0.5, 4);
    if (budgeted) {
        switch (r.below(8)) {
            case 0: o.MinStep = 0.0; break;
            case 1: o.InitialStep = o.MaxStep = o.MinStep = r.chance(0.5) ? 0.0 : -0.1; break;
            case 2: o.Order = odd_or(r, 1.0, 2.0); break;
        }
    }
    return o;
}

// Steps that never advance: the interval stalls after
// kTrialsWithoutProgress trials, unless a budget ends it before; a budget
// of exactly that many trials lets the stall prevail.
StepOptions stalling_options(Random& r, std::vector<double>& abs_tol, int64_t& budget) {
    StepOptions o = make_options(r, abs_tol, false);
    o.InitialStep = o.MaxStep = o.MinStep = r.chance(0.5) ? 0.0 : -0.1;
    const int64_t budgets[] = {0, kTrialsWithoutProgress, kTrialsWithoutProgress - 1, kTrialsWithoutProgress + 1};
    budget = budgets[r.below(4)];
    return o;
}

uint64_t mix(uint64_t h, const void* data, size_t size) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) h = (h ^ p[i]) * 0x100000001b3ULL;  // FNV-1a
    return h;
}

template <typename T>
uint64_t mix(uint64_t h, T value) {
    return mix(h, &value, sizeof value);
}

// The output with every NaN alike.
uint64_t mix_output(uint64_t h, const std::vector<double>& out) {
    for (double x : out) h = mix(h, isnan(x) ? static_cast<double>(NAN) : x);
    return h;
}

uint64_t mix_report(uint64_t h, const IntegrationReport& r) {
    h = mix(h, r.forced);
    h = mix(h, r.first_forced_interval);
    h = mix(h, r.first_forced_time);
    h = mix(h, static_cast<int32_t>(r.stalled));
    h = mix(h, static_cast<int32_t>(r.stalled_without_progress));
    h = mix(h, r.stalled_interval);
    h = mix(h, r.stalled_time);
    h = mix(h, r.stalled_step);
    h = mix(h, r.stalled_trials);
    h = mix(h, static_cast<int32_t>(r.over_budget));
    return mix(h, r.trials);
}

struct Tally {
    int64_t members = 0, forced = 0, stalled = 0, over_budget = 0, nan_output = 0, nan_sign = 0, trials = 0;
};

}  // namespace

int main(int argc, char** argv) {
    const int64_t wanted = argc > 1 ? atoll(argv[1]) : 100000;
    Random r{argc > 2 ? strtoull(argv[2], nullptr, 10) : 1};
    uint64_t hash = 0xcbf29ce484222325ULL;
    Tally tally;
    std::vector<Member> batch;
    std::vector<double> abs_tol;
    // The pairs on every processor, the AVX2 fours where it has them.
    std::vector<MemberLanes> kinds{MemberLanes::sse2};
    if (strcmp(member_lanes_taken(MemberLanes::avx2), "avx2") == 0) kinds.push_back(MemberLanes::avx2);
    while (tally.members < wanted) {
        const bool stalling = r.chance(0.002);
        const int32_t n = r.chance(0.05) ? r.below(2) : 2 + r.below(7);
        const int32_t members = stalling ? 1 + r.below(3) : 1 + r.below(13);
        const std::vector<double> times = make_times(r, n);
        int64_t budget = r.chance(0.3) ? (r.chance(0.5) ? 0 : -r.below(3)) : 1 + r.below(400);
        const StepOptions options =
            stalling ? stalling_options(r, abs_tol, budget) : make_options(r, abs_tol, budget > 0);

        batch.assign(static_cast<size_t>(members), Member{});
        const bool shared = r.chance(0.3);
        for (Member& m : batch) make_member(r, n, shared && &m != &batch[0] ? &batch[0] : nullptr, m);
        std::vector<FourStoreModel> models;
        std::vector<const double*> initial;
        std::vector<std::vector<double>> together(members), alone(members);
        std::vector<double*> out;
        for (int32_t m = 0; m < members; ++m) {
            models.push_back(batch[m].model);
            initial.push_back(batch[m].initial);
            together[m].assign(kStates * static_cast<size_t>(n) + 1, -7.25);
            alone[m] = together[m];
            out.push_back(together[m].data());
        }
        std::vector<IntegrationReport> singles(members);
        for (int32_t m = 0; m < members; ++m)
            singles[m] = integrate_series(n, times.data(), initial[m], models[m], options, alone[m].data(), budget);

        // The batch through each kind of lanes this processor runs.
        std::vector<char> nan_sign(static_cast<size_t>(members), 0);
        for (const MemberLanes lanes : kinds) {
            for (int32_t m = 0; m < members; ++m) together[m].assign(together[m].size(), -7.25);
            std::vector<IntegrationReport> reports(members);
            integrate_members_in(lanes, members, n, times.data(), initial.data(), models.data(), options, out.data(),
                                 budget, reports.data());
            for (int32_t m = 0; m < members; ++m) {
                const IntegrationReport& single = singles[m];
                const uint64_t expected = mix_report(mix_output(0, alone[m]), single);
                const uint64_t found = mix_report(mix_output(0, together[m]), reports[m]);
                if (expected != found) {
                    printf("member %lld (batch of %d, member %d, n %d, budget %lld, %s lanes) differs from its single "
                           "call\n",
                           static_cast<long long>(tally.members + m), members, m, n, static_cast<long long>(budget),
                           member_lanes_taken(lanes));
                    if (getenv("MEMBERS_CHECK_SHOW")) {
                        for (size_t i = 0; i < alone[m].size(); ++i)
                            printf("%3zu %a %a\n", i, alone[m][i], together[m][i]);
                        printf("trials %lld %lld forced %lld %lld over %d %d stalled %d %d\n",
                               (long long)single.trials, (long long)reports[m].trials, (long long)single.forced,
                               (long long)reports[m].forced, single.over_budget, reports[m].over_budget,
                               single.stalled, reports[m].stalled);
                    }
                    return 1;
                }
                nan_sign[m] = nan_sign[m] ||
                              memcmp(alone[m].data(), together[m].data(), alone[m].size() * sizeof(double)) != 0;
            }
        }

        for (int32_t m = 0; m < members; ++m) {
            const IntegrationReport& single = singles[m];
            hash = mix(hash, mix_report(mix_output(0, alone[m]), single));
            tally.nan_sign += nan_sign[m];
            ++tally.members;
            tally.forced += single.forced > 0;
            tally.stalled += single.stalled;
            tally.over_budget += single.over_budget;
            tally.trials += single.trials;
            for (double x : alone[m]) {
                if (isnan(x)) {
                    ++tally.nan_output;
                    break;
                }
            }
        }
    }
    printf("%lld members identical to their single calls: %lld with forced trials, %lld stalled, %lld over "
           "budget, %lld with NaN in the output (%lld of them with another NaN's sign); %lld trials; lanes: %s%s\n"
           "hash %016llx\n",
           static_cast<long long>(tally.members), static_cast<long long>(tally.forced),
           static_cast<long long>(tally.stalled), static_cast<long long>(tally.over_budget),
           static_cast<long long>(tally.nan_output), static_cast<long long>(tally.nan_sign),
           static_cast<long long>(tally.trials), member_lanes_taken(MemberLanes::sse2),
           kinds.size() > 1 ? " and avx2" : "", static_cast<unsigned long long>(hash));
    return 0;
}
