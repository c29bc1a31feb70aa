// The two whole models over the kernels' cores, many members a call: each
// member is one run of the model (spin-up, the record, routing, daily
// flows) with exactly the operations of the same model composed from
// single kernel calls, so every member's daily flows have those bits.
//
//  kelvora  the soil-moisture kernel on the day's demand and a quarter of
//           the day's precipitation in each sub-step, its quick flow routed
//           through ombrith's three reservoirs (one release share for all
//           three, from empty) plus its baseflow, summed a day.
//  varnhal  the four-store model over daily output intervals, the day's P
//           and Ep as the rates of its interval; the day's flow is the
//           increase of the cumulative outflow.
//
// Both start from stores half full and first run the opening `spinup` days
// once, then start again from where that left the stores.
//
// A batch runs on threads of our own (scheduler.h) over small blocks of
// members taken in the caller's order (the expensive first), each thread
// with its own scratch reused from block to block. What a member prints,
// warns or is refused with is gathered per member with the gateways' own
// messages (outcomes.h). Nothing here calls the host: any thread may run it.
#pragma once

#include <stdint.h>

#include "../kelvora/catchments.h"
#include "flow_errors.h"
#include "outcomes.h"
#include "threads.h"
#include "../varnhal/heun.h"

// What a front end needs to know of a model to plan and run its batches.
struct ModelTraits {
    const char* name;
    int32_t parameters;  // values a parameter set
    int32_t block;       // members a thread's cores advance together
    double lane_cost;    // a member's time in a full block against its time alone
    int64_t budget;      // trial steps a day simulated over which a member stops; 0: none
    // Members a block may hold: more than `block` where a lane whose member
    // ends takes the next member of its block, so that a larger block keeps
    // the lanes full to its last few members.
    int32_t most_block;
};

// kelvora: uztwm uzfwm uzk pctim adimp zperc rexp lztwm lzfsm lzfpm lzsk
// lzpk pfree, and kroute, the share each routing reservoir releases a
// sub-step. Its work is bounded by its forcing: no budget.
inline constexpr ModelTraits kKelvoraModel{"kelvora", 14, 4, 0.63 /* basin 231, four AVX2 lanes */, 0, 4};
// varnhal: Imax Sumax Qsmax aE aF aS Kf Ks. Below an interception capacity
// of about a millimetre a member's cost grows as 1/Imax (on basin 231
// about 130/Imax trials a day, 1300 at the calibration bound of 0.1 mm,
// against a median of about 100 over the bounds), and other corners of the
// bounds can be stiff too: 3000 a day keeps every member we have met
// within the bounds, and stops the ones that would hold a batch for
// minutes. Its lanes refill from their block: blocks of up to 16 members
// (scratch of 5 x 16 values a day simulated).
inline constexpr ModelTraits kVarnhalModel{"varnhal", 8, 4, 0.58 /* basin 231, four AVX2 lanes */, 3000, 16};

// The stores' fill at the start, a share of each capacity.
inline constexpr double kInitialFill = 0.5;
// The spin-up a study takes unless told otherwise, in days.
constexpr int32_t kDefaultSpinup = 365;

// varnhal's step control for daily intervals (times in days, stores in mm):
// InitialStep, MaxStep, MinStep, RelTol, Order, and AbsTol for every state.
constexpr double kVarnhalSteps[5] = {0.1, 1.0, 1e-6, 1e-4, 2.0};
constexpr double kVarnhalAbsTol = 1e-6;

// A member's initial stores from its parameter set: kelvora's six contents
// (uztwc uzfwc lztwc lzfsc lzfpc adimc), varnhal's five states (Si Su Sf
// Ss Qcum).
void kelvora_initial_contents(const double* set, double* contents);
void varnhal_initial_state(const double* set, double* state);

// kelvora's N x 5 forcing (column-major) of daily series: column 1 the
// day's demand Ep, columns 2 to 5 a quarter of the day's P each.
void kelvora_forcing(int32_t days, const double* P, const double* Ep, double* forcing);

// Each member's expected work, relative, for the plan (scheduler.h):
// kelvora's members cost alike; varnhal's about 100 trial steps a day, and
// 130/Imax more with interception on (basin 231).
void kelvora_predicted_cost(int64_t count, double* cost);
void varnhal_predicted_cost(int64_t count, const double* sets, double* cost);  // sets: count x 8, a set a row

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
    FlowErrors errors;     // each member's Box-Cox errors, if wanted
};

// The cost budget is counted in trial steps: trials_per_day times the days
// of each run (spin-up and record alike), 0 for none.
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
    FlowErrors errors;  // each member's Box-Cox errors, if wanted
};

// Runs members order[0..count-1] on `threads` threads: the first `alone`
// of the order one a block, the rest in blocks of `block` members;
// status[m] and cost[m] (trial steps; 0 for kelvora, which counts none)
// for every member in order. Every output row of a member that did not
// run is NaN. Throws std::runtime_error when a thread failed (out of
// memory); the outputs are then incomplete. Given a pool (threads.h),
// the blocks run on its threads, which keep their scratch for the next
// call of the same model and record, beside other calls on the pool.
void run_kelvora_batch(const KelvoraBatch& batch, int64_t count, const int64_t* order, int32_t block, int64_t alone,
                       int threads, uint8_t* status, int64_t* cost, BatchNotes& notes, ThreadPool* pool = nullptr);
void run_varnhal_batch(const VarnhalBatch& batch, int64_t count, const int64_t* order, int32_t block, int64_t alone,
                       int threads, uint8_t* status, int64_t* cost, BatchNotes& notes, ThreadPool* pool = nullptr);
