// One ensemble as a front end takes it from a user: a model, many
// parameter sets, one record of daily P and Ep, and the study's settings;
// everything else (the stores' start, the forcing, the spin-up's own
// forcing, the plan, the lanes' blocks) is the model's, as in the Python
// package.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "whole_models.h"

struct EnsembleRequest {
    const ModelTraits* model;  // &kKelvoraModel or &kVarnhalModel
    int64_t members;
    // Member m's value j is sets[m * member_stride + j * value_stride]:
    // sets as rows or as columns of a matrix alike.
    const double* sets;
    size_t member_stride;
    size_t value_stride;
    int32_t days;
    const double* P;   // days values, mm/day
    const double* Ep;  // days values, mm/day
    int32_t spinup;    // the first `spinup` days (at most `days`) run once first
    int threads;
    int64_t budget;        // varnhal: trial steps a day simulated, 0 for none; kelvora has none
    double steps[5];       // varnhal: InitialStep, MaxStep, MinStep, RelTol, Order
    double abs_tol[5];     // varnhal: one per state
    CatchmentLanes lanes;  // kelvora's
};

struct EnsembleResult {
    std::vector<double> flow;     // members x days, a member's days together; NaN for one that did not run
    std::vector<uint8_t> status;  // MemberStatus, per member
    std::vector<int64_t> cost;    // trial steps per member (varnhal; 0 for kelvora)
    BatchNotes notes;
};

// Runs the request's members; throws std::bad_alloc or std::runtime_error
// (a thread's failure), the result then incomplete.
void run_ensemble(const EnsembleRequest& request, EnsembleResult& result);
