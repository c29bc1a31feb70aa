// Memory of one call, measured with a counting allocator: the kernel's core
// allocates nothing, whatever the length of the series, and a call through
// the gateway holds its results plus a constant. Prints what it measured and
// fails if either does not hold.
//
// Built once per kernel (CHECK_KELVORA, CHECK_OMBRITH or CHECK_VARNHAL), as
// each kernel's gateway is its own mexFunction.
#include <stdio.h>

#include <string>
#include <vector>

#include "bench/counting_allocator.h"
#include "bench/inputs.h"
#include "host/adapter.h"
#include "kelvora/catchment.h"
#include "ombrith/cascade.h"
#include "varnhal/heun.h"

namespace {

// The figures for one series length. The core and the gateway are counted separately, each after
// its own reset of the allocator's counts.
struct Measured {
    int64_t core_allocations;
    int64_t gateway_allocations;
    int64_t gateway_requested;  // bytes the gateway call asked for
    int64_t gateway_peak;       // most held at once during it, as the allocator rounds
    int64_t result_bytes;   // the doubles of the results it created
};

// A call through the gateway, with inputs made beforehand and the results
// released afterwards, so that the measurement sees the call alone.
void measure_gateway(int nlhs, const std::vector<const mxArray*>& inputs, Measured& m) {
    // Created before the reset so that the list itself is not counted. The nulls let the loop
    // below tell which outputs the gateway filled in.
    std::vector<mxArray*> slots(static_cast<size_t>(nlhs), nullptr);
    reset_allocation_count();
    // The inputs are live already; taking this off the peak leaves what the call added.
    const int64_t before = allocation_count().live_bytes;
    mexFunction(nlhs, slots.data(), static_cast<int>(inputs.size()), const_cast<const mxArray**>(inputs.data()));
    // Read before the results are inspected and destroyed, so that neither can change the counts.
    const AllocationCount after = allocation_count();
    m.gateway_allocations = after.allocations;
    m.gateway_requested = after.requested_bytes;
    m.gateway_peak = after.peak_bytes - before;
    m.result_bytes = 0;
    for (mxArray* out : slots) {
        if (!out) continue;
        // Elements times eight bytes: an output of 4 x 365 doubles counts as 11680. Array headers
        // are not included, so they end up in the constant.
        m.result_bytes += static_cast<int64_t>(mxGetNumberOfElements(out) * sizeof(double));
        mxDestroyArray(out);
    }
}

#if defined(CHECK_KELVORA)
const char* const kName = "kelvora";
// Measures the bare kernel first, then the same case through the gateway. Each build defines one
// such measure and kName, and main uses whichever was compiled in.
Measured measure(const Basin& b) {
    const KelvoraCase c = kelvora_case(b);
    const size_t n = static_cast<size_t>(c.days);
    std::vector<double> quick(4 * n), daily(6 * n), base(4 * n);
    Measured m{};
    // The case and the output buffers exist by now, so the count covers run_catchment alone.
    reset_allocation_count();
    run_catchment(c.days, c.params, c.contents, c.forcing.data(), quick.data(), daily.data(), base.data());
    // Must be read before the gateway's inputs are built, as those allocate.
    m.core_allocations = allocation_count().allocations;

    // The 1 x n matrix gets no values here; it brings the number of days by its shape.
    adapter::Owned days(adapter::matrix(1, n)), contents(adapter::row({c.contents, c.contents + 6})),
        params(adapter::row({c.params, c.params + 13})), forcing(adapter::matrix(n, 5, c.forcing));
    // The gateway takes contents before params, the reverse of run_catchment.
    measure_gateway(3, {days.get(), contents.get(), params.get(), forcing.get()}, m);
    return m;
}
#elif defined(CHECK_OMBRITH)
const char* const kName = "ombrith";
// ombrith_case runs kelvora to get the inflow, which allocates, so it has to come before the
// reset.
Measured measure(const Basin& b) {
    const OmbrithCase c = ombrith_case(b);
    std::vector<double> routed(c.inflow.size());
    double final_contents[3];
    Measured m{};
    reset_allocation_count();
    route_cascade(c.days, c.inflow.data(), c.contents, c.coefficients, routed.data(), final_contents);
    m.core_allocations = allocation_count().allocations;

    adapter::Owned days(adapter::matrix(1, static_cast<size_t>(c.days))), inflow(adapter::column(c.inflow)),
        contents(adapter::row({c.contents, c.contents + 3})),
        coefficients(adapter::row({c.coefficients, c.coefficients + 3}));
    measure_gateway(2, {days.get(), inflow.get(), contents.get(), coefficients.get()}, m);
    return m;
}
#elif defined(CHECK_VARNHAL)
const char* const kName = "varnhal";
Measured measure(const Basin& b) {
    const VarnhalCase c = varnhal_case(b);
    // The model is built from pointers into c, and the options below point at c.AbsTol, so c must
    // stay alive and unresized until the integration is done.
    const FourStoreModel model =
        make_model(c.P.data(), c.Ep.data(), c.Imax, c.Sumax, c.Qsmax, c.aE, c.aF, c.aS, c.Kf, c.Ks);
    const StepOptions options{c.InitialStep, c.MaxStep, c.MinStep, c.RelTol, c.AbsTol.data(), c.Order};
    std::vector<double> states(kStates * static_cast<size_t>(c.n()));
    Measured m{};
    // Model and options are ready before the reset; only the integration is counted.
    reset_allocation_count();
    integrate_series(c.n(), c.times.data(), c.initial, model, options, states.data());
    m.core_allocations = allocation_count().allocations;

    auto scalar = [](double v) { return adapter::matrix(1, 1, {v}); };
    adapter::Owned times(adapter::row(c.times)), initial(adapter::column({c.initial, c.initial + 5}));
    // The gateway gets the model as a struct with named fields, where the core takes the record
    // made above; the values are the same.
    adapter::Owned s(adapter::structure({{"P", adapter::row(c.P)},
                                         {"Ep", adapter::row(c.Ep)},
                                         {"Imax", scalar(c.Imax)},
                                         {"Sumax", scalar(c.Sumax)},
                                         {"Qsmax", scalar(c.Qsmax)},
                                         {"aE", scalar(c.aE)},
                                         {"aF", scalar(c.aF)},
                                         {"aS", scalar(c.aS)},
                                         {"Kf", scalar(c.Kf)},
                                         {"Ks", scalar(c.Ks)}}));
    // AbsTol is a column with one tolerance per store; the other options are 1 x 1.
    adapter::Owned o(adapter::structure({{"InitialStep", scalar(c.InitialStep)},
                                         {"MaxStep", scalar(c.MaxStep)},
                                         {"MinStep", scalar(c.MinStep)},
                                         {"RelTol", scalar(c.RelTol)},
                                         {"AbsTol", adapter::column(c.AbsTol)},
                                         {"Order", scalar(c.Order)}}));
    measure_gateway(1, {times.get(), initial.get(), s.get(), o.get()}, m);
    return m;
}
#endif

}  // namespace

// Measures growing lengths of the same basin and returns 1 if a check fails. The optional first
// argument replaces the data folder.
int main(int argc, char** argv) {
    std::string why;
    // The 10958 days, about 30 years, apply only when the basin file cannot be read and a series
    // is generated.
    const std::vector<Basin> basins = load_basins(argc > 1 ? argv[1] : default_data_dir(), {"231"}, 10958, why);
    const Basin& full = basins.front();
    printf("%s: memory of one call (%s series), by the counting allocator\n", kName,
           full.real ? "observed" : "synthetic");
    printf("%8s %17s %15s %13s %13s %17s %13s\n", "days", "core allocations", "gateway allocs", "results, B",
           "allocated, B", "allocated-results", "peak held, B");
    bool ok = true;
    int64_t constant = -1;
    // The last length is the whole series. Each pass cuts a fresh copy, so full keeps its length;
    // one shorter than 3650 days would be padded with zeros.
    for (int32_t days : {1, 30, 365, 3650, full.days()}) {
        Basin b = full;
        b.P.resize(days);
        b.Ep.resize(days);
        const Measured m = measure(b);
        // What the call asked for beyond its results: 12000 bytes requested for 11680 of results
        // leaves 320, and every other length must then leave 320 too.
        const int64_t extra = m.gateway_requested - m.result_bytes;
        printf("%8d %17lld %15lld %13lld %13lld %17lld %13lld\n", days, (long long)m.core_allocations,
               (long long)m.gateway_allocations, (long long)m.result_bytes, (long long)m.gateway_requested,
               (long long)extra, (long long)m.gateway_peak);
        // The one-day run sets the constant that the longer runs are held to; -1 marks it as not
        // yet set.
        if (constant < 0) constant = extra;
        // Once false, ok stays false, but the loop goes on so that the table shows every length.
        ok = ok && m.core_allocations == 0 && extra == constant;
    }
    printf("%s: %s\n", kName,
           ok ? "the core allocates nothing; a call holds its results plus a constant"
              : "FAILED: the core allocated, or a call held more than its results plus a constant");
    return ok ? 0 : 1;
}
