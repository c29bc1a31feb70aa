// Random calls of ombrith(days, inflow, contents, coefficients).
#include "call_fuzzer.h"

namespace {

using fuzzcall::Values;

// For days with 3 columns the results must be 12x1 and 3x1; without days the first is 0x1.
std::string check(const std::vector<const mxArray*>& in, const std::vector<adapter::Owned>& out) {
    const size_t rows[2] = {4 * mxGetN(in[0]), 3};
    for (size_t k = 0; k < out.size(); ++k)
        if (mxGetM(out[k].get()) != rows[k] || mxGetN(out[k].get()) != 1)
            return "result " + std::to_string(k + 1) + " has the wrong shape";
    return "";
}

// Inflow has 4 rows per day, as many as the first result. All-zero bytes draw n = 3 and two
// results, with 12 inflows of 10, the middle of 0 to 20.
const fuzzcall::Kernel kOmbrith{
    "ombrith",
    mexFunction,
    2,
    40,
    {
        {"days", {{1, 0}, {0, 1}}, Values{{1.0}}, {}},
        {"inflow", {{0, 4}, {1, 0}}, Values{{}, 0.0, 20.0}, {}},
        {"contents", {{1, 0}, {3, 0}}, Values{{5, 2, 1}}, {}},
        {"coefficients", {{1, 0}, {3, 0}}, Values{{0.5, 0.3, 0.1}}, {}},
    },
    check,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzcall::fuzz_one(kOmbrith, data, size);
    return 0;
}
