// Speed of the three kernels on 30-year daily series, against their floors,
// and the throughput of independent calls on several threads at once.
//
//   bench_kernels [--data=DIR] [--sites=231,192,120] [--days=N] [--max-threads=N] [benchmark flags]
//
// --days keeps the first N days of each series (the smoke run of CI uses a
// few weeks); --max-threads caps the thread counts of the scaling runs.
//
// Each kernel is timed on its core (the driver the gateway calls), then
// its floor: kelvora and varnhal replay the pow and exp calls a run of
// their own sources makes, with the same arguments; ombrith streams its
// inflow and results through one recurrence of the same kind. Two more
// runs tell where the rest of the time goes: the same calls replayed in
// dependency order, and the kernel with those calls answered from a table.
// A table of time per unit of work, floor and ratio closes the output.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/floor.h"
#include "bench/inputs.h"
#include "bench/kelvora_members.h"
#include "bench/varnhal_members.h"
#include "kelvora/catchment.h"
#include "ombrith/cascade.h"
#include "varnhal/heun.h"

namespace {

// One basin's inputs, recordings and output buffers; built before any
// benchmark runs and read-only while they run.
struct BasinWork {
    Basin basin;
    KelvoraCase kelvora;
    OmbrithCase ombrith;
    VarnhalCase varnhal;
    // Filled after the three cases are built, because recording runs on the finished case. Besides
    // the calls to replay, the records hold the unit counts that print_ratio_table divides by.
    KelvoraRecord kelvora_calls;
    VarnhalRecord varnhal_calls;
};

// Output buffers of one call of each kernel.
struct Outputs {
    std::vector<double> quick, daily, base, routed, states;
    double final_contents[3];
    // Room for 4 values a day in quick, base and routed, 6 in daily, and kStates at each of days +
    // 1 times: 10 days take 40, 60 and 11 * kStates doubles.
    explicit Outputs(int32_t days)
        : quick(4 * static_cast<size_t>(days)),
          daily(6 * static_cast<size_t>(days)),
          base(4 * static_cast<size_t>(days)),
          routed(4 * static_cast<size_t>(days)),
          states(kStates * (static_cast<size_t>(days) + 1)) {}
};

void call_kelvora(const KelvoraCase& c, Outputs& o) {
    const CatchmentStop stop = run_catchment(c.days, c.params, c.contents, c.forcing.data(), o.quick.data(),
                                             o.daily.data(), o.base.data());
    benchmark::DoNotOptimize(stop);
    // Makes the compiler assume that the output buffers are read here, so the kernel's stores
    // cannot be dropped as unused.
    benchmark::ClobberMemory();
}

void call_ombrith(const OmbrithCase& c, Outputs& o) {
    route_cascade(c.days, c.inflow.data(), c.contents, c.coefficients, o.routed.data(), o.final_contents);
    benchmark::ClobberMemory();
}

// Model and options are built inside the call, so their set-up counts in the measured time. Only
// o.states is written, which leaves the other buffers free for the other kernels.
void call_varnhal(const VarnhalCase& c, Outputs& o) {
    const FourStoreModel model =
        make_model(c.P.data(), c.Ep.data(), c.Imax, c.Sumax, c.Qsmax, c.aE, c.aF, c.aS, c.Kf, c.Ks);
    const StepOptions options{c.InitialStep, c.MaxStep, c.MinStep, c.RelTol, c.AbsTol.data(), c.Order};
    const IntegrationReport report = integrate_series(c.n(), c.times.data(), c.initial, model, options, o.states.data());
    benchmark::DoNotOptimize(report);
    benchmark::ClobberMemory();
}

// Seconds per iteration of each repetition of a single-threaded run, and
// calls per second of each threaded one, as the runs report them; the
// tables use the median of the repetitions.
std::map<std::string, std::vector<double>> seconds_per_call;
// Keyed by benchmark name, then by thread count; the ordered inner map lets print_thread_table
// list the counts in rising order.
std::map<std::string, std::map<int64_t, std::vector<double>>> calls_per_second;

// Takes a copy, so sorting leaves the stored repetitions as they were. An even count averages the
// middle two: 1, 2, 3, 10 gives 2.5. Empty input gives 0, which the ratio table reads as "not
// run".
double median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : 0.5 * (v[m - 1] + v[m]);
}

// Stands between the library and the console: it files the raw figures in the two maps above for
// the closing tables, then hands the runs on to the base class for printing.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            // Aggregates are left out so that a mean or deviation is not taken for one more
            // repetition, and zero iterations would divide by zero below.
            if (r.run_type != Run::RT_Iteration || r.error_occurred || r.iterations == 0) continue;
            // The name as registered, without the suffixes the library adds for threads or real
            // time, so the tables can look it up by the same string.
            const std::string family = r.run_name.function_name;
            // A threaded family also has a run with one thread; the test on the name keeps that
            // run out of the single-threaded times.
            if (r.threads == 1 && family.find("threads") == std::string::npos)
                seconds_per_call[family].push_back(r.real_accumulated_time / r.iterations);
            // The library derives this rate from SetItemsProcessed. One item is one whole-series
            // call, so it reads as calls per second.
            auto rate = r.counters.find("items_per_second");
            if (family.find("threads") != std::string::npos && rate != r.counters.end())
                calls_per_second[family][r.threads].push_back(rate->second.value);
        }
        // With repetitions, show their statistics rather than each one.
        std::vector<Run> shown;
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Aggregate) shown.push_back(r);
        // Without repetitions there are no aggregates, so shown is empty and the runs are printed
        // as they came.
        ConsoleReporter::ReportRuns(shown.empty() ? runs : shown);
    }
};

// The lambda keeps its own copy of body, since the benchmark runs long after this function has
// returned. Kernels and floors registered here all pay the same one indirect call per iteration.
void register_timing(const std::string& name, std::function<void()> body) {
    benchmark::RegisterBenchmark(name.c_str(), [body](benchmark::State& state) {
        for (auto _ : state) body();
        state.SetItemsProcessed(state.iterations());
    })->Unit(benchmark::kMillisecond);
}

// Empty pieces are dropped: "231,,120," gives 231 and 120, and an empty list gives no parts.
std::vector<std::string> split(const std::string& list) {
    std::vector<std::string> parts;
    size_t start = 0;
    // The last piece sets start to size + 1, which ends the loop; a trailing comma leaves start at
    // size for one more pass that adds nothing.
    while (start <= list.size()) {
        const size_t comma = list.find(',', start);
        const size_t end = comma == std::string::npos ? list.size() : comma;
        if (end > start) parts.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// Compares bytes, not values: 0.0 and -0.0 differ, while NaNs with equal bits match, which ==
// would get the other way round.
bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// Finds its times by the names main registers, so a prefix changed in one place must change in the
// other, or its figures are missing here.
void print_ratio_table(const std::vector<BasinWork>& work) {
    printf("\nTime per unit of work against the floor (single thread, the core of each kernel; medians)\n");
    printf("  floor:    the floor's calls alone, free to overlap (ombrith: the streaming loop)\n");
    printf("  chained:  the same calls, each group waiting for the results of the one before\n");
    printf("  arith:    the kernel with every pow and exp answered from a table: its own arithmetic\n\n");
    printf("%-8s %-10s %-15s %9s %9s %7s %6s %4s %10s %10s\n", "kernel", "basin", "unit", "ns/unit", "floor ns",
           "ratio", "goal", "met", "chained ns", "arith ns");
    for (const BasinWork& w : work) {
        const std::string b = w.basin.name;
        // Nanoseconds per whole-series call, or 0 if that benchmark did not run, for instance
        // because a filter left it out.
        auto get = [&](const std::string& name) {
            auto it = seconds_per_call.find(name);
            return it == seconds_per_call.end() ? 0.0 : median(it->second) * 1e9;
        };
        // Takes t, floor, chained and arith per whole call and divides by units only for display,
        // so the ratio does not depend on the unit. With 3,000,000 ns against a floor of 2,000,000
        // and 100,000 units, it prints 30.00, 20.00 and 1.50, which meets a goal of 1.5.
        auto row = [&](const char* kernel, const char* unit, double units, double t, double floor, double goal,
                       double chained, double arith) {
            // Skips the row if either time is missing, which also avoids a division by a zero
            // floor.
            if (t == 0 || floor == 0) return;
            printf("%-8s %-10s %-15s %9.2f %9.2f %7.2f %5.1fx %4s", kernel, b.c_str(), unit, t / units,
                   floor / units, t / floor, goal, t / floor <= goal ? "yes" : "no");
            if (chained > 0)
                printf(" %10.2f %10.2f\n", chained / units, arith / units);
            else
                printf(" %10s %10s\n", "-", "-");
        };
        const double substeps = static_cast<double>(w.kelvora_calls.substeps);
        row("kelvora", "sub-step", substeps, get("kelvora/" + b), get("kelvora_floor/" + b), 1.5,
            get("kelvora_floor_chained/" + b), get("kelvora_arith/" + b));
        // Four sub-steps a day, one per inflow value. There are no pow or exp calls to chain or
        // table here, so the zeros print as dashes.
        row("ombrith", "sub-step", 4.0 * w.ombrith.days, get("ombrith/" + b), get("ombrith_floor/" + b), 2.0, 0, 0);
        const double t = get("varnhal/" + b);
        // The same times are shown twice, per trial step and per evaluation; the ratio is
        // therefore equal in both rows.
        for (int per_evaluation = 0; per_evaluation < 2; ++per_evaluation)
            row("varnhal", per_evaluation ? "rhs evaluation" : "trial step",
                static_cast<double>(per_evaluation ? w.varnhal_calls.evaluations : w.varnhal_calls.trials), t,
                get("varnhal_floor/" + b), 2.0, get("varnhal_floor_chained/" + b), get("varnhal_arith/" + b));
    }
    printf("\nWork of one whole-series call, as recorded\n");
    printf("%-10s %8s %10s %12s %10s %12s %12s %12s\n", "basin", "days", "sub-steps", "kelvora pow", "trials",
           "evaluations", "varnhal exp", "varnhal pow");
    for (const BasinWork& w : work)
        printf("%-10s %8d %10lld %12lld %10lld %12lld %12lld %12lld\n", w.basin.name.c_str(), w.basin.days(),
               (long long)w.kelvora_calls.substeps, (long long)w.kelvora_calls.log.pow_calls(),
               (long long)w.varnhal_calls.trials,
               (long long)w.varnhal_calls.evaluations, (long long)w.varnhal_calls.log.exp_calls(),
               (long long)w.varnhal_calls.log.pow_calls());
}

void print_thread_table() {
    if (calls_per_second.empty()) return;
    printf("\nIndependent calls on several threads at once (whole-series calls, first basin)\n");
    printf("%-16s %8s %14s %10s %11s\n", "kernel", "threads", "calls/s", "speed-up", "efficiency");
    for (const auto& family : calls_per_second) {
        // The one-thread rate is the base for speed-up and efficiency; if that run is absent, both
        // columns print 0.
        const double one = family.second.count(1) ? median(family.second.at(1)) : 0.0;
        for (const auto& t : family.second) {
            const double rate = median(t.second);
            // With 100 calls/s on one thread and 360 on four, the speed-up is 3.60 and the
            // efficiency 90%.
            printf("%-16s %8lld %14.1f %10.2f %10.0f%%\n", family.first.c_str(), (long long)t.first, rate,
                   one > 0 ? rate / one : 0.0, one > 0 ? 100.0 * rate / one / t.first : 0.0);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string data_dir = default_data_dir();
    std::string sites = "231,192,120";
    // The cores this process may run on (all of them, unless restricted).
    cpu_set_t allowed;
    // hardware_concurrency may return 0 when it cannot tell; the clamp after the option loop turns
    // that into 1.
    int max_threads = sched_getaffinity(0, sizeof allowed, &allowed) == 0
                          ? CPU_COUNT(&allowed)
                          : static_cast<int>(std::thread::hardware_concurrency());
    int32_t days = 0;
    std::vector<char*> rest;
    // Starts at 0 so that the program name lands in rest, where benchmark::Initialize expects it.
    // This program's own options are kept out of rest, or they would be reported as unrecognised.
    for (int k = 0; k < argc; ++k) {
        if (strncmp(argv[k], "--data=", 7) == 0)
            data_dir = argv[k] + 7;
        else if (strncmp(argv[k], "--sites=", 8) == 0)
            sites = argv[k] + 8;
        else if (strncmp(argv[k], "--days=", 7) == 0)
            days = atoi(argv[k] + 7);
        else if (strncmp(argv[k], "--max-threads=", 14) == 0)
            max_threads = atoi(argv[k] + 14);
        else
            rest.push_back(argv[k]);
    }
    // Also catches a value atoi cannot read, which gives 0; Threads needs at least 1.
    if (max_threads < 1) max_threads = 1;
    int rest_count = static_cast<int>(rest.size());
    // Removes the flags the library knows and lowers rest_count, so whatever remains is an error
    // and ends the program before any data is loaded.
    benchmark::Initialize(&rest_count, rest.data());
    if (benchmark::ReportUnrecognizedArguments(rest_count, rest.data())) return 1;

    std::string why;
    std::vector<BasinWork> work;
    for (Basin& b : load_basins(data_dir, split(sites), 10958, why)) {
        // Only ever shortens a series, and 0 or less keeps it whole. It must come before the cases
        // are built, so that cases, recordings and buffers agree on the length.
        if (days > 0 && days < b.days()) {
            b.P.resize(days);
            b.Ep.resize(days);
        }
        BasinWork w{b, kelvora_case(b), ombrith_case(b), varnhal_case(b), {}, {}};
        w.kelvora_calls = record_kelvora(w.kelvora);
        w.varnhal_calls = record_varnhal(w.varnhal);
        work.push_back(std::move(w));
    }
    if (!work.front().basin.real)
        printf("Inputs: SYNTHETIC series of %d days (%s)\n", work.front().basin.days(), why.c_str());
    else
        printf("Inputs: observed daily series of basins %s from %s, %d days each\n", sites.c_str(), data_dir.c_str(),
               work.front().basin.days());

    // The recorded and tabled runs must be the timed kernels' runs, bit for bit.
    for (const BasinWork& w : work) {
        Outputs o(w.basin.days()), tabled(w.basin.days());
        call_kelvora(w.kelvora, o);
        call_varnhal(w.varnhal, o);
        run_kelvora_tabled(w.kelvora, w.kelvora_calls.log, tabled.quick.data(), tabled.daily.data(),
                           tabled.base.data());
        run_varnhal_tabled(w.varnhal, w.varnhal_calls.log, tabled.states.data());
        // A mismatch ends the program before any timing, since the floor and the arithmetic run
        // would then describe other work than the timed kernel does.
        if (!same_bits(o.quick, w.kelvora_calls.quick) || !same_bits(o.states, w.varnhal_calls.states) ||
            !same_bits(o.quick, tabled.quick) || !same_bits(o.daily, tabled.daily) ||
            !same_bits(o.states, tabled.states)) {
            fprintf(stderr, "bench_kernels: a recorded or tabled run of basin %s differs from the kernel's\n",
                    w.basin.name.c_str());
            return 1;
        }
    }

    for (const BasinWork& w : work) {
        const std::string b = w.basin.name;
        // Points into work, which must not grow or move from here until the benchmarks have run.
        const BasinWork* p = &w;
        // Shared by the lambdas below, which keep the buffers alive beyond this pass of the loop.
        // One set per basin is enough because these benchmarks run one at a time on one thread.
        auto outputs = std::make_shared<Outputs>(w.basin.days());
        register_timing("kelvora/" + b, [p, outputs] { call_kelvora(p->kelvora, *outputs); });
        register_timing("kelvora_floor/" + b,
                        [p] { benchmark::DoNotOptimize(replay(p->kelvora_calls.log, false)); });
        register_timing("kelvora_floor_chained/" + b,
                        [p] { benchmark::DoNotOptimize(replay(p->kelvora_calls.log, true)); });
        register_timing("kelvora_arith/" + b, [p, outputs] {
            run_kelvora_tabled(p->kelvora, p->kelvora_calls.log, outputs->quick.data(), outputs->daily.data(),
                               outputs->base.data());
            benchmark::ClobberMemory();
        });
        register_timing("ombrith/" + b, [p, outputs] { call_ombrith(p->ombrith, *outputs); });
        register_timing("ombrith_floor/" + b, [p, outputs] {
            // Covers the same 4 values a day as the kernel and writes to the same buffer. A first
            // coefficient of 0.3 makes keep 0.7, so each step computes 0.7 * s + inflow.
            stream_floor(4 * p->ombrith.days, p->ombrith.inflow.data(), 1.0 - p->ombrith.coefficients[0],
                         outputs->routed.data());
            benchmark::ClobberMemory();
        });
        register_timing("varnhal/" + b, [p, outputs] { call_varnhal(p->varnhal, *outputs); });
        register_timing("varnhal_arith/" + b, [p, outputs] {
            run_varnhal_tabled(p->varnhal, p->varnhal_calls.log, outputs->states.data());
            benchmark::ClobberMemory();
        });
        register_timing("varnhal_floor/" + b,
                        [p] { benchmark::DoNotOptimize(replay(p->varnhal_calls.log, false)); });
        register_timing("varnhal_floor_chained/" + b,
                        [p] { benchmark::DoNotOptimize(replay(p->varnhal_calls.log, true)); });
    }

    std::vector<const KelvoraCase*> kelvora_cases;
    std::vector<std::string> basin_names;
    for (const BasinWork& w : work) {
        kelvora_cases.push_back(&w.kelvora);
        basin_names.push_back(w.basin.name);
    }
    if (!register_kelvora_members(kelvora_cases, basin_names)) return 1;
    // Used again after the runs by print_varnhal_members, so it has to stay in scope until then.
    std::vector<Basin> basins;
    for (const BasinWork& w : work) basins.push_back(w.basin);
    if (!register_varnhal_members(basins)) return 1;

    // Threads: every thread makes its own calls into its own outputs.
    const BasinWork* first = &work.front();
    auto threaded = [&](const char* name, void (*body)(const BasinWork&, Outputs&)) {
        benchmark::internal::Benchmark* bm = benchmark::RegisterBenchmark(name, [first, body](benchmark::State& state) {
            // Each thread runs this body, so each gets its own buffers; they are allocated before
            // the timed loop and do not count.
            Outputs o(first->basin.days());
            for (auto _ : state) body(*first, o);
            state.SetItemsProcessed(state.iterations());
        });
        // Real time bases the rate on elapsed time, so that calls overlapping on several threads
        // show up as a higher rate.
        bm->Unit(benchmark::kMillisecond)->UseRealTime();
        // Powers of two below the cap, then the cap itself: 6 gives 1, 2, 4 and 6, while 8 gives
        // 1, 2, 4 and 8, with no count registered twice.
        for (int t = 1; t < max_threads; t *= 2) bm->Threads(t);
        bm->Threads(max_threads);
    };
    // "threads" in these names is what ReportRuns sorts by; without it the results would miss the
    // thread table.
    threaded("kelvora_threads", [](const BasinWork& w, Outputs& o) { call_kelvora(w.kelvora, o); });
    threaded("ombrith_threads", [](const BasinWork& w, Outputs& o) { call_ombrith(w.ombrith, o); });
    threaded("varnhal_threads", [](const BasinWork& w, Outputs& o) { call_varnhal(w.varnhal, o); });

    SummaryReporter reporter;
    // Fills the two maps through the reporter, so every table has to be printed after this.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    print_ratio_table(work);
    // The lookup hands over seconds per call, unlike the nanoseconds used inside
    // print_ratio_table.
    print_kelvora_members_table(basin_names, [](const std::string& name) {
        auto it = seconds_per_call.find(name);
        return it == seconds_per_call.end() ? 0.0 : median(it->second);
    });
    print_thread_table();
    print_varnhal_members(basins, [](const std::string& name) {
        auto it = seconds_per_call.find(name);
        return it == seconds_per_call.end() ? 0.0 : median(it->second);
    });
    return 0;
}
