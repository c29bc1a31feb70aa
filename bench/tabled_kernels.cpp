// The kernels' own sources with every pow and exp answered from a recorded
// log instead of computed: the same run, bit for bit, without the cost of
// those calls. What it takes is the kernel's own arithmetic, the share of
// its time that the floor does not count.
//
// Bench tooling only: the log is reached through a thread-local pointer,
// set for the length of one run.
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

thread_local const MathCall* next_call = nullptr;

inline double tabled_pow(double, double) { return (next_call++)->result; }
inline double tabled_exp(double) { return (next_call++)->result; }
inline void on_evaluation(bool) {}
inline void on_trial() {}

}  // namespace

#define kernel_pow tabled_pow
#define kernel_exp tabled_exp
#define KERNELS_COPY tabled
#include "bench/kernel_sources.inc"
#undef kernel_pow
#undef kernel_exp

void run_kelvora_tabled(const KelvoraCase& c, const CallLog& log, double* quick, double* daily, double* base) {
    next_call = log.calls.data();
    tabled::kelvora_copy::run_catchment(c.days, c.params, c.contents, c.forcing.data(), quick, daily, base);
    next_call = nullptr;
}

void run_varnhal_tabled(const VarnhalCase& c, const CallLog& log, double* states) {
    using namespace tabled::varnhal_copy;
    next_call = log.calls.data();
    const FourStoreModel model =
        make_model(c.P.data(), c.Ep.data(), c.Imax, c.Sumax, c.Qsmax, c.aE, c.aF, c.aS, c.Kf, c.Ks);
    const StepOptions options{c.InitialStep, c.MaxStep, c.MinStep, c.RelTol, c.AbsTol.data(), c.Order};
    integrate_series(c.n(), c.times.data(), c.initial, model, options, states);
    next_call = nullptr;
}
