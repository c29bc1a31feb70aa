// Calls of the three kernels' cores from several threads at once give the
// results that the same calls give one after another, bit for bit: calls
// share nothing. Each thread takes the cases in its own order, so that
// different calls overlap.
//
//   threads_check [threads] [days] [data folder]
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "bench/inputs.h"
#include "kelvora/catchment.h"
#include "ombrith/cascade.h"
#include "varnhal/heun.h"

namespace {

struct Case {
    KelvoraCase kelvora;
    OmbrithCase ombrith;
    VarnhalCase varnhal;
};

// Every result of the three calls of a case, end to end.
std::vector<double> run(const Case& c) {
    const size_t n = static_cast<size_t>(c.kelvora.days);
    std::vector<double> out(4 * n + 6 * n + 4 * n + 4 * n + 3 + kStates * (n + 1));
    double* p = out.data();
    run_catchment(c.kelvora.days, c.kelvora.params, c.kelvora.contents, c.kelvora.forcing.data(), p, p + 4 * n,
                  p + 10 * n);
    p += 14 * n;
    route_cascade(c.ombrith.days, c.ombrith.inflow.data(), c.ombrith.contents, c.ombrith.coefficients, p, p + 4 * n);
    p += 4 * n + 3;
    const VarnhalCase& v = c.varnhal;
    const FourStoreModel model =
        make_model(v.P.data(), v.Ep.data(), v.Imax, v.Sumax, v.Qsmax, v.aE, v.aF, v.aS, v.Kf, v.Ks);
    const StepOptions options{v.InitialStep, v.MaxStep, v.MinStep, v.RelTol, v.AbsTol.data(), v.Order};
    integrate_series(v.n(), v.times.data(), v.initial, model, options, p);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const int threads = argc > 1 ? atoi(argv[1]) : 8;
    const int32_t days = argc > 2 ? atoi(argv[2]) : 730;
    std::string why;
    std::vector<Basin> basins =
        load_basins(argc > 3 ? argv[3] : default_data_dir(), {"231", "192", "120", "25", "353"}, days, why);
    const bool real = basins.front().real;
    for (uint32_t seed = 1; !real && basins.size() < 5; ++seed) basins.push_back(synthetic_basin(days, seed));
    std::vector<Case> cases;
    for (Basin b : basins) {
        b.P.resize(days);
        b.Ep.resize(days);
        for (int variant = 0; variant < 2; ++variant) {
            // A second set of parameters, so that cases differ in more than data.
            Case c{kelvora_case(b), ombrith_case(b), varnhal_case(b)};
            if (variant) {
                c.kelvora.params[2] = 0.5;
                c.kelvora.params[6] = 1.7;
                c.ombrith.coefficients[1] = 0.2;
                c.varnhal.aF = 2.0;
                c.varnhal.RelTol = 1e-3;
            }
            cases.push_back(c);
        }
    }
    std::vector<std::vector<double>> expected;
    for (const Case& c : cases) expected.push_back(run(c));

    std::atomic<long> calls{0}, wrong{0};
    std::vector<std::thread> pool;
    const size_t count = cases.size();
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            for (size_t round = 0; round < 3 * count; ++round) {
                const size_t k = (round * (2 * t + 1) + t) % count;
                const std::vector<double> got = run(cases[k]);
                ++calls;
                if (got.size() != expected[k].size() ||
                    memcmp(got.data(), expected[k].data(), got.size() * sizeof(double)) != 0)
                    ++wrong;
            }
        });
    for (std::thread& th : pool) th.join();
    printf("threads_check: %d threads, %ld calls of each kernel on %zu cases of %d days (%s): %ld differ from "
           "the same calls made one after another\n",
           threads, calls.load(), count, days, real ? "observed basins" : "synthetic basins", wrong.load());
    return wrong == 0 ? 0 : 1;
}
