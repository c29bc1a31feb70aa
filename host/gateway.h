// Checks and error plumbing shared by the three gateways.
//
// A host error may leave mexFunction by longjmp on some hosts, so a gateway
// never raises one while it holds anything that needs releasing: it records
// the failure in a GatewayError, cleans up, and raises it as its last act.
#pragma once

#include <stdint.h>

#include "mex_api.h"

struct GatewayError {
    char id[64];
    char message[512];
};

// Records a failure "<kernel>:<reason>" with a printf-style message; the
// first failure recorded wins.
void set_error(GatewayError& err, const char* kernel, const char* reason, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 4, 5)))
#endif
    ;

inline bool has_error(const GatewayError& err) { return err.id[0] != '\0'; }

// Raises the recorded failure as a host error; returns if there is none.
void raise_if_error(const GatewayError& err);

// The gateway's checks. Each returns true when the call may go on, and
// otherwise records why not. `index` is the 1-based input number, `role`
// the word the message uses for it.
bool check_input_count(int nrhs, int needed, const char* kernel, const char* usage, GatewayError& err);
bool check_output_count(int nlhs, int most, const char* kernel, GatewayError& err);
bool check_real_double(const mxArray* a, int index, const char* role, const char* kernel, GatewayError& err);
bool check_struct(const mxArray* a, int index, const char* role, const char* kernel, GatewayError& err);
bool check_min_values(const mxArray* a, uint64_t needed, int index, const char* role, const char* kernel,
                      GatewayError& err);

// A count the kernels take as a 32-bit signed integer.
bool fits_int32(uint64_t count);
constexpr uint64_t kInt32Max = 2147483647u;

// Hands the host the results the caller asked for (at least the first, as a
// host always offers one slot) and releases the rest.
void hand_out_results(int nlhs, mxArray* plhs[], mxArray* const results[], int count);
void release_results(mxArray* results[], int count);
