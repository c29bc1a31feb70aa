// Several members of one series advanced together on one thread, a member
// per lane. Every trial is taken in all lanes at once (the model's rates,
// the Heun step, the error norm and the step factor, in lane form); the
// bookkeeping after it (accept, reject, force, stall, budget, next
// interval) is each lane's own, in the order integrate_interval keeps, so
// that a member sees exactly the decisions of its single call. A lane
// whose member ends takes the next one of the list; the last member left
// is finished in double form, as the lanes would only idle beside it.
#include <math.h>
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

// The lanes' values as the bookkeeping writes them, lane by lane; the
// trial gathers them into lane vectors. The rates at the committed states
// are kept in lane form and renewed by mask.
struct LaneSet {
    LaneWalk walk[kLanes];
    double state[kStates][kLanes];  // the committed state (write_column puts it out)
    double h[kLanes];
    double P[kLanes], Ep[kLanes];
    double Imax[kLanes], Sumax[kLanes], Qsmax[kLanes], Kf[kLanes], Ks[kLanes];
    double shape_a[5][kLanes], shape_denominator[5][kLanes];  // aE, aF, aS, Ei_shape, Pe_shape
    FourStoreLanes model;  // gathered when a lane takes a member
    bool model_changed;
    Lanes rates[kStates];
    bool needs_rates[kLanes];
};

void load_model(LaneSet& s, int32_t k, const FourStoreModel& m) {
    s.Imax[k] = m.Imax;
    s.Sumax[k] = m.Sumax;
    s.Qsmax[k] = m.Qsmax;
    s.Kf[k] = m.Kf;
    s.Ks[k] = m.Ks;
    const ThresholdShape* shapes[5] = {&m.aE, &m.aF, &m.aS, &m.Ei_shape, &m.Pe_shape};
    for (int32_t q = 0; q < 5; ++q) {
        s.shape_a[q][k] = shapes[q]->a;
        s.shape_denominator[q][k] = shapes[q]->denominator;
    }
    s.model_changed = true;
}

void gather_model(LaneSet& s) {
    FourStoreLanes& l = s.model;
    l.Imax = gather(s.Imax);
    l.Sumax = gather(s.Sumax);
    l.Qsmax = gather(s.Qsmax);
    l.Kf = gather(s.Kf);
    l.Ks = gather(s.Ks);
    LaneShape* shapes[5] = {&l.aE, &l.aF, &l.aS, &l.Ei_shape, &l.Pe_shape};
    for (int32_t q = 0; q < 5; ++q) {
        shapes[q]->a = gather(s.shape_a[q]);
        shapes[q]->denominator = gather(s.shape_denominator[q]);
    }
    s.model_changed = false;
}

double* column_of(const LaneWalk& w) { return w.out + static_cast<size_t>(w.interval) * kStates; }

// The committed state is written to the output column when the member
// leaves its interval or stops, not at every step.
void commit(LaneSet& s, int32_t k, const double (*trial_state)[kLanes]) {
    for (int32_t j = 0; j < kStates; ++j) s.state[j][k] = trial_state[j][k];
}

void write_column(LaneSet& s, int32_t k) {
    double* column = column_of(s.walk[k]);
    for (int32_t j = 0; j < kStates; ++j) column[j] = s.state[j][k];
}

// Moves lane k on through its member's finished and empty intervals to its
// next trial; false when the member has ended, at its last output time or
// at its budget.
bool next_trial(LaneSet& s, int32_t k, const Batch& b) {
    LaneWalk& w = s.walk[k];
    if (w.t_end > w.t) {
        // Within the interval: the most frequent way on.
        if (w.report.trials == b.budget) {
            w.report.over_budget = true;
            write_column(s, k);
            return false;
        }
        s.h[k] = w.h;
        return true;
    }
    while (!(w.t_end > w.t)) {
        write_column(s, k);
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
        write_column(s, k);
        return false;
    }
    const FourStoreModel& m = b.models[w.member];
    s.P[k] = m.P[w.interval - 1];
    s.Ep[k] = m.Ep[w.interval - 1];
    s.h[k] = w.h;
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
        for (int32_t j = 0; j < kStates; ++j) s.state[j][k] = b.initial[m][j];
        load_model(s, k, b.models[m]);
        if (next_trial(s, k, b)) return true;
        b.reports[m] = w.report;
    }
    // No member left: the lane computes on NaN, which the library's exp
    // and pow dismiss at their first test.
    w.member = -1;
    const double nan = static_cast<double>(NAN);
    const FourStoreModel idle{nullptr, nullptr, nan, nan, nan, nan, nan, {nan, nan}, {nan, nan}, {nan, nan},
                              {nan, nan}, {nan, nan}};
    load_model(s, k, idle);
    for (int32_t j = 0; j < kStates; ++j) s.state[j][k] = nan;
    s.P[k] = s.Ep[k] = s.h[k] = nan;
    s.needs_rates[k] = false;
    return false;
}

// Lane k's part of a trial, as integrate_interval judges it; false when
// its member has ended.
bool settle(LaneSet& s, int32_t k, const double (*trial_state)[kLanes], double norm, double scaled, const Batch& b) {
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
        write_column(s, k);
        return false;
    }
    return next_trial(s, k, b);
}

// The last member left, in lane k, finished alone: the same bookkeeping,
// each trial in double form, which gives the lane's bits at the cost of a
// single call rather than of all the lanes.
void finish_alone(LaneSet& s, int32_t k, Batch& b) {
    double rates[kStates];
    if (!s.needs_rates[k]) {
        double lanes[kLanes];
        for (int32_t j = 0; j < kStates; ++j) {
            scatter(s.rates[j], lanes);
            rates[j] = lanes[k];
        }
    }
    double trial_lanes[kStates][kLanes];
    for (;;) {
        const LaneWalk& w = s.walk[k];
        const FourStoreModel& model = b.models[w.member];
        double trial_state[kStates], error_estimate[kStates];
        for (int32_t j = 0; j < kStates; ++j) trial_state[j] = s.state[j][k];
        if (s.needs_rates[k]) {
            storage_fluxes(w.interval, trial_state, rates, model);
            s.needs_rates[k] = false;
        }
        heun_step(model, w.interval, w.h, rates, trial_state, error_estimate);
        const double norm = error_norm(trial_state, error_estimate, *b.options);
        const double scaled = scaled_step(*b.options, w.h, norm);
        for (int32_t j = 0; j < kStates; ++j) trial_lanes[j][k] = trial_state[j];
        if (settle(s, k, trial_lanes, norm, scaled, b)) continue;
        b.reports[w.member] = w.report;
        if (!start_member(s, k, b)) return;
    }
}

}  // namespace

void integrate_members(int32_t members, int32_t n, const double* times, const double* const* initial,
                       const FourStoreModel* models, const StepOptions& options, double* const* out,
                       int64_t trial_budget, IntegrationReport* reports) {
    if (members <= 0) return;
    Batch b{members, n, times, initial, models, &options, out, trial_budget > 0 ? trial_budget : -1, reports, 0};
    // Lanes without a member compute on NaN (start_member), and nothing is
    // kept of it.
    LaneSet s{};
    int32_t active = 0;
    for (int32_t k = 0; k < kLanes; ++k) active += start_member(s, k, b) ? 1 : 0;

    Lanes state[kStates];
    Lanes trial_state[kStates];
    Lanes error_estimate[kStates];
    double trial_lanes[kStates][kLanes];
    double norm_lanes[kLanes], scaled_lanes[kLanes];
    while (active > 0) {
        if (active == 1) {
            // Members start only while the list lasts: this is the last.
            for (int32_t k = 0; k < kLanes; ++k)
                if (s.walk[k].member >= 0) finish_alone(s, k, b);
            return;
        }
        if (s.model_changed) gather_model(s);
        s.model.P = gather(s.P);
        s.model.Ep = gather(s.Ep);
        for (int32_t j = 0; j < kStates; ++j) state[j] = gather(s.state[j]);
        if (any(mask_of(s.needs_rates))) {
            Lanes fresh[kStates];
            storage_fluxes(s.model, state, fresh);
            const LaneMask renew = mask_of(s.needs_rates);
            for (int32_t j = 0; j < kStates; ++j) s.rates[j] = select(renew, fresh[j], s.rates[j]);
            for (bool& need : s.needs_rates) need = false;
        }

        const Lanes h = gather(s.h);
        for (int32_t j = 0; j < kStates; ++j) trial_state[j] = state[j];
        heun_step(s.model, h, s.rates, trial_state, error_estimate);
        const Lanes norm = error_norm(trial_state, error_estimate, options);
        scatter(norm, norm_lanes);
        scatter(scaled_step(options, h, norm), scaled_lanes);
        for (int32_t j = 0; j < kStates; ++j) scatter(trial_state[j], trial_lanes[j]);

        for (int32_t k = 0; k < kLanes; ++k) {
            if (s.walk[k].member < 0) continue;
            if (settle(s, k, trial_lanes, norm_lanes[k], scaled_lanes[k], b)) continue;
            reports[s.walk[k].member] = s.walk[k].report;
            if (!start_member(s, k, b)) --active;
        }
    }
}
