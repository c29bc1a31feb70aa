// The kernels' own sources, compiled a second time with every pow and exp
// they call routed through a log, so that the floor replays exactly the
// calls a run makes, with their arguments. Each kernel lands in a namespace
// of its own, apart from the kernel the benchmarks time.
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

namespace {

thread_local CallLog* recording = nullptr;

double logged_pow(double x, double y) {
    if (recording) recording->add(x, y, false);
    return pow(x, y);
}

double logged_exp(double x) {
    if (recording) recording->add(x, 0.0, true);
    return exp(x);
}

}  // namespace

#define pow logged_pow
#define exp logged_exp

namespace logged_kelvora {
#include "kelvora/land_substep.cpp"
#include "kelvora/run_catchment.cpp"
}  // namespace logged_kelvora

namespace logged_varnhal {
thread_local int64_t trials = 0;
thread_local int64_t evaluations = 0;

#include "varnhal/smooth_threshold.cpp"
#include "varnhal/storage_fluxes.cpp"

// The exponentials of one evaluation depend on its state alone: one group.
void logged_evaluation(int32_t interval, const double* state, double* rates, const FourStoreModel& model) {
    ++evaluations;
    if (recording) recording->open_group();
    storage_fluxes(interval, state, rates, model);
    if (recording) recording->close_group();
}
#define storage_fluxes logged_evaluation
#include "varnhal/heun_step.cpp"
#undef storage_fluxes

#include "varnhal/step_control.cpp"

// Every trial step is judged by one error norm.
template <typename... Args>
double logged_trial(Args&&... args) {
    ++trials;
    return error_norm(args...);
}
#define error_norm logged_trial
#include "varnhal/integrate_series.cpp"
#undef error_norm
}  // namespace logged_varnhal

#undef pow
#undef exp

KelvoraRecord record_kelvora(const KelvoraCase& c) {
    KelvoraRecord r;
    const size_t n = static_cast<size_t>(c.days);
    r.quick.resize(4 * n);
    std::vector<double> daily(6 * n), base(4 * n);
    recording = &r.log;
    logged_kelvora::run_catchment(c.days, c.params, c.contents, c.forcing.data(), r.quick.data(), daily.data(),
                                  base.data());
    recording = nullptr;
    r.substeps = 4 * static_cast<int64_t>(n);
    return r;
}

VarnhalRecord record_varnhal(const VarnhalCase& c) {
    using namespace logged_varnhal;
    VarnhalRecord r;
    const FourStoreModel model =
        make_model(c.P.data(), c.Ep.data(), c.Imax, c.Sumax, c.Qsmax, c.aE, c.aF, c.aS, c.Kf, c.Ks);
    const StepOptions options{c.InitialStep, c.MaxStep, c.MinStep, c.RelTol, c.AbsTol.data(), c.Order};
    r.states.resize(kStates * static_cast<size_t>(c.n()));
    evaluations = 0;
    trials = 0;
    recording = &r.log;
    integrate_series(c.n(), c.times.data(), c.initial, model, options, r.states.data());
    recording = nullptr;
    r.evaluations = evaluations;
    r.trials = trials;
    return r;
}
