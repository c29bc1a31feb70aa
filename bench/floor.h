// The floor of a kernel: the pow and exp calls that its arithmetic cannot
// do without, recorded with their arguments from a run of the kernel's own
// sources, and replayed alone.
#pragma once

#include <stdint.h>

#include <vector>

#include "bench/inputs.h"

struct MathCall {
    double x, y;    // pow(x, y), or exp(x) with y unused
    double result;  // what the call gave
    bool is_exp;
};

// Calls in the order the kernel made them. A group is a run of calls whose
// arguments do not depend on one another's results (the exponentials of
// one right-hand-side evaluation); each group needs the results of the
// group before it, as every later call of these kernels does.
struct CallLog {
    std::vector<MathCall> calls;
    std::vector<size_t> group_starts;  // index of each group's first call
    bool in_group = false;             // outside a group, each call is one
    void open_group() {
        group_starts.push_back(calls.size());
        in_group = true;
    }
    void close_group() { in_group = false; }
    void add(const MathCall& c) {
        if (!in_group) group_starts.push_back(calls.size());
        calls.push_back(c);
    }
    int64_t pow_calls() const;
    int64_t exp_calls() const;
};

struct KelvoraRecord {
    CallLog log;
    int64_t substeps = 0;
    std::vector<double> quick;  // the run's quick flow, to check it is the timed kernel's
};
struct VarnhalRecord {
    CallLog log;
    int64_t trials = 0;
    int64_t evaluations = 0;
    std::vector<double> states;  // the run's output
};

// Runs the kernel's sources, compiled a second time with every pow and exp
// logged; the results are the kernel's, bit for bit.
KelvoraRecord record_kelvora(const KelvoraCase& c);
VarnhalRecord record_varnhal(const VarnhalCase& c);

// The same runs with every pow and exp answered from the log instead: the
// kernel's arithmetic alone, with the same results.
void run_kelvora_tabled(const KelvoraCase& c, const CallLog& log, double* quick, double* daily, double* base);
void run_varnhal_tabled(const VarnhalCase& c, const CallLog& log, double* states);

// Replays the log: every call with its own arguments. `chained` makes each
// group wait for the results of the one before (the order any bit-identical
// run of the model is bound to), otherwise calls are free to overlap.
// Returns a sum of the results, to keep the calls from being optimised away.
double replay(const CallLog& log, bool chained);

// ombrith's floor: a loop that reads the 4N inflow values and writes 4N
// results, carrying one multiply-then-add recurrence from each sub-step to
// the next, as each of the cascade's reservoirs does.
void stream_floor(int32_t n, const double* in, double keep, double* out);
