// Whole-model runs of many members in C++: each member is the model of
// catchment.models (spin-up, the record, routing and daily flows) run
// straight on the kernels' cores, with exactly the operations the Python
// composition of single kernel calls makes, so every member's daily flows
// have the same bits.
//
// A batch is run on threads of our own over small blocks of members taken
// in the caller's order (the expensive first), each thread with its own
// scratch reused from block to block. What a member prints, warns or is
// refused with is gathered per member with the gateways' own messages.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "kelvora/catchments.h"
#include "varnhal/heun.h"

enum MemberStatus : uint8_t {
    kMemberRan = 0,
    kMemberRefused = 1,     // a kernel refused it, as its gateway would
    kMemberOverBudget = 2,  // stopped at its cost budget
};

struct MemberNote {
    int64_t member;
    std::string id;  // empty for console text
    std::string text;
};

// What the members of a batch left besides their flows.
struct BatchNotes {
    std::vector<MemberNote> errors;
    std::vector<MemberNote> warnings;
    std::vector<MemberNote> console;
};

// kelvora with ombrith routing of its quick flow (one release share for
// the three reservoirs, from empty), spin-up first, flows summed a day.
struct KelvoraBatch {
    int32_t days;
    int32_t spinup;              // days of spin_forcing run first, 0 for none
    const double* forcing;       // days x 5, column-major
    const double* spin_forcing;  // spinup x 5, column-major
    const double* params;        // members x 13, a member a row
    const double* contents;      // members x 6, initial contents
    const double* kroute;        // members
    double* flow;                // members x days: routed quick flow + baseflow
    // Further daily series, or null: members x days each, and members x 6 x
    // days of end-of-day contents.
    double* quick_sum;
    double* routed_sum;
    double* base_sum;
    double* stores;
    CatchmentLanes lanes;  // the lanes that members share
};

// varnhal over daily output intervals, spin-up first; the day's flow is
// the increase of the cumulative outflow. The cost budget is counted in
// trial steps: trials_per_day times the days of each call (spin-up and
// record alike), 0 for none.
struct VarnhalBatch {
    int32_t days;
    int32_t spinup;
    const double* times;  // days + 1 output times
    const double* P;      // days rates
    const double* Ep;
    StepOptions options;
    const double* params;   // members x 8: Imax Sumax Qsmax aE aF aS Kf Ks
    const double* initial;  // members x 5
    int64_t trials_per_day;
    double* flow;    // members x days
    double* stores;  // members x 4 x days of Si, Su, Sf, Ss, or null
};

// Runs members order[0..count-1] on `threads` threads: the first `alone`
// of the order one a block, the rest in blocks of `block` members;
// status[m] and cost[m] (trial steps; 0 for kelvora, which counts none)
// for every member in order. Every output row of a member that did not
// run is NaN. Throws std::runtime_error when a thread failed (out of
// memory); the outputs are then incomplete.
void run_kelvora_batch(const KelvoraBatch& batch, int64_t count, const int64_t* order, int32_t block, int64_t alone,
                       int threads, uint8_t* status, int64_t* cost, BatchNotes& notes);
void run_varnhal_batch(const VarnhalBatch& batch, int64_t count, const int64_t* order, int32_t block, int64_t alone,
                       int threads, uint8_t* status, int64_t* cost, BatchNotes& notes);
