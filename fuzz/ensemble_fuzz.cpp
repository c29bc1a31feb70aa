// Random calls of ensemble(model, sets, P, Ep, options), kelvora's model:
// two sets, a short record, options of every kind.
#include <math.h>

#include "call_fuzzer.h"

namespace {

using fuzzcall::Values;

// Q has a member a column (sets as columns) or a row, the days the other
// way; status, message and the info's fields one entry a member, laid out
// as the sets are.
std::string check(const std::vector<const mxArray*>& in, const std::vector<adapter::Owned>& out) {
    const size_t days = mxGetNumberOfElements(in[2]);
    const bool columns = mxGetM(in[1]) == 14;
    const size_t members = columns ? mxGetN(in[1]) : mxGetM(in[1]);
    const mxArray* Q = out[0].get();
    if (mxGetM(Q) != (columns ? days : members) || mxGetN(Q) != (columns ? members : days))
        return "Q has the wrong shape";
    for (size_t k = 1; k < out.size(); ++k) {
        const mxArray* a = out[k].get();
        const mxArray* each = k < 3 ? a : mxGetField(a, 0, "cost");
        if (!each || mxGetNumberOfElements(each) != members || (columns ? mxGetM(each) != 1 : mxGetN(each) != 1))
            return "result " + std::to_string(k + 1) + " is not one entry a member, laid out as the sets";
    }
    if (out.size() >= 2)
        for (double s : fuzzcall::values_of(out[1].get()))
            if (s != 0.0 && s != 1.0 && s != 2.0) return "a status that is not 0, 1 or 2";
    return "";
}

// As kelvora's fuzz target (the stores' size sets the cost of a call): the
// depths non-negative and at most 1e4, the depletion rates and the routing
// share at most 1; non-finite values pass.
double tame_sets(double x, size_t index) {
    if (!isfinite(x)) return x;
    x = fabs(x);
    const size_t j = index % 14;
    const bool share = j == 2 || j == 10 || j == 11 || j == 13;  // uzk, lzsk, lzpk, kroute
    return share && x > 1.0 ? 1.0 : x > 1e4 ? INFINITY : x;
}

double tame_depth(double x, size_t) {
    if (!isfinite(x)) return x;
    x = fabs(x);
    return x > 1e4 ? INFINITY : x;
}

// Each thread costs its start; an option of thousands would only be slow.
double tame_threads(double x, size_t) { return x > 8.0 && x <= 4096.0 ? 8.0 : x; }

const fuzzcall::Shape kScalar{{1, 0}, {1, 0}};

const fuzzcall::Kernel kEnsemble{
    "ensemble",
    mexFunction,
    4,
    40,
    {
        {"model", kScalar, Values{}, {}, 0, "kelvora", {"varnhal", "kelvin", "", "KELVORA", "kelvora "}},
        {"sets",
         {{14, 0}, {2, 0}},
         Values{{50, 40, 0.3, 0.05, 0.1, 40, 2, 120, 30, 100, 0.1, 0.01, 0.2, 0.55}, 0, 0, false, tame_sets},
         {},
         4},
        {"P", {{0, 1}, {1, 0}}, Values{{}, 0.0, 30.0, false, tame_depth}, {}},
        {"Ep", {{0, 1}, {1, 0}}, Values{{}, 0.0, 6.0, false, tame_depth}, {}},
        {"options",
         kScalar,
         Values{},
         {
             {"Threads", kScalar, Values{{2}, 0, 0, false, tame_threads}},
             {"Spinup", kScalar, Values{{5}}},
             {"Budget", kScalar, Values{{100}}},
             {"RelTol", kScalar, Values{{1e-4}}},
         }},
    },
    check,
    2,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzcall::fuzz_one(kEnsemble, data, size);
    return 0;
}
