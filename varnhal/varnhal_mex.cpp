// Gateway of varnhal:
//   states = varnhal(times, initial, model, options)
// and the interface-version query the host makes when it loads the file.
#include "../host/gateway.h"
#include "heun.h"
#include "messages.h"

namespace {

const char* const kKernel = "varnhal";

// The first value of a field that must hold at least `needed` real doubles,
// or null with the reason recorded. `kind` names the structure in messages
// and in the identifier.
const double* field_values(const mxArray* s, const char* kind, const char* name, uint64_t needed, const char* why,
                           HostMessage& err) {
    const mxArray* field = mxGetField(s, 0, name);
    if (!field) {
        set_message(err, kKernel, kind, "%s field \"%s\" is missing.", kind, name);
        return nullptr;
    }
    if (!mxIsDouble(field) || mxIsComplex(field) || mxIsSparse(field)) {
        if (mxIsDouble(field))
            set_message(err, kKernel, kind, "%s field \"%s\" must be a real full double array; found a %s one.",
                        kind, name, mxIsSparse(field) ? "sparse" : "complex");
        else
            set_message(err, kKernel, kind, "%s field \"%s\" must be a real double array; found class %s.",
                        kind, name, mxGetClassName(field));
        return nullptr;
    }
    const uint64_t found = mxGetNumberOfElements(field);
    if (found < needed) {
        set_message(err, kKernel, kind, "%s field \"%s\" must hold at least %llu value%s (%s); found %llu.",
                    kind, name, (unsigned long long)needed, needed == 1 ? "" : "s", why, (unsigned long long)found);
        return nullptr;
    }
    return mxGetPr(field);
}

bool read_options(const mxArray* s, StepOptions& options, HostMessage& err) {
    // In the order a reader of the structure meets them.
    const char* const names[6] = {"InitialStep", "MaxStep", "MinStep", "RelTol", "AbsTol", "Order"};
    const double* v[6];
    for (int k = 0; k < 6; ++k) {
        const bool tolerances = k == 4;
        v[k] = field_values(s, "options", names[k], tolerances ? kStates : 1, tolerances ? "one per state" : "a scalar",
                            err);
        if (!v[k]) return false;
    }
    options = StepOptions{v[0][0], v[1][0], v[2][0], v[3][0], v[4], v[5][0]};
    return true;
}

bool read_model(const mxArray* s, uint64_t intervals, FourStoreModel& model, HostMessage& err) {
    const double* P = field_values(s, "model", "P", intervals, "one per output interval", err);
    const double* Ep = P ? field_values(s, "model", "Ep", intervals, "one per output interval", err) : nullptr;
    if (!Ep) return false;
    const char* const scalars[8] = {"Imax", "Sumax", "Qsmax", "aE", "aF", "aS", "Kf", "Ks"};
    double v[8];
    for (int k = 0; k < 8; ++k) {
        const double* field = field_values(s, "model", scalars[k], 1, "a scalar", err);
        if (!field) return false;
        v[k] = field[0];
    }
    model = make_model(P, Ep, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
    return true;
}

void run(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[], HostMessage& err, HostMessage& warning) {
    if (!check_input_count(nrhs, 4, kKernel, "output times, initial state, model, options", err)) return;
    if (!check_output_count(nlhs, 1, kKernel, err)) return;
    const char* const roles[2] = {"output times", "initial state"};
    if (!check_real_doubles(prhs, roles, 2, kKernel, err)) return;
    if (!check_struct(prhs[2], 3, "model", kKernel, err)) return;
    if (!check_struct(prhs[3], 4, "options", kKernel, err)) return;

    // Data pointers before dimensions: Octave 7 loses the dimensions it has
    // cached for an input held as a range (0:n) when mxGetPr then turns the
    // input into a full array.
    const double* times = mxGetPr(prhs[0]);
    const double* initial = mxGetPr(prhs[1]);

    const uint64_t n = mxGetN(prhs[0]);
    if (!fits_int32(n)) {
        set_message(err, kKernel, "toolarge", "input 1 (output times) has %llu columns, beyond the 32-bit limit of %llu.",
                    (unsigned long long)n, (unsigned long long)kInt32Max);
        return;
    }
    if (mxGetNumberOfElements(prhs[0]) < n) {
        set_message(err, kKernel, "size", "input 1 (output times) has %llu columns but holds only %llu values.",
                    (unsigned long long)n, (unsigned long long)mxGetNumberOfElements(prhs[0]));
        return;
    }
    if (mxGetM(prhs[1]) != kStates || mxGetN(prhs[1]) < 1) {
        set_message(err, kKernel, "state",
                    "input 2 (initial state) must be a 5 x 1 column [Si; Su; Sf; Ss; Qcum]; found %llu x %llu.",
                    (unsigned long long)mxGetM(prhs[1]), (unsigned long long)mxGetN(prhs[1]));
        return;
    }

    StepOptions options{};
    if (!read_options(prhs[3], options, err)) return;
    // The model is needed only where there is an interval to integrate.
    FourStoreModel model{};
    if (n >= 2 && !read_model(prhs[2], n - 1, model, err)) return;

    mxArray* out = mxCreateDoubleMatrix(kStates, static_cast<int32_t>(n), mxREAL);
    const IntegrationReport report =
        integrate_series(static_cast<int32_t>(n), times, initial, model, options, mxGetPr(out));
    if (report.stalled) {
        mxDestroyArray(out);
        stall_message(err, report);
        return;
    }
    plhs[0] = out;
    if (report.forced > 0)
        minstep_message(warning, report);
}

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    HostMessage err{};
    HostMessage warning{};
    run_guarded(kKernel, err, [&] { run(nlhs, plhs, nrhs, prhs, err, warning); });
    raise_error(err);
    issue_warning(warning);
}

// MATLAB's own mex command adds this export itself.
#if !defined(MATLAB_MEX_FILE)
extern "C" KERNELS_EXPORT void mexfilerequiredapiversion(uint32_t* built_by_release, uint32_t* target_api_version) {
    *built_by_release = 0x0002016B;    // release code 2016b
    *target_api_version = 0x07000000;  // interface version 7.0: the _700 operations
}
#endif
