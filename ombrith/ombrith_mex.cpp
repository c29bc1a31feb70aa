// Gateway of ombrith:
//   [routed, final] = ombrith(days, inflow, contents, coefficients)
#include "../host/gateway.h"
#include "cascade.h"

namespace {

// Checks the four inputs from the host, routes the inflow through the reservoirs with
// route_cascade and hands back the routed series and final contents. Each check fills err and
// returns early, and mexFunction raises it at the end.
const char* const kKernel = "ombrith";

void run(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[], HostMessage& err) {
    if (!check_input_count(nrhs, 4, kKernel, "days, inflow, initial contents, release coefficients", err)) return;
    if (!check_output_count(nlhs, 2, kKernel, err)) return;
    const char* const roles[4] = {"days", "inflow", "initial contents", "release coefficients"};
    if (!check_real_doubles(prhs, roles, 4, kKernel, err)) return;
    int32_t n = 0;
    if (!substep_days(prhs[0], kKernel, err, n)) return;
    // Widened to 64 bits so that 4 * days cannot overflow in the size check.
    const uint64_t days = static_cast<uint64_t>(n);
    if (mxGetNumberOfElements(prhs[1]) < 4 * days) {
        set_message(err, kKernel, "size",
                  "input 2 (inflow) must hold at least 4N = %llu values (four sub-steps a day for N = "
                  "%llu days); found %llu.",
                  (unsigned long long)(4 * days), (unsigned long long)days,
                  (unsigned long long)mxGetNumberOfElements(prhs[1]));
        return;
    }
    // route_cascade takes bare pointers without lengths, so three contents and three coefficients
    // must be assured here.
    if (!check_min_values(prhs[2], 3, 3, roles[2], kKernel, err)) return;
    if (!check_min_values(prhs[3], 3, 4, roles[3], kKernel, err)) return;

    // Both results are created whatever nlhs is, since route_cascade writes to both.
    mxArray* results[2] = {mxCreateDoubleMatrix(4 * n, 1, mxREAL), mxCreateDoubleMatrix(3, 1, mxREAL)};
    route_cascade(n, mxGetPr(prhs[1]), mxGetPr(prhs[2]), mxGetPr(prhs[3]), mxGetPr(results[0]),
                  mxGetPr(results[1]));
    hand_out_results(nlhs, plhs, results, 2);
}

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    HostMessage err{};
    run_guarded(kKernel, err, [&] { run(nlhs, plhs, nrhs, prhs, err); });
    // Raised only once run has returned, so its locals are already gone.
    raise_error(err);
}
