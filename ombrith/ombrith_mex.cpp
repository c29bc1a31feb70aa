// Gateway of ombrith:
//   [routed, final] = ombrith(days, inflow, contents, coefficients)
#include <exception>

#include "../host/gateway.h"
#include "cascade.h"

namespace {

const char* const kKernel = "ombrith";

void run(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[], HostMessage& err) {
    if (!check_input_count(nrhs, 4, kKernel, "days, inflow, initial contents, release coefficients", err)) return;
    if (!check_output_count(nlhs, 2, kKernel, err)) return;
    const char* const roles[4] = {"days", "inflow", "initial contents", "release coefficients"};
    for (int k = 0; k < 4; ++k)
        if (!check_real_double(prhs[k], k + 1, roles[k], kKernel, err)) return;

    const uint64_t days = mxGetN(prhs[0]);
    if (!fits_int32(4 * days)) {
        set_message(err, kKernel, "toolarge",
                  "input 1 (days) has %llu columns; the 4N sub-step values exceed the 32-bit limit of "
                  "%llu.",
                  (unsigned long long)days, (unsigned long long)kInt32Max);
        return;
    }
    if (mxGetNumberOfElements(prhs[1]) < 4 * days) {
        set_message(err, kKernel, "size",
                  "input 2 (inflow) must hold at least 4N = %llu values (four sub-steps a day for N = "
                  "%llu days); found %llu.",
                  (unsigned long long)(4 * days), (unsigned long long)days,
                  (unsigned long long)mxGetNumberOfElements(prhs[1]));
        return;
    }
    if (!check_min_values(prhs[2], 3, 3, roles[2], kKernel, err)) return;
    if (!check_min_values(prhs[3], 3, 4, roles[3], kKernel, err)) return;

    const int32_t n = static_cast<int32_t>(days);
    mxArray* results[2] = {mxCreateDoubleMatrix(4 * n, 1, mxREAL), mxCreateDoubleMatrix(3, 1, mxREAL)};
    route_cascade(n, mxGetPr(prhs[1]), mxGetPr(prhs[2]), mxGetPr(prhs[3]), mxGetPr(results[0]),
                  mxGetPr(results[1]));
    hand_out_results(nlhs, plhs, results, 2);
}

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    HostMessage err{};
    try {
        run(nlhs, plhs, nrhs, prhs, err);
    } catch (const std::exception& e) {
        set_message(err, kKernel, "internal", "%s", e.what());
    }
    raise_error(err);
}
