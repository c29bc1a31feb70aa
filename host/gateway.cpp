/*
 * Checks what a gateway was called with and passes its results on. A check that takes a
 * GatewayError returns true, or records the reason through set_error and returns false;
 * raise_if_error later turns the record into a host error. Nothing is raised in between, which
 * leaves the caller time to free its arrays. Results then go to the host through hand_out_results
 * or are freed by release_results.
 */
#include "gateway.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

void set_error(GatewayError& err, const char* kernel, const char* reason, const char* format, ...) {
    // The first failure is kept; later ones change nothing. Text too long for the buffers is cut.
    if (has_error(err)) return;
    snprintf(err.id, sizeof err.id, "%s:%s", kernel, reason);
    va_list args;
    va_start(args, format);
    vsnprintf(err.message, sizeof err.message, format, args);
    va_end(args);
}

void raise_if_error(const GatewayError& err) {
    // Passed as an argument, not as the format, so a percent sign in the message is printed as it
    // stands.
    if (has_error(err)) mexErrMsgIdAndTxt(err.id, "%s", err.message);
}

bool check_input_count(int nrhs, int needed, const char* kernel, const char* usage, GatewayError& err) {
    // Surplus inputs are accepted.
    if (nrhs >= needed) return true;
    set_error(err, kernel, "nargin", "%s needs %d inputs (%s); found %d.", kernel, needed, usage, nrhs);
    return false;
}

bool check_output_count(int nlhs, int most, const char* kernel, GatewayError& err) {
    if (nlhs <= most) return true;
    set_error(err, kernel, "nargout", "%s returns at most %d results; %d were requested.", kernel, most, nlhs);
    return false;
}

static const char* describe_class(const mxArray* a) {
    // Sparse is tested first, so an array both sparse and complex is reported as sparse. Null
    // tells check_real_double to name the class instead.
    if (mxIsDouble(a) && mxIsSparse(a)) return "a sparse double array";
    if (mxIsDouble(a) && mxIsComplex(a)) return "a complex double array";
    return nullptr;
}

bool check_real_double(const mxArray* a, int index, const char* role, const char* kernel, GatewayError& err) {
    if (mxIsDouble(a) && !mxIsComplex(a) && !mxIsSparse(a)) return true;
    const char* found = describe_class(a);
    if (found)
        set_error(err, kernel, "class", "%s: input %d (%s) must be a real full double array; found %s.", kernel,
                  index, role, found);
    else
        set_error(err, kernel, "class", "%s: input %d (%s) must be a real full double array; found class %s.",
                  kernel, index, role, mxGetClassName(a));
    return false;
}

bool check_struct(const mxArray* a, int index, const char* role, const char* kernel, GatewayError& err) {
    if (mxIsStruct(a) && mxGetNumberOfElements(a) >= 1) return true;
    // An empty structure array has the right class, so naming its class would only confuse; it
    // gets its own message.
    if (mxIsStruct(a))
        set_error(err, kernel, "class", "%s: input %d (%s) must be a structure; found an empty structure array.",
                  kernel, index, role);
    else
        set_error(err, kernel, "class", "%s: input %d (%s) must be a structure; found class %s.", kernel, index,
                  role, mxGetClassName(a));
    return false;
}

bool check_min_values(const mxArray* a, uint64_t needed, int index, const char* role, const char* kernel,
                      GatewayError& err) {
    // Only the total counts, not the shape: 1 x 6 and 2 x 3 both meet a need of 6.
    const uint64_t found = mxGetNumberOfElements(a);
    if (found >= needed) return true;
    set_error(err, kernel, "size", "%s: input %d (%s) must hold at least %llu values; found %llu.", kernel, index,
              role, (unsigned long long)needed, (unsigned long long)found);
    return false;
}

bool fits_int32(uint64_t count) { return count <= kInt32Max; }

void hand_out_results(int nlhs, mxArray* plhs[], mxArray* const results[], int count) {
    // With nlhs 0 and three results, the first still goes to plhs[0] and the other two are
    // destroyed. The results array keeps its old pointers, so it must not be released afterwards.
    const int wanted = nlhs < 1 ? 1 : nlhs;
    for (int k = 0; k < count; ++k) {
        if (k < wanted)
            plhs[k] = results[k];
        else
            mxDestroyArray(results[k]);
    }
}

void release_results(mxArray* results[], int count) {
    for (int k = 0; k < count; ++k) {
        if (results[k]) mxDestroyArray(results[k]);
        // Cleared so that a second release finds nothing to free.
        results[k] = nullptr;
    }
}
