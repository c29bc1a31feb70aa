// What our own exp and pow cost, against the C library's:
//   bench_maths [--data=DIR] [--sites=231,192,120] [--days=N] [benchmark flags]
// - per call: every exp and pow call that a run of kelvora and of varnhal
//   makes on the basin (recorded from the kernels' own sources, as for the
//   floors of bench_kernels), replayed through each, kernel by kernel: free
//   to overlap (throughput) and chained, each group of calls waiting for the
//   results of the one before (latency);
// - per unit of work: kelvora (one sub-step) and varnhal (one trial step),
//   each built over either exp and pow (maths_kernels_*.cpp);
// - per call on typical arguments (exp on [-30, 5]; pow on x in (0, 1],
//   y in [0.01, 10]), free and chained: our functions as a process takes
//   them, their portable build (KERNELS_FMA=off), and per value in the
//   lanes of the multi-member cores (SSE2 pairs, AVX2 fours where the
//   processor has them), each against the C library's scalar calls.
// Each benchmark times both sides in turn in every iteration; the table at
// the end gives each pair's times and their ratio (medians when repeated).
#include <benchmark/benchmark.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bench/floor.h"
#include "bench/inputs.h"
#include "bench/maths_bench.h"
#include "maths/bits.h"
#include "maths/exact_lanes.h"
#include "maths/exact_math.h"
#include "maths/exact_paths.h"

namespace {

struct Libm {
    static double exp_(double x) { return exp(x); }
    static double pow_(double x, double y) { return pow(x, y); }
};
struct Exact {
    static double exp_(double x) { return exact_exp(x); }
    static double pow_(double x, double y) { return exact_pow(x, y); }
};

// The calls of one function, in the kernel's order, with their groups (floor.h).
CallLog only(const CallLog& log, bool is_exp) {
    CallLog out;
    for (size_t g = 0; g < log.group_starts.size(); ++g) {
        const size_t end = g + 1 < log.group_starts.size() ? log.group_starts[g + 1] : log.calls.size();
        bool opened = false;
        for (size_t k = log.group_starts[g]; k < end; ++k)
            if (log.calls[k].is_exp == is_exp) {
                if (!opened) out.group_starts.push_back(out.calls.size());
                opened = true;
                out.calls.push_back(log.calls[k]);
            }
    }
    return out;
}

template <typename M>
double replay_with(const CallLog& log, bool chained) {
    double sum = 0.0;
    uint64_t zero = 0;  // as in floor.cpp: a dependency that keeps the arguments' bits
    asm volatile("" : "+r"(zero));
    uint64_t carry = 0;
    const size_t groups = log.group_starts.size(), count = log.calls.size();
    for (size_t g = 0; g < groups; ++g) {
        const size_t end = g + 1 < groups ? log.group_starts[g + 1] : count;
        const uint64_t dependency = chained ? carry & zero : 0;
        carry = 0;
        for (size_t k = log.group_starts[g]; k < end; ++k) {
            const MathCall& c = log.calls[k];
            const double x = from_bits(bits_of(c.x) | dependency);
            const double r = c.is_exp ? M::exp_(x) : M::pow_(x, c.y);
            carry |= bits_of(r);
            sum += r;
        }
    }
    return sum;
}

// Typical arguments, drawn once (seeded): exp(x) or pow(x, y) for each i.
struct Arguments {
    bool is_exp;
    std::vector<double> x, y;
};
Arguments typical(bool is_exp, size_t n) {
    Arguments a{is_exp, std::vector<double>(n), std::vector<double>(n, 0.0)};
    uint64_t s = 0x9e3779b97f4a7c15ULL;
    auto unit = [&s] {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return static_cast<double>(s >> 11) * 0x1p-53;
    };
    for (size_t i = 0; i < n; ++i) {
        if (is_exp) {
            a.x[i] = -30 + 35 * unit();
        } else {
            a.x[i] = 1 - unit();
            a.y[i] = 0.01 + 9.99 * unit();
        }
    }
    return a;
}

// The calls one at a time; chained: each call's argument waits for the
// result of the one before.
template <typename Exp, typename Pow>
double scalar_calls(const Arguments& a, bool chained, Exp exp_of, Pow pow_of) {
    uint64_t zero = 0, carry = 0;
    asm volatile("" : "+r"(zero));
    double sum = 0.0;
    for (size_t i = 0; i < a.x.size(); ++i) {
        const double x = from_bits(bits_of(a.x[i]) | (chained ? carry & zero : 0));
        const double r = a.is_exp ? exp_of(x) : pow_of(x, a.y[i]);
        carry = bits_of(r);
        sum += r;
    }
    return sum;
}

// Four values a call, in lanes; chained: each four wait for the four before.
double lane_calls(const Arguments& a, bool chained, ExactLanes lanes) {
    uint64_t zero = 0, carry = 0;
    asm volatile("" : "+r"(zero));
    double sum = 0.0, x[4], r[4];
    for (size_t i = 0; i + 4 <= a.x.size(); i += 4) {
        for (int k = 0; k < 4; ++k) x[k] = from_bits(bits_of(a.x[i + k]) | (chained ? carry & zero : 0));
        if (a.is_exp)
            exact_exp_four_in(lanes, x, r);
        else
            exact_pow_four_in(lanes, x, &a.y[i], r);
        carry = bits_of(r[0]) | bits_of(r[1]) | bits_of(r[2]) | bits_of(r[3]);
        sum += (r[0] + r[1]) + (r[2] + r[3]);
    }
    return sum;
}

// Collects each pair's ns per unit (the medians when repeated) for the table.
struct Row {
    double libm = 0, exact = 0;
};
std::map<std::string, Row> rows;
std::vector<std::string> order;

class TableReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
            if (r.run_type == Run::RT_Aggregate ? !median : r.repetitions > 1) continue;
            const std::string key = r.run_name.function_name;
            auto libm = r.counters.find("libm_ns"), exact = r.counters.find("exact_ns");
            if (libm == r.counters.end() || exact == r.counters.end()) continue;
            if (!rows.count(key)) order.push_back(key);
            rows[key] = Row{libm->second.value, exact->second.value};
        }
    }
};

// One benchmark per pair: each iteration runs both sides in turn, each
// timed on its own, so that the machine's load falls on both alike.
void add(const std::string& name, double units, std::function<double()> libm, std::function<double()> exact) {
    benchmark::RegisterBenchmark(name.c_str(), [units, libm, exact](benchmark::State& state) {
        using clock = std::chrono::steady_clock;
        double sink = 0, libm_s = 0, exact_s = 0;
        for (auto _ : state) {
            const auto t0 = clock::now();
            sink += libm();
            const auto t1 = clock::now();
            sink += exact();
            const auto t2 = clock::now();
            benchmark::DoNotOptimize(sink);
            libm_s += std::chrono::duration<double>(t1 - t0).count();
            exact_s += std::chrono::duration<double>(t2 - t1).count();
            state.SetIterationTime(std::chrono::duration<double>(t2 - t0).count());
        }
        const double n = static_cast<double>(state.iterations()) * units;
        state.counters["libm_ns"] = libm_s * 1e9 / n;
        state.counters["exact_ns"] = exact_s * 1e9 / n;
        state.counters["ratio"] = exact_s / libm_s;
    })->UseManualTime()->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir = default_data_dir();
    std::vector<std::string> sites = {"231", "192", "120"};
    int32_t days = 0;
    std::vector<char*> rest = {argv[0]};
    for (int k = 1; k < argc; ++k) {
        if (strncmp(argv[k], "--data=", 7) == 0) {
            dir = argv[k] + 7;
        } else if (strncmp(argv[k], "--sites=", 8) == 0) {
            sites.clear();
            std::string list = argv[k] + 8;
            for (size_t at = 0; at <= list.size();) {
                const size_t comma = std::min(list.find(',', at), list.size());
                if (comma > at) sites.push_back(list.substr(at, comma - at));
                at = comma + 1;
            }
        } else if (strncmp(argv[k], "--days=", 7) == 0) {
            days = atoi(argv[k] + 7);
        } else {
            rest.push_back(argv[k]);
        }
    }
    std::string why;
    static std::vector<Basin> basins = load_basins(dir, sites, 3650, why);
    printf("%s\n", why.empty() ? ("basins " + dir).c_str() : why.c_str());
    for (Basin& b : basins)
        if (days > 0 && days < b.days()) {
            b.P.resize(static_cast<size_t>(days));
            b.Ep.resize(static_cast<size_t>(days));
        }

    static std::vector<KelvoraCase> kelvora;
    static std::vector<VarnhalCase> varnhal;
    // Per basin: kelvora's pow calls, varnhal's exp and pow calls (kelvora calls no exp).
    struct Calls {
        std::string what;
        CallLog log;
    };
    static std::vector<std::vector<Calls>> logs;
    static std::vector<int64_t> trials;
    for (const Basin& b : basins) {
        kelvora.push_back(kelvora_case(b));
        varnhal.push_back(varnhal_case(b));
    }
    for (size_t i = 0; i < basins.size(); ++i) {
        const KelvoraRecord k = record_kelvora(kelvora[i]);
        const VarnhalRecord v = record_varnhal(varnhal[i]);
        trials.push_back(v.trials);
        logs.push_back({{"kelvora's pow", only(k.log, false)}, {"varnhal's exp", only(v.log, true)},
                        {"varnhal's pow", only(v.log, false)}});
    }

    for (size_t i = 0; i < basins.size(); ++i) {
        const std::string site = basins[i].name;
        for (const Calls& calls_of : logs[i]) {
            const CallLog* log = &calls_of.log;
            const double calls = static_cast<double>(log->calls.size());
            if (calls == 0) continue;
            for (bool chained : {false, true}) {
                const std::string name = calls_of.what + " per call, " + (chained ? "chained" : "free") + ", " + site;
                add(name, calls, [log, chained] { return replay_with<Libm>(*log, chained); },
                    [log, chained] { return replay_with<Exact>(*log, chained); });
            }
        }
        const KelvoraCase* k = &kelvora[i];
        const VarnhalCase* v = &varnhal[i];
        const double substeps = 4.0 * k->days;
        auto kelvora_run = [k](auto run) {
            const size_t n = static_cast<size_t>(k->days);
            std::vector<double> quick(4 * n), daily(6 * n), base(4 * n);
            run(*k, quick.data(), daily.data(), base.data());
            return quick.empty() ? 0.0 : quick.back();
        };
        add("kelvora per sub-step, " + site, substeps, [=] { return kelvora_run(libm_build::run_kelvora); },
            [=] { return kelvora_run(exact_build::run_kelvora); });
        auto varnhal_run = [v](auto run) {
            std::vector<double> states(5 * static_cast<size_t>(v->n()));
            run(*v, states.data());
            return states.back();
        };
        const double trial_steps = static_cast<double>(trials[i]);
        add("varnhal per trial step, " + site, trial_steps, [=] { return varnhal_run(libm_build::run_varnhal); },
            [=] { return varnhal_run(exact_build::run_varnhal); });
    }

    // Our functions on typical arguments: as the process takes them, the
    // portable build, and in lanes; each against the C library's calls.
    static const Arguments typical_exp = typical(true, 1 << 14), typical_pow = typical(false, 1 << 14);
    const bool fours = std::string(exact_lanes_taken(ExactLanes::fours)) == "fours";
    for (const Arguments* a : {&typical_exp, &typical_pow}) {
        const std::string what = a->is_exp ? "exp, x in [-30, 5]" : "pow, x in (0, 1], y in [0.01, 10]";
        const double calls = static_cast<double>(a->x.size());
        for (bool chained : {false, true}) {
            const std::string how = chained ? "chained" : "free";
            auto libm = [a, chained] { return scalar_calls(*a, chained, Libm::exp_, Libm::pow_); };
            add(what + ", " + how + ", " + exact_path_taken(ExactPath::best), calls, libm,
                [a, chained] { return scalar_calls(*a, chained, Exact::exp_, Exact::pow_); });
            add(what + ", " + how + ", portable", calls, libm, [a, chained] {
                return scalar_calls(
                    *a, chained, [](double x) { return exact_exp_in(ExactPath::portable, x); },
                    [](double x, double y) { return exact_pow_in(ExactPath::portable, x, y); });
            });
            add(what + ", " + how + ", per value in SSE2 pairs", calls, libm,
                [a, chained] { return lane_calls(*a, chained, ExactLanes::pairs); });
            if (fours)
                add(what + ", " + how + ", per value in AVX2 fours", calls, libm,
                    [a, chained] { return lane_calls(*a, chained, ExactLanes::fours); });
        }
    }

    int count = static_cast<int>(rest.size());
    benchmark::Initialize(&count, rest.data());
    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printf("\n| what | C library, ns | exact, ns | ratio |\n|---|---|---|---|\n");
    for (const std::string& key : order) {
        const Row& r = rows[key];
        if (r.libm > 0 && r.exact > 0)
            printf("| %s | %.2f | %.2f | %.2f |\n", key.c_str(), r.libm, r.exact, r.exact / r.libm);
    }
    benchmark::Shutdown();
    return 0;
}
