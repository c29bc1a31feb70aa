// kelvora members on one thread: a batch of parameter sets as a calibration
// generation draws them (uniform within the bounds of the Python package's
// model, stores half full), once as single run_catchment calls and once
// through run_catchments.
#include "bench/kelvora_members.h"

#include <benchmark/benchmark.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <memory>

#include "kelvora/catchments.h"

namespace {

constexpr int kMembers = 16;

// The bounds of the 13 parameters, in run_catchment's order.
const double kLow[13] = {10, 5, 0.1, 0, 0, 1, 1, 10, 5, 10, 0.01, 0.001, 0};
const double kHigh[13] = {150, 100, 0.75, 0.1, 0.4, 250, 5, 500, 400, 1000, 0.35, 0.05, 0.8};

// One set of members with its own inputs and outputs. The pointer lists at the end point into the
// vectors of the same object, so a copy would still point at the original's buffers; batches are
// therefore passed by pointer or reference, and the vectors must not be resized once the lists are
// filled.
struct Batch {
    // Not owned: the case must outlive the batch, which reads its forcing on every run.
    const KelvoraCase* c;
    std::vector<double> params, contents;  // kMembers x 13, kMembers x 6
    std::vector<std::vector<double>> quick, daily, base;
    std::vector<const double*> param_of, contents_of;
    std::vector<double*> quick_of, daily_of, base_of;
    std::vector<CatchmentStop> stops;
};

// Draws the members from the seed alone, so two calls with the same case and seed give equal
// inputs in separate buffers. The output buffers are sized here too, which keeps their allocation
// out of the timed runs.
std::unique_ptr<Batch> make_batch(const KelvoraCase* c, uint64_t seed) {
    auto b = std::make_unique<Batch>();
    b->c = c;
    b->params.resize(13 * kMembers);
    b->contents.resize(6 * kMembers);
    uint64_t s = seed;
    auto uniform = [&s] {  // splitmix64
        uint64_t z = (s += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        // The top 53 bits over 2^53 give a double in [0, 1).
        return ((z ^ (z >> 31)) >> 11) * (1.0 / 9007199254740992.0);
    };
    const size_t n = static_cast<size_t>(c->days);
    for (int m = 0; m < kMembers; ++m) {
        double* p = &b->params[13 * m];
        // A draw of 0.5 for the first parameter gives 10 + 140 * 0.5 = 80.
        for (int j = 0; j < 13; ++j) p[j] = kLow[j] + (kHigh[j] - kLow[j]) * uniform();
        // Four of the parameters scale a store each, in the order of the contents, and the last
        // store takes the sum of two. With p[0] = 50 and p[7] = 120 it starts at 0.5 * 170 = 85.
        const double full[6] = {p[0], p[1], p[7], p[8], p[9], p[0] + p[7]};
        for (int j = 0; j < 6; ++j) b->contents[6 * m + j] = 0.5 * full[j];
        b->quick.emplace_back(4 * n);
        b->daily.emplace_back(6 * n);
        b->base.emplace_back(4 * n);
    }
    for (int m = 0; m < kMembers; ++m) {
        b->param_of.push_back(&b->params[13 * m]);
        b->contents_of.push_back(&b->contents[6 * m]);
        b->quick_of.push_back(b->quick[m].data());
        b->daily_of.push_back(b->daily[m].data());
        b->base_of.push_back(b->base[m].data());
    }
    b->stops.resize(kMembers);
    return b;
}

// Runs the members one after another over the shared forcing. The clobber makes the compiler treat
// the outputs as read, so that it cannot drop the writes.
void singles(Batch& b) {
    for (int m = 0; m < kMembers; ++m)
        b.stops[m] = run_catchment(b.c->days, b.param_of[m], b.contents_of[m], b.c->forcing.data(), b.quick_of[m],
                                   b.daily_of[m], b.base_of[m]);
    benchmark::ClobberMemory();
}

void together(Batch& b) {
    run_catchments(kMembers, b.c->days, b.param_of.data(), b.contents_of.data(), b.c->forcing.data(),
                   b.quick_of.data(), b.daily_of.data(), b.base_of.data(), b.stops.data(), nullptr);
    benchmark::ClobberMemory();
}

// Exact comparison with no tolerance: one differing value in any series is enough, and a NaN
// counts as different even from another NaN. The stops are compared byte by byte.
bool same_results(const Batch& a, const Batch& b) {
    for (int m = 0; m < kMembers; ++m)
        if (a.quick[m] != b.quick[m] || a.daily[m] != b.daily[m] || a.base[m] != b.base[m] ||
            memcmp(&a.stops[m], &b.stops[m], sizeof(CatchmentStop)) != 0)
            return false;
    return true;
}

}  // namespace

// Runs both ways once and compares them before registering, so no timing is reported for results
// that disagree. A mismatch returns at once, leaving the benchmarks of earlier basins registered.
// cases and basins are parallel lists.
bool register_kelvora_members(const std::vector<const KelvoraCase*>& cases, const std::vector<std::string>& basins) {
    for (size_t i = 0; i < cases.size(); ++i) {
        // The same seed for both batches makes the comparison fair; adding i gives each basin
        // other members.
        std::shared_ptr<Batch> single = make_batch(cases[i], 231 + i);
        std::shared_ptr<Batch> lanes = make_batch(cases[i], 231 + i);
        singles(*single);
        together(*lanes);
        if (!same_results(*single, *lanes)) {
            fprintf(stderr, "bench_kernels: kelvora members of basin %s differ from their single calls\n",
                    basins[i].c_str());
            return false;
        }
        auto add = [](const std::string& name, std::shared_ptr<Batch> b, void (*body)(Batch&)) {
            // The lambda holds a share of the batch, which keeps it alive until the benchmark
            // runs, after this function has returned.
            benchmark::RegisterBenchmark(name.c_str(), [b, body](benchmark::State& state) {
                for (auto _ : state) body(*b);
                state.SetItemsProcessed(state.iterations() * kMembers);
            })->Unit(benchmark::kMillisecond);
        };
        add("kelvora_single/" + basins[i], single, singles);
        add("kelvora_members/" + basins[i], lanes, together);
    }
    return true;
}

void print_kelvora_members_table(const std::vector<std::string>& basins,
                                 const std::function<double(const std::string&)>& seconds) {
    printf("\nkelvora members on one thread: %d parameter sets within the calibration bounds, stores half full,\n",
           kMembers);
    printf("as single calls and advanced together (run_catchments); members per second (medians)\n");
    printf("%-10s %14s %14s %8s %6s %4s\n", "basin", "single calls", "together", "ratio", "goal", "met");
    for (const std::string& b : basins) {
        const double one = seconds("kelvora_single/" + b), all = seconds("kelvora_members/" + b);
        // A benchmark left out by a filter reports 0; skipping the row also avoids dividing by it.
        if (one == 0 || all == 0) continue;
        // With 0.08 s for the single calls and 0.04 s together, the row shows 200 and 400 members
        // per second and a ratio of 2.00, which just meets the goal.
        printf("%-10s %14.1f %14.1f %8.2f %5.1fx %4s\n", b.c_str(), kMembers / one, kMembers / all, one / all, 2.0,
               one / all >= 2.0 ? "yes" : "no");
    }
}
