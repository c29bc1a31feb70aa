// Gateway of kelvora:
//   [quick, daily, base] = kelvora(days, contents, params, forcing)
#include "../host/gateway.h"
#include "catchment.h"
#include "messages.h"

namespace {

const char* const kKernel = "kelvora";

void run(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[], HostMessage& err) {
    if (!check_input_count(nrhs, 4, kKernel, "days, initial contents, parameters, forcing", err)) return;
    if (!check_output_count(nlhs, 3, kKernel, err)) return;
    const char* const roles[4] = {"days", "initial contents", "parameters", "forcing"};
    if (!check_real_doubles(prhs, roles, 4, kKernel, err)) return;
    int32_t n = 0;
    if (!substep_days(prhs[0], kKernel, err, n)) return;
    const uint64_t days = static_cast<uint64_t>(n);
    if (!check_min_values(prhs[1], 6, 2, roles[1], kKernel, err)) return;
    if (!check_min_values(prhs[2], 13, 3, roles[2], kKernel, err)) return;

    // The data pointer before the column count: Octave 7 loses the
    // dimensions it has cached for an input held as a range (10:10:60) when
    // mxGetPr then turns the input into a full array.
    const double* contents = mxGetPr(prhs[1]);

    // Result 2 holds N x c values; a contents input with fewer than six
    // columns still gets room for all six daily contents.
    const uint64_t columns = mxGetN(prhs[1]);
    const uint64_t width = columns < 6 ? 6 : columns;
    if (!fits_int32(width) || !fits_int32(days * width)) {
        set_message(err, kKernel, "toolarge",
                  "result 2 needs N*c = %llu x %llu values (N days, c columns of input 2), beyond the "
                  "32-bit limit of %llu.",
                  (unsigned long long)days, (unsigned long long)width, (unsigned long long)kInt32Max);
        return;
    }
    if (mxGetNumberOfElements(prhs[3]) < 5 * days) {
        set_message(err, kKernel, "size",
                  "input 4 (forcing) must hold at least 5N = %llu values (an N x 5 matrix for N = %llu "
                  "days); found %llu.",
                  (unsigned long long)(5 * days), (unsigned long long)days,
                  (unsigned long long)mxGetNumberOfElements(prhs[3]));
        return;
    }

    mxArray* results[3] = {nullptr, nullptr, nullptr};
    results[0] = mxCreateDoubleMatrix(4 * n, 1, mxREAL);
    results[1] = mxCreateDoubleMatrix(n * static_cast<int32_t>(width), 1, mxREAL);
    results[2] = mxCreateDoubleMatrix(4 * n, 1, mxREAL);

    const CatchmentStop stop =
        run_catchment(n, mxGetPr(prhs[2]), contents, mxGetPr(prhs[3]), mxGetPr(results[0]),
                      mxGetPr(results[1]), mxGetPr(results[2]));
    if (stop.day != 0) {
        release_results(results, 3);
        deficiency_message(err, stop);
        return;
    }
    hand_out_results(nlhs, plhs, results, 3);
}

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    HostMessage err{};
    run_guarded(kKernel, err, [&] { run(nlhs, plhs, nrhs, prhs, err); });
    raise_error(err);
}
