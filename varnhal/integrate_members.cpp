// Several members of one series advanced together on one thread, a member
// per lane. Every trial is taken in all lanes at once (the model's rates,
// the Heun step, the error norm and the step factor, in lane form); the
// bookkeeping after it (accept, reject, force, stall, budget, next
// interval) is each lane's own, in the order integrate_interval keeps, so
// that a member sees exactly the decisions of its single call. A lane
// whose member ends takes the next one of the list.
#include <string.h>

#include "heun.h"
#include "lanes.h"

namespace {

// What the lanes share: the call's arguments and the next member to start.
struct Batch {
    int32_t members;
    int32_t n;
    const double* times;
    const double* const* initial;
    const FourStoreModel* models;
    const StepOptions* options;
    double* const* out;
    int64_t budget;  // -1: none
    IntegrationReport* reports;
    int32_t next_member;
};

// Where one lane's member stands in its walk over the output times.
struct LaneWalk {
    int32_t member;  // -1: none left for this lane
    int32_t interval;
    double t, t_end, h;
    double most_trials;
    int64_t trials;  // in this interval
    int64_t since_progress;
    double* out;
    IntegrationReport report;
};

struct LaneSet {
    LaneWalk walk[kLanes];
    FourStoreLanes model;
    Lanes state[kStates];  // the committed state, as in the output column
    Lanes rates[kStates];  // the rates at it, once formed
    Lanes h;
    bool needs_rates[kLanes];
};

void set_shape(LaneShape& lanes, int32_t k, const ThresholdShape& shape) {
    lanes.a.v[k] = shape.a;
    lanes.denominator.v[k] = shape.denominator;
}

void load_model(LaneSet& s, int32_t k, const FourStoreModel& m) {
    FourStoreLanes& l = s.model;
    l.Imax.v[k] = m.Imax;
    l.Sumax.v[k] = m.Sumax;
    l.Qsmax.v[k] = m.Qsmax;
    l.Kf.v[k] = m.Kf;
    l.Ks.v[k] = m.Ks;
    set_shape(l.aE, k, m.aE);
    set_shape(l.aF, k, m.aF);
    set_shape(l.aS, k, m.aS);
    set_shape(l.Ei_shape, k, m.Ei_shape);
    set_shape(l.Pe_shape, k, m.Pe_shape);
}

double* column_of(const LaneWalk& w) { return w.out + static_cast<size_t>(w.interval) * kStates; }

void commit(LaneSet& s, int32_t k, const Lanes* trial_state) {
    double* column = column_of(s.walk[k]);
    for (int32_t j = 0; j < kStates; ++j) {
        column[j] = trial_state[j].v[k];
        s.state[j].v[k] = trial_state[j].v[k];
    }
}

// Moves lane k on through its member's finished and empty intervals to its
// next trial; false when the member has ended, at its last output time or
// at its budget.
bool next_trial(LaneSet& s, int32_t k, const Batch& b) {
    LaneWalk& w = s.walk[k];
    while (!(w.t_end > w.t)) {
        if (++w.interval >= b.n) return false;
        double* column = column_of(w);
        memcpy(column, column - kStates, kStates * sizeof(double));
        w.t = b.times[w.interval - 1];
        w.t_end = b.times[w.interval];
        w.h = first_step(*b.options, w.t, w.t_end);
        w.most_trials = trial_limit(*b.options, w.t_end - w.t);
        w.trials = 0;
        w.since_progress = 0;
        s.needs_rates[k] = true;
    }
    if (w.report.trials == b.budget) {
        w.report.over_budget = true;
        return false;
    }
    const FourStoreModel& m = b.models[w.member];
    s.model.P.v[k] = m.P[w.interval - 1];
    s.model.Ep.v[k] = m.Ep[w.interval - 1];
    s.h.v[k] = w.h;
    return true;
}

// Gives lane k the next member that has a trial to take, reporting those
// that have none; false when the list is done.
bool start_member(LaneSet& s, int32_t k, Batch& b) {
    LaneWalk& w = s.walk[k];
    while (b.next_member < b.members) {
        const int32_t m = b.next_member++;
        w = LaneWalk{};
        w.member = m;
        w.out = b.out[m];
        if (b.n <= 0) {
            b.reports[m] = w.report;
            continue;
        }
        memcpy(w.out, b.initial[m], kStates * sizeof(double));
        for (int32_t j = 0; j < kStates; ++j) s.state[j].v[k] = b.initial[m][j];
        load_model(s, k, b.models[m]);
        if (next_trial(s, k, b)) return true;
        b.reports[m] = w.report;
    }
    w.member = -1;
    return false;
}

// Lane k's part of a trial, as integrate_interval judges it; false when
// its member has ended.
bool settle(LaneSet& s, int32_t k, const Lanes* trial_state, double norm, double scaled, const Batch& b) {
    LaneWalk& w = s.walk[k];
    const double t_before = w.t;
    const bool accepted = norm <= 1.0;
    if (accepted) {
        commit(s, k, trial_state);
        w.t = w.t + w.h;
        s.needs_rates[k] = w.t_end > w.t;
    }
    double next = step_within(scaled, w.t, w.t_end);
    if (!accepted && next == w.h) {
        if (w.report.forced == 0) {
            w.report.first_forced_interval = w.interval;
            w.report.first_forced_time = w.t;
        }
        ++w.report.forced;
        commit(s, k, trial_state);
        w.t = w.t + w.h;
        next = step_within(scaled, w.t, w.t_end);
        s.needs_rates[k] = w.t_end > w.t;
    }

    w.h = next;
    ++w.trials;
    ++w.report.trials;
    w.since_progress = w.t > t_before ? 0 : w.since_progress + 1;
    const bool no_progress = w.since_progress >= kTrialsWithoutProgress;
    if (w.t_end > w.t && (no_progress || static_cast<double>(w.trials) >= w.most_trials)) {
        w.report.stalled = true;
        w.report.stalled_without_progress = no_progress;
        w.report.stalled_trials = w.trials;
        w.report.stalled_interval = w.interval;
        w.report.stalled_time = w.t;
        w.report.stalled_step = w.h;
        return false;
    }
    return next_trial(s, k, b);
}

}  // namespace

void integrate_members(int32_t members, int32_t n, const double* times, const double* const* initial,
                       const FourStoreModel* models, const StepOptions& options, double* const* out,
                       int64_t trial_budget, IntegrationReport* reports) {
    if (members <= 0) return;
    Batch b{members, n, times, initial, models, &options, out, trial_budget > 0 ? trial_budget : -1, reports, 0};
    // Lanes without a member compute on zeros, or on their last member's
    // values, and nothing is kept of it.
    LaneSet s{};
    int32_t active = 0;
    for (int32_t k = 0; k < kLanes; ++k) active += start_member(s, k, b) ? 1 : 0;

    Lanes trial_state[kStates];
    Lanes error_estimate[kStates];
    while (active > 0) {
        bool any_rates = false;
        for (int32_t k = 0; k < kLanes; ++k) any_rates = any_rates || s.needs_rates[k];
        if (any_rates) {
            Lanes fresh[kStates];
            storage_fluxes(s.model, s.state, fresh);
            for (int32_t k = 0; k < kLanes; ++k) {
                if (!s.needs_rates[k]) continue;
                for (int32_t j = 0; j < kStates; ++j) s.rates[j].v[k] = fresh[j].v[k];
                s.needs_rates[k] = false;
            }
        }

        memcpy(trial_state, s.state, sizeof trial_state);
        heun_step(s.model, s.h, s.rates, trial_state, error_estimate);
        const Lanes norm = error_norm(trial_state, error_estimate, options);
        const Lanes scaled = scaled_step(options, s.h, norm);

        for (int32_t k = 0; k < kLanes; ++k) {
            if (s.walk[k].member < 0) continue;
            if (settle(s, k, trial_state, norm.v[k], scaled.v[k], b)) continue;
            reports[s.walk[k].member] = s.walk[k].report;
            if (!start_member(s, k, b)) --active;
        }
    }
}
