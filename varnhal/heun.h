// Adaptive Heun integration of the four-store model through a series of
// output times.
#pragma once

#include <stdint.h>

#include "four_store.h"

// The caller's step-control options, looked up by field name once per call.
struct StepOptions {
    double InitialStep;    // first trial step of every output interval
    double MaxStep;
    double MinStep;        // prevails over MaxStep when the two conflict
    double RelTol;
    const double* AbsTol;  // one per state
    double Order;          // the step factor is error_norm^(-1/Order)
};

// One trial step of length h: Euler predictor, trapezoidal corrector.
// state becomes the corrected state; error_estimate the distance of the
// Euler result from it, state by state. rates_start are the rates at the
// start of the step, storage_fluxes(interval, state): the rates are a pure
// function of the state, so a caller that already holds them (a retry
// from the same state) passes them in; the second form forms them itself.
void heun_step(const FourStoreModel& model, int32_t interval, double h, const double* rates_start, double* state,
               double* error_estimate);
void heun_step(const FourStoreModel& model, int32_t interval, double h, double* state, double* error_estimate);

// Weighted root-mean-square of a trial's error estimate; the weights come
// from the corrected state.
double error_norm(const double* trial_state, const double* error_estimate, const StepOptions& options);

// The step-size rule: the first trial step of an interval, and after a
// trial the next step before and after limiting it to the time left.
double first_step(const StepOptions& options, double t_start, double t_end);
double scaled_step(const StepOptions& options, double h, double error_norm);
double step_within(double h, double t, double t_end);

// What a call did besides filling its output.
struct IntegrationReport {
    // Trials rejected at the shortest step the rule allows, which would
    // have been repeated unchanged for ever, and were accepted instead.
    int64_t forced;
    int32_t first_forced_interval;
    double first_forced_time;
    // An interval that was given up; the output is then incomplete.
    bool stalled;
    bool stalled_without_progress;  // else: it ran out of trials
    int32_t stalled_interval;
    double stalled_time;
    double stalled_step;
    int64_t stalled_trials;
    // The call reached its trial budget with work left and stopped there.
    bool over_budget;
    // Trials taken in the whole call (see integrate_series).
    int64_t trials;
};

// An interval is given up when its time has not advanced over
// kTrialsWithoutProgress consecutive trials, or when its trials reach
// trial_limit(). An integration that progresses stays far below the first:
// between two accepted steps a rejection shrinks the step by 0.9 or more
// until the shortest step is reached and forced, at most some 13,500 trials
// across the whole double range. The second leaves room for
// kRejectionsPerStep trials per MinStep-long step that fits in the interval
// (every accepted step but an interval's last is at least MinStep long),
// between kTrialsAtLeast and kTrialsAtMost; without a positive MinStep,
// whose steps may shrink without end, it is kTrialsAtLeast.
constexpr int64_t kTrialsWithoutProgress = 100000;
constexpr double kRejectionsPerStep = 14000.0;
constexpr double kTrialsAtLeast = 1e7;
constexpr double kTrialsAtMost = 1e9;

double trial_limit(const StepOptions& options, double length);

// Fills out (kStates x n, column-major) with the state at each output time,
// column 0 with the initial state.
//
// A trial is one Heun step judged by the error norm, whatever becomes of
// it: accepted, rejected, or forced; intervals of zero length, or whose
// times are NaN or decreasing, take none. With trial_budget > 0 the call
// takes at most that many trials: when its trials reach the budget and
// work is left, it stops where it stands before the next trial, with
// over_budget set. Its output is then complete up to the column before
// the interval in progress; that column holds the last committed state,
// and the later columns are not written. A call that needs exactly the
// budget is not over it; a stall at the last trial of the budget is a
// stall. trial_budget <= 0 is no budget, as is the form without it.
IntegrationReport integrate_series(int32_t n, const double* times, const double* initial,
                                   const FourStoreModel& model, const StepOptions& options, double* out);
IntegrationReport integrate_series(int32_t n, const double* times, const double* initial,
                                   const FourStoreModel& model, const StepOptions& options, double* out,
                                   int64_t trial_budget);

// Members m = 0..members-1 with the same times and forcing, each its own
// model (its forcing pointers included) and initial state: each gets
// exactly the result and report of integrate_series(n, times, initial[m],
// models[m], options, out[m], trial_budget), bit for bit (where two NaNs
// meet in an addition, which one passes on its sign is the compiler's
// choice of operand order, in this form as between builds of -O2 and -O3).
// The members are advanced together on the calling thread, a few at a time
// in lanes of vectors, so that their chains of exponentials, powers and
// divisions overlap; a lane whose member ends takes the next one.
void integrate_members(int32_t members, int32_t n, const double* times, const double* const* initial,
                       const FourStoreModel* models, const StepOptions& options, double* const* out,
                       int64_t trial_budget, IntegrationReport* reports);

// The same with the lanes chosen: `best` is what integrate_members takes
// (four in an AVX register where the processor has AVX2 and exp and pow
// take lanes, KERNELS_MATH_EXACT; else the pairs), `sse2` two SSE2 pairs,
// which every x86-64 processor runs, `avx2` the fours (only where the
// processor has AVX2: elsewhere the pairs). Every path gives the same
// bits; tests run each.
enum class MemberLanes { best, sse2, avx2 };
void integrate_members_in(MemberLanes lanes, int32_t members, int32_t n, const double* times,
                          const double* const* initial, const FourStoreModel* models, const StepOptions& options,
                          double* const* out, int64_t trial_budget, IntegrationReport* reports);

// "avx2" or "sse2": the lanes that `lanes` takes on this processor.
const char* member_lanes_taken(MemberLanes lanes);
