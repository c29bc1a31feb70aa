// The kernels' own sources with every pow and exp they call logged, so
// that the floor replays exactly the calls a run makes, with their
// arguments and results.
//
// Bench tooling only: the log is reached through a thread-local pointer,
// set for the length of one recording.
#include <math.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "bench/floor.h"
#include "host/mex_api.h"
#include "maths/kernel_math.h"

namespace {

thread_local CallLog* recording = nullptr;
thread_local int64_t trials = 0;
thread_local int64_t evaluations = 0;

double logged_pow(double x, double y) {
    const double r = kernel_pow(x, y);
    if (recording) recording->add(MathCall{x, y, r, false});
    return r;
}

double logged_exp(double x) {
    const double r = kernel_exp(x);
    if (recording) recording->add(MathCall{x, 0.0, r, true});
    return r;
}

// The exponentials of one evaluation depend on its state alone: one group.
void on_evaluation(bool starting) {
    if (starting) ++evaluations;
    if (!recording) return;
    if (starting)
        recording->open_group();
    else
        recording->close_group();
}

void on_trial() { ++trials; }

}  // namespace

#define kernel_pow logged_pow
#define kernel_exp logged_exp
#define KERNELS_COPY logged
#include "bench/kernel_sources.inc"
#undef kernel_pow
#undef kernel_exp

KelvoraRecord record_kelvora(const KelvoraCase& c) {
    KelvoraRecord r;
    const size_t n = static_cast<size_t>(c.days);
    r.quick.resize(4 * n);
    std::vector<double> daily(6 * n), base(4 * n);
    recording = &r.log;
    logged::kelvora_copy::run_catchment(c.days, c.params, c.contents, c.forcing.data(), r.quick.data(), daily.data(),
                                        base.data());
    recording = nullptr;
    r.substeps = 4 * static_cast<int64_t>(n);
    return r;
}

VarnhalRecord record_varnhal(const VarnhalCase& c) {
    using namespace logged::varnhal_copy;
    VarnhalRecord r;
    // The call's own exponentials (one per threshold shape) count too.
    recording = &r.log;
    const FourStoreModel model =
        make_model(c.P.data(), c.Ep.data(), c.Imax, c.Sumax, c.Qsmax, c.aE, c.aF, c.aS, c.Kf, c.Ks);
    const StepOptions options{c.InitialStep, c.MaxStep, c.MinStep, c.RelTol, c.AbsTol.data(), c.Order};
    r.states.resize(kStates * static_cast<size_t>(c.n()));
    evaluations = 0;
    trials = 0;
    integrate_series(c.n(), c.times.data(), c.initial, model, options, r.states.data());
    recording = nullptr;
    r.evaluations = evaluations;
    r.trials = trials;
    return r;
}
