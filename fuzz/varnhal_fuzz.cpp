// Random calls of varnhal(times, initial, model, options).
#include <math.h>

#include "call_fuzzer.h"

namespace {

using fuzzcall::Values;

std::string check(const std::vector<const mxArray*>& in, const std::vector<adapter::Owned>& out) {
    const mxArray* states = out[0].get();
    const size_t n = mxGetN(in[0]);
    if (mxGetM(states) != 5 || mxGetN(states) != n) return "the result is not 5 x n";
    const std::vector<double> initial = fuzzcall::values_of(in[1]);
    const std::vector<double> first = fuzzcall::values_of(states);
    if (n > 0 && !fuzzcall::same_bits(first.data(), initial.data(), 5)) return "column 1 is not the initial state";
    return "";
}

// An interval without a positive "MinStep" may take 10,000,000 trials
// before it is given up, some seconds under the sanitizers, and one with a
// positive "MinStep" up to one per MinStep of its length and more: an
// interval of 1e300 or +Inf would run for ever. So the fuzzed intervals stay
// finite and within 16; NaN and -Inf pass.
double tame_interval(double x, size_t) {
    if (x == INFINITY) return NAN;
    return isfinite(x) && fabs(x) > 16.0 ? fmod(x, 16.0) : x;
}

// Residence times, capacities and steps near zero make the equations stiff
// and the steps tiny, so that every interval runs to its trial bound (a
// MinStep of 1e-12 allows 16e12 steps): such values become 0 (division by
// zero and zero steps stay).
double tame_near_zero(double x, size_t) { return isfinite(x) && x != 0.0 && fabs(x) < 1e-3 ? 0.0 : x; }

const fuzzcall::Shape kScalar{{1, 0}, {1, 0}};
const fuzzcall::Shape kSeries{{1, 0}, {-1, 1}};  // one value per interval

// Output times a day apart and a plausible catchment. Up to three
// intervals (four with a faulty shape): without a positive "MinStep" or on a
// stiff model an interval may take up to 10,000,000 trials, over 10 s under
// the sanitizers, and so may every interval of a call.
const fuzzcall::Kernel kVarnhal{
    "varnhal",
    mexFunction,
    1,
    4,
    {
        {"times", {{1, 0}, {0, 1}}, Values{{1.0}, 0, 0, true, tame_interval}, {}, 5},
        {"initial", {{5, 0}, {1, 0}}, Values{{0.5, 120, 3, 40, 0}}, {}},
        {"model", kScalar, Values{}, {
            {"P", kSeries, Values{{}, 0.0, 20.0}},
            {"Ep", kSeries, Values{{}, 0.0, 5.0}},
            {"Imax", kScalar, Values{{2}, 0, 0, false, tame_near_zero}},
            {"Sumax", kScalar, Values{{200}, 0, 0, false, tame_near_zero}},
            {"Qsmax", kScalar, Values{{3}}},
            {"aE", kScalar, Values{{2.5}}},
            {"aF", kScalar, Values{{-1.5}}},
            {"aS", kScalar, Values{{3}}},
            {"Kf", kScalar, Values{{3}, 0, 0, false, tame_near_zero}},
            {"Ks", kScalar, Values{{60}, 0, 0, false, tame_near_zero}},
        }},
        {"options", kScalar, Values{}, {
            {"InitialStep", kScalar, Values{{0.1}, 0, 0, false, tame_near_zero}},
            {"MaxStep", kScalar, Values{{1}, 0, 0, false, tame_near_zero}},
            {"MinStep", kScalar, Values{{1e-4}, 0, 0, false, tame_near_zero}},
            {"RelTol", kScalar, Values{{1e-4}}},
            {"AbsTol", {{5, 0}, {1, 0}}, Values{{1e-6}}},
            {"Order", kScalar, Values{{2}}},
        }},
    },
    check,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzcall::fuzz_one(kVarnhal, data, size);
    return 0;
}
