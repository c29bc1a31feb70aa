// Soil-moisture accounting of one catchment: the per-call record, the daily
// driver and the sub-step water balance.
#pragma once

#include <stdint.h>

// One run's state. Field order is part of the model's definition; every
// depth is in the caller's unit, rates are fractions per day.
struct CatchmentRecord {
    double uztwm;   // upper-zone tension-water capacity
    double uzfwm;   // upper-zone free-water capacity
    double uzk;     // upper-zone free-water depletion rate
    double pctim;   // permanently impervious fraction
    double adimp;   // additional impervious fraction
    double riva;    // riparian-vegetation fraction
    double zperc;   // percolation demand multiplier
    double rexp;    // percolation demand exponent
    double lztwm;   // lower-zone tension-water capacity
    double lzfsm;   // lower-zone supplementary free-water capacity
    double lzfpm;   // lower-zone primary free-water capacity
    double lzsk;    // supplementary free-water depletion rate
    double lzpk;    // primary free-water depletion rate
    double pfree;   // share of percolation going straight to lower-zone free water
    double rserv;   // share of lower-zone free water held back from tension water
    double side;    // ratio of deep recharge to channel baseflow
    double pxadj;   // precipitation multiplier
    double uztwc;   // upper-zone tension-water content
    double uzfwc;   // upper-zone free-water content
    double lztwc;   // lower-zone tension-water content
    double lzfsc;   // lower-zone supplementary free-water content
    double lzfpc;   // lower-zone primary free-water content
    double adimc;   // tension-water content of the additional impervious area
    double dt;      // sub-step length in days
    double pxv;     // precipitation of the current sub-step
    double edmnd;   // evapotranspiration demand of the current sub-step
    double edfrac;  // share of the day's demand applied in each sub-step
    double quickflow;
    double baseflow;
};

// Where a run stopped because the lower zone held more than its capacities;
// day 0 means the run completed.
struct CatchmentStop {
    int32_t day;
    int32_t substep;
};

// What a run forms once from its parameters: a pure function called again
// with the same arguments gives the same bits, so these are computed once
// per run with exactly the operations the water balance would repeat.
//
// What an increment drains from the free-water stores depends only on the
// rates, dt and the number of increments of the sub-step.
struct IncrementFractions {
    double duz;    // fraction of upper-zone free water drained per increment
    double dlzp;   // ... of primary free water
    double dlzs;   // ... of supplementary free water
    double percm;  // base percolation demand
};

// Sums, shares and ratios of parameters alone, and the increment fractions
// of the counts 1..kTabledCounts, filled as the run meets them (larger
// counts, a sub-step of more than 300 depth units, are formed afresh).
// Lives in the driver's frame for one call.
constexpr int32_t kTabledCounts = 64;
struct RunConstants {
    double tension_capacity;  // lztwm + uztwm
    double saved;             // (lzfsm + lzfpm) * rserv
    double lower_net;         // lzfpm + lztwm + lzfsm - saved
    double lower_capacity;    // lzfpm + lztwm + lzfsm
    double parea;             // 1 - adimp - pctim
    double z;                 // zperc, or 0 when negative
    double tension_share;     // 1 - pfree
    double primary_weight;    // 2 * (lzfpm / (lzfsm + lzfpm))
    double channel_share;     // 1 / (1 + side)
    bool filled[kTabledCounts + 1];
    IncrementFractions fractions[kTabledCounts + 1];
};

// Forms the constants of the record's parameters, with an empty table.
void prepare_run(const CatchmentRecord& r, RunConstants& c);

// Advances the record by one sub-step. Returns false at a deficiency stop,
// after printing its diagnostics; the record is then mid-sub-step and its
// results are not to be used. The constants must be those of the record's
// parameters; the one-argument form forms its own.
bool land_substep(CatchmentRecord& r, RunConstants& c);
bool land_substep(CatchmentRecord& r);

// The record of a run from its parameters and initial contents (see
// run_catchment), before the first sub-step.
CatchmentRecord catchment_record(const double* params, const double* contents);

// Runs `days` days of four sub-steps from the initial contents.
//   params   13 values: fields uztwm..adimp, then zperc..pfree
//   contents 6 initial contents, uztwc uzfwc lztwc lzfsc lzfpc adimc
//   forcing  days x 5, column-major: daily demand, then sub-step 1..4 precipitation
//   quick, base  4*days sub-step series, day-major
//   daily    days x 6, column-major: end-of-day contents in the order of `contents`
CatchmentStop run_catchment(int32_t days, const double* params, const double* contents, const double* forcing,
                            double* quick, double* daily, double* base);
