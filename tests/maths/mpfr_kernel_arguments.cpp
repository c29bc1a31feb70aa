// Every exp and pow argument the kernels meet on real basins: their own
// sources compiled once more with both calls logged (as bench/recorded_kernels.cpp
// does), always over our exact_exp and exact_pow, so that the arguments are
// the ones an exact build meets.
#include <dirent.h>
#include <math.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench/inputs.h"
#include "host/mex_api.h"
#include "maths/bits.h"
#include "maths/kernel_math.h"
#include "tests/maths/mpfr_check.h"

// Ordering and equality go by bit pattern, not by value, so -0.0 and 0.0 stay separate arguments
// and identical NaNs merge. The sort must come first, as unique drops only adjacent repeats.
void ArgumentBatch::deduplicate() {
    std::sort(exp_x.begin(), exp_x.end());
    exp_x.erase(std::unique(exp_x.begin(), exp_x.end()), exp_x.end());
    std::sort(pow_xy.begin(), pow_xy.end());
    pow_xy.erase(std::unique(pow_xy.begin(), pow_xy.end()), pow_xy.end());
}

namespace {

// The batch being filled: test tooling, one recording at a time.
ArgumentBatch* logging = nullptr;
// These count every call, repeats included, so they can exceed the number of arguments handed to
// the checker.
int64_t exp_calls = 0, pow_calls = 0;

// Logs the bits, then passes the arguments on unchanged, so the kernels' results don't depend on
// the logging. The batch pointer is not tested: it must be set before a kernel runs.
double logged_pow(double x, double y) {
    ++pow_calls;
    logging->pow_xy.emplace_back(bits_of(x), bits_of(y));
    return kernel_pow(x, y);
}

double logged_exp(double x) {
    ++exp_calls;
    logging->exp_x.push_back(bits_of(x));
    return kernel_exp(x);
}

void on_evaluation(bool) {}
void on_trial() {}

}  // namespace

// These renames must come after kernel_math.h and the two wrappers. Placed above the wrappers,
// they would turn each wrapper's inner call into a call to itself.
#define kernel_pow logged_pow
#define kernel_exp logged_exp
#define KERNELS_COPY argument_log
#include "bench/kernel_sources.inc"
#undef kernel_pow
#undef kernel_exp

namespace {

// Our own generator: every machine draws the same parameter sets.
struct Draw {
    uint64_t state;
    // The state wraps modulo 2^64. The top 53 mixed bits scaled by 2^-53 give a double from 0 up
    // to, but not including, 1.
    double next() {
        state += 0x9e3779b97f4a7c15ull;
        uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return static_cast<double>((z ^ (z >> 31)) >> 11) * 0x1p-53;
    }
    double in(double low, double high) { return low + (high - low) * next(); }
};

// A folder that can't be opened gives an empty list, which the caller reports as no basin files.
std::vector<std::string> basin_sites(const std::string& dir) {
    std::vector<std::string> sites;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            // Basin files are named by their site number.
            const size_t digits = name.find_first_not_of("0123456789");
            // "012.csv" yields "012", while ".csv", "12a.csv" and a bare "12" are passed over. The
            // npos test also keeps substr from throwing on an all-digit name.
            if (digits > 0 && digits != std::string::npos && name.substr(digits) == ".csv")
                sites.push_back(name.substr(0, digits));
        }
        closedir(d);
    }
    // readdir promises no order, and a basin's position goes into its seed.
    std::sort(sites.begin(), sites.end());
    return sites;
}

// The models' parameter ranges (those of the Python package's calibration).
void draw_kelvora(KelvoraCase& c, Draw& g) {
    static const double range[13][2] = {{10, 150}, {5, 100}, {0.1, 0.75}, {0, 0.1},   {0, 0.4},
                                        {1, 250},  {1, 5},   {10, 500},   {5, 400},   {10, 1000},
                                        {0.01, 0.35}, {0.001, 0.05}, {0, 0.8}};
    for (int k = 0; k < 13; ++k) c.params[k] = g.in(range[k][0], range[k][1]);
    const double* p = c.params;
    // Each starting content is 10 to 90 % of a drawn parameter, the last of a sum: with p[0] = 100
    // and p[7] = 200 it falls between 30 and 270. The parameters must therefore be drawn first.
    const double contents[6] = {p[0], p[1], p[7], p[8], p[9], p[0] + p[7]};
    for (int k = 0; k < 6; ++k) c.contents[k] = contents[k] * g.in(0.1, 0.9);
}

// Continues the generator that draw_kelvora has advanced, so adding or reordering a draw in either
// function changes the sets that follow.
void draw_varnhal(VarnhalCase& c, Draw& g) {
    c.Imax = g.in(0, 5);
    c.Sumax = g.in(20, 800);
    c.Qsmax = g.in(0.01, 20);
    c.aE = g.in(-5, 5);
    c.aF = g.in(-5, 5);
    c.aS = g.in(-5, 5);
    c.Kf = g.in(0.5, 30);
    c.Ks = g.in(10, 300);
    c.initial[1] = c.Sumax * g.in(0.1, 0.9);
}

// The outputs are dropped on return; the run matters only for the calls it logs.
void run_kelvora(const KelvoraCase& c) {
    const size_t n = static_cast<size_t>(c.days);
    std::vector<double> quick(4 * n), daily(6 * n), base(4 * n);
    argument_log::kelvora_copy::run_catchment(c.days, c.params, c.contents, c.forcing.data(), quick.data(),
                                              daily.data(), base.data());
}

void run_varnhal(const VarnhalCase& c) {
    using namespace argument_log::varnhal_copy;
    const FourStoreModel model =
        make_model(c.P.data(), c.Ep.data(), c.Imax, c.Sumax, c.Qsmax, c.aE, c.aF, c.aS, c.Kf, c.Ks);
    const StepOptions options{c.InitialStep, c.MaxStep, c.MinStep, c.RelTol, c.AbsTol.data(), c.Order};
    std::vector<double> states(kStates * static_cast<size_t>(c.n()));
    integrate_series(c.n(), c.times.data(), c.initial, model, options, states.data());
}

}  // namespace

bool for_kernel_arguments(const std::string& dir, int32_t days, int sets, uint64_t seed, size_t batch,
                          void (*check)(ArgumentBatch&, void*), void* context, KernelRunCounts& counts,
                          std::string& error) {
    const std::vector<std::string> sites = basin_sites(dir);
    std::string why;
    const std::vector<Basin> basins = sites.empty() ? std::vector<Basin>() : load_basins(dir, sites, 0, why);
    if (basins.empty() || !basins.front().real) {
        error = "no basin files in " + dir + (why.empty() ? "" : " (" + why + ")");
        return false;
    }
    ArgumentBatch args;
    // The wrappers write through this pointer into a local, so it is set before the first run and
    // cleared before returning.
    logging = &args;
    exp_calls = pow_calls = 0;
    for (size_t b = 0; b < basins.size(); ++b) {
        Basin basin = basins[b];
        // Cut before the cases are built, so both models see the same shortened series.
        if (days > 0 && days < basin.days()) {
            basin.P.resize(static_cast<size_t>(days));
            basin.Ep.resize(static_cast<size_t>(days));
        }
        const KelvoraCase kelvora = kelvora_case(basin);
        const VarnhalCase varnhal = varnhal_case(basin);
        for (int s = 0; s < sets; ++s) {
            // Each set has its own seed, independent of how many draws earlier sets made: basin 2,
            // set 3 uses index 2004. Indices stay distinct for up to 1000 sets.
            Draw g{seed ^ (0x100000001b3ull * (b * 1000 + static_cast<size_t>(s) + 1))};
            KelvoraCase k = kelvora;
            VarnhalCase v = varnhal;
            // Set 0 keeps the bench's parameters, so `sets` = 1 draws nothing.
            if (s > 0) {
                draw_kelvora(k, g);
                draw_varnhal(v, g);
            }
            run_kelvora(k);
            run_varnhal(v);
            counts.runs += 2;
            if (args.size() >= batch) {
                args.deduplicate();
                // With `batch` = 1000, 1200 logged arguments that shrink to 400 stay and go on
                // filling, while 700 are handed over. This avoids checking small batches and
                // sorting again after nearly every run.
                if (args.size() >= batch / 2) {
                    check(args, context);
                    // Assigned in place, so the logging pointer stays valid. Arguments already
                    // checked are forgotten and may return in a later batch.
                    args = ArgumentBatch();
                }
            }
        }
        ++counts.basins;
    }
    // Hands over the remainder, which may be empty, so `check` must accept an empty batch.
    args.deduplicate();
    check(args, context);
    logging = nullptr;
    counts.exp_calls = exp_calls;
    counts.pow_calls = pow_calls;
    return true;
}
