// Member throughput of integrate_members against single integrate_series
// calls on one thread: the same batch of parameter sets of one basin, each
// way, timed in the same run. Each batch is checked bit for bit against
// its single calls before any timing.
#include "bench/varnhal_members.h"

#include <benchmark/benchmark.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>

#include "varnhal/heun.h"
#include "varnhal/lanes.h"

namespace {

// Parameter sets per basin: four lanes' worth four times over, so that
// lanes refill as members end.
constexpr int32_t kSets = 16;
// Three years: the length of a calibration period.
constexpr int32_t kDays = 1096;

struct MemberBatch {
    int32_t n;
    std::vector<double> times, P, Ep, abs_tol;
    StepOptions options;
    std::vector<FourStoreModel> models;
    std::vector<std::vector<double>> initial;
    std::vector<const double*> initial_of;
};

// Parameter sets drawn within the calibration bounds of the Python
// package, but for Imax: at least 0.5 mm, as a capacity near 0 makes one
// member cost hundreds of times the others (its cost is its own, in
// either form), and a batch would then time that member alone.
std::shared_ptr<MemberBatch> make_batch(const Basin& b) {
    auto m = std::make_shared<MemberBatch>();
    const int32_t days = std::min(kDays, b.days());
    m->n = days + 1;
    for (int32_t d = 0; d <= days; ++d) m->times.push_back(d);
    m->P.assign(b.P.begin(), b.P.begin() + days);
    m->Ep.assign(b.Ep.begin(), b.Ep.begin() + days);
    m->abs_tol.assign(kStates, 1e-6);
    m->options = StepOptions{0.1, 1.0, 1e-6, 1e-4, m->abs_tol.data(), 2.0};
    uint64_t s = 0x2545f4914f6cdd1dULL;
    auto uniform = [&s](double lo, double hi) {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return lo + (hi - lo) * (static_cast<double>(s >> 11) * 0x1p-53);
    };
    for (int32_t k = 0; k < kSets; ++k) {
        double Imax = uniform(0.5, 5), Sumax = uniform(20, 800), Qsmax = uniform(0.01, 20);
        double aE = uniform(-5, 5), aF = uniform(-5, 5), aS = uniform(-5, 5);
        double Kf = uniform(0.5, 30), Ks = uniform(10, 300);
        if (k == 0) Imax = 2, Sumax = 250, Qsmax = 2.5, aE = 2.5, aF = -1.5, aS = 3, Kf = 3, Ks = 60;
        m->models.push_back(make_model(m->P.data(), m->Ep.data(), Imax, Sumax, Qsmax, aE, aF, aS, Kf, Ks));
        m->initial.push_back({0.0, 0.5 * Sumax, 0.0, 0.0, 0.0});
    }
    for (const auto& x : m->initial) m->initial_of.push_back(x.data());
    return m;
}

struct Outputs {
    std::vector<std::vector<double>> columns;
    std::vector<double*> out;
    std::vector<IntegrationReport> reports;
    explicit Outputs(const MemberBatch& m) : columns(kSets), reports(kSets) {
        for (auto& c : columns) {
            c.assign(kStates * static_cast<size_t>(m.n), 0.0);
            out.push_back(c.data());
        }
    }
};

void run_members(const MemberBatch& m, Outputs& o) {
    integrate_members(kSets, m.n, m.times.data(), m.initial_of.data(), m.models.data(), m.options, o.out.data(), 0,
                      o.reports.data());
    benchmark::ClobberMemory();
}

void run_singles(const MemberBatch& m, Outputs& o) {
    for (int32_t k = 0; k < kSets; ++k)
        o.reports[k] = integrate_series(m.n, m.times.data(), m.initial_of[k], m.models[k], m.options, o.out[k]);
    benchmark::ClobberMemory();
}

bool same_bits(const Outputs& a, const Outputs& b) {
    for (int32_t k = 0; k < kSets; ++k) {
        if (memcmp(a.columns[k].data(), b.columns[k].data(), a.columns[k].size() * sizeof(double)) != 0) return false;
        const IntegrationReport &x = a.reports[k], &y = b.reports[k];
        if (x.trials != y.trials || x.forced != y.forced || x.stalled != y.stalled) return false;
    }
    return true;
}

void timing(const std::string& name, std::shared_ptr<const MemberBatch> m,
            void (*body)(const MemberBatch&, Outputs&)) {
    benchmark::RegisterBenchmark(name.c_str(), [m, body](benchmark::State& state) {
        Outputs o(*m);
        for (auto _ : state) body(*m, o);
        state.SetItemsProcessed(state.iterations() * kSets);
    })->Unit(benchmark::kMillisecond);
}

}  // namespace

bool register_varnhal_members(const std::vector<Basin>& basins) {
    for (const Basin& b : basins) {
        std::shared_ptr<const MemberBatch> m = make_batch(b);
        Outputs together(*m), alone(*m);
        run_members(*m, together);
        run_singles(*m, alone);
        if (!same_bits(together, alone)) {
            fprintf(stderr, "bench_kernels: integrate_members differs from single calls on basin %s\n",
                    b.name.c_str());
            return false;
        }
        timing("varnhal_members/" + b.name, m, run_members);
        timing("varnhal_singles/" + b.name, m, run_singles);
    }
    return true;
}

void print_varnhal_members(const std::vector<Basin>& basins,
                           const std::function<double(const std::string&)>& seconds_per_iteration) {
    printf("\nvarnhal members on one thread: %d parameter sets per basin, the first %d days, through\n"
           "integrate_members (%d lanes) and through integrate_series one after another (medians)\n\n",
           kSets, kDays, kLanes);
    printf("%-10s %14s %14s %12s %6s %4s\n", "basin", "single ms", "members ms", "throughput", "goal", "met");
    for (const Basin& b : basins) {
        const double single = seconds_per_iteration("varnhal_singles/" + b.name) / kSets * 1e3;
        const double together = seconds_per_iteration("varnhal_members/" + b.name) / kSets * 1e3;
        if (single == 0 || together == 0) continue;
        printf("%-10s %14.3f %14.3f %11.2fx %5.1fx %4s\n", b.name.c_str(), single, together, single / together, 1.6,
               single / together >= 1.6 ? "yes" : "no");
    }
}
