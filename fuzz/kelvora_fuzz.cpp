// Random calls of kelvora(days, contents, params, forcing).
#include <math.h>

#include "call_fuzzer.h"

namespace {

using fuzzcall::Values;

std::string check(const std::vector<const mxArray*>& in, const std::vector<adapter::Owned>& out) {
    const size_t n = mxGetN(in[0]);
    const size_t c = mxGetN(in[1]) < 6 ? 6 : mxGetN(in[1]);
    const size_t rows[3] = {4 * n, n * c, 4 * n};
    for (size_t k = 0; k < out.size(); ++k)
        if (mxGetM(out[k].get()) != rows[k] || mxGetN(out[k].get()) != 1)
            return "result " + std::to_string(k + 1) + " has the wrong shape";
    return "";
}

// A sub-step takes one increment per 5 depth units of upper-zone water, up
// to 2^31 of them, so the stores' size sets the cost of a call. Negative
// capacities, contents, rates or demand, and rates above 1, let the stores
// grow geometrically, and extreme contents shrink geometrically (through
// the upper zone's rebalancing), into that range, which makes a call slow
// but not wrong. So finite values are drawn non-negative and at most 1e4
// (larger ones become +Inf), the depletion rates at most 1; non-finite
// values pass.
double tame_depth(double x, size_t) {
    if (!isfinite(x)) return x;
    x = fabs(x);
    return x > 1e4 ? INFINITY : x;
}

double tame_params(double x, size_t index) {
    const bool rate = index == 2 || index == 10 || index == 11;  // uzk, lzsk, lzpk
    x = tame_depth(x, index);
    return rate && x > 1.0 ? 1.0 : x;
}

// Contents and parameters of a plausible catchment; forcing in depth per day
// or sub-step.
const fuzzcall::Kernel kKelvora{
    "kelvora",
    mexFunction,
    3,
    40,
    {
        {"days", {{1, 0}, {0, 1}}, Values{{1.0}}, {}},
        {"contents", {{1, 0}, {6, 0}}, Values{{10, 30, 60, 10, 50, 30}, 0, 0, false, tame_depth}, {}},
        {"params", {{1, 0}, {13, 0}}, Values{{50, 40, 0.3, 0.05, 0.1, 40, 2, 120, 30, 100, 0.1, 0.01, 0.2}, 0, 0, false, tame_params}, {}},
        {"forcing", {{0, 1}, {5, 0}}, Values{{}, 0.0, 30.0, false, tame_depth}, {}},
    },
    check,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzcall::fuzz_one(kKelvora, data, size);
    return 0;
}
