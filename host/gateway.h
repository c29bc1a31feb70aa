// Checks and message plumbing shared by the three gateways.
//
// A host error may leave mexFunction by longjmp on some hosts (and a warning
// too, when the user has turned it into an error), so a gateway never raises
// one while it holds anything that needs releasing: it records the message
// in a HostMessage, cleans up, and raises it as its last act.
//
// Everything here is inline, so that a gateway's binary refers to exactly
// the host operations its own checks use.
#pragma once

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>

#include <exception>

#include "mex_api.h"

struct HostMessage {
    char id[64];
    char message[512];
};

inline bool is_set(const HostMessage& m) { return m.id[0] != '\0'; }

// Records "<kernel>:<reason>" with printf-style text; the first one wins.
inline void set_message(HostMessage& m, const char* kernel, const char* reason, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 4, 5)))
#endif
    ;
inline void set_message(HostMessage& m, const char* kernel, const char* reason, const char* format, ...) {
    if (is_set(m)) return;
    snprintf(m.id, sizeof m.id, "%s:%s", kernel, reason);
    va_list args;
    va_start(args, format);
    vsnprintf(m.message, sizeof m.message, format, args);
    va_end(args);
}

// Raise the recorded message as a host error, or issue it as a host
// warning; both return at once if nothing is recorded.
inline void raise_error(const HostMessage& m) {
    if (is_set(m)) mexErrMsgIdAndTxt(m.id, "%s", m.message);
}
inline void issue_warning(const HostMessage& m) {
    if (is_set(m)) mexWarnMsgIdAndTxt(m.id, "%s", m.message);
}

// Runs a gateway's body so that no C++ exception leaves mexFunction: one
// becomes a recorded "<kernel>:internal" error.
template <typename Body>
inline void run_guarded(const char* kernel, HostMessage& err, Body body) {
    try {
        body();
    } catch (const std::exception& e) {
        set_message(err, kernel, "internal", "%s", e.what());
    }
}

// A count the kernels take as a 32-bit signed integer.
constexpr uint64_t kInt32Max = 2147483647u;
inline bool fits_int32(uint64_t count) { return count <= kInt32Max; }

// The gateways' checks. Each returns true when the call may go on, and
// otherwise records why not. `index` is the 1-based input number, `role`
// the words the message uses for it.
inline bool check_input_count(int nrhs, int needed, const char* kernel, const char* usage, HostMessage& err) {
    if (nrhs >= needed) return true;
    set_message(err, kernel, "nargin", "expected %d inputs (%s); found %d.", needed, usage, nrhs);
    return false;
}

inline bool check_output_count(int nlhs, int most, const char* kernel, HostMessage& err) {
    if (nlhs <= most) return true;
    set_message(err, kernel, "nargout", "returns at most %d results; %d were requested.", most, nlhs);
    return false;
}

inline bool check_real_double(const mxArray* a, int index, const char* role, const char* kernel,
                              HostMessage& err) {
    if (mxIsDouble(a) && !mxIsComplex(a) && !mxIsSparse(a)) return true;
    if (mxIsDouble(a))
        set_message(err, kernel, "class", "input %d (%s) must be a real full double array; found a %s double array.",
                    index, role, mxIsSparse(a) ? "sparse" : "complex");
    else
        set_message(err, kernel, "class", "input %d (%s) must be a real full double array; found class %s.",
                    index, role, mxGetClassName(a));
    return false;
}

inline bool check_real_doubles(const mxArray* const prhs[], const char* const roles[], int count,
                               const char* kernel, HostMessage& err) {
    for (int k = 0; k < count; ++k)
        if (!check_real_double(prhs[k], k + 1, roles[k], kernel, err)) return false;
    return true;
}

inline bool check_struct(const mxArray* a, int index, const char* role, const char* kernel, HostMessage& err) {
    if (mxIsStruct(a) && mxGetNumberOfElements(a) >= 1) return true;
    if (mxIsStruct(a))
        set_message(err, kernel, "class", "input %d (%s) must be a structure; found an empty structure array.",
                    index, role);
    else
        set_message(err, kernel, "class", "input %d (%s) must be a structure; found class %s.", index,
                    role, mxGetClassName(a));
    return false;
}

inline bool check_min_values(const mxArray* a, uint64_t needed, int index, const char* role, const char* kernel,
                             HostMessage& err) {
    const uint64_t found = mxGetNumberOfElements(a);
    if (found >= needed) return true;
    set_message(err, kernel, "size", "input %d (%s) must hold at least %llu values; found %llu.", index,
                role, (unsigned long long)needed, (unsigned long long)found);
    return false;
}

// The days of a sub-step series kernel: the column count of input 1,
// provided the series of four values a day can be counted in 32 bits.
inline bool substep_days(const mxArray* days_input, const char* kernel, HostMessage& err, int32_t& days) {
    const uint64_t n = mxGetN(days_input);
    if (!fits_int32(4 * n)) {
        set_message(err, kernel, "toolarge",
                    "input 1 (days) has %llu columns; the 4N sub-step values exceed the 32-bit limit of %llu.",
                    (unsigned long long)n, (unsigned long long)kInt32Max);
        return false;
    }
    days = static_cast<int32_t>(n);
    return true;
}

// Hands the host the results the caller asked for (at least the first, as a
// host always offers one slot) and releases the rest.
inline void hand_out_results(int nlhs, mxArray* plhs[], mxArray* const results[], int count) {
    const int wanted = nlhs < 1 ? 1 : nlhs;
    for (int k = 0; k < count; ++k) {
        if (k < wanted)
            plhs[k] = results[k];
        else
            mxDestroyArray(results[k]);
    }
}

inline void release_results(mxArray* results[], int count) {
    for (int k = 0; k < count; ++k) {
        if (results[k]) mxDestroyArray(results[k]);
        results[k] = nullptr;
    }
}
