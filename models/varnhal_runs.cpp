// varnhal's members: the four-store model over the spin-up and the record
// on daily output times, with the cost budget.
#include <string.h>

#include <vector>

#include "member_blocks.h"
#include "../varnhal/messages.h"
#include "whole_models.h"

// Runs blocks of varnhal members through an optional spin-up and then the record, and turns the
// cumulative outflow into daily flows. run_varnhal_batch hands blocks of the caller's order to
// run_member_blocks; varnhal_block loads each member into a slot of the scratch and calls
// varnhal_stage once or twice. The scratch's alive list joins the stages: a member that stalls or
// exceeds its budget leaves it, so later steps skip that slot. The spin-up must come first,
// because its last state overwrites the initial state the record starts from.
void varnhal_initial_state(const double* set, double* state) {
    state[0] = 0.0;
    state[1] = kInitialFill * set[1];  // the unsaturated zone half full
    state[2] = 0.0;
    state[3] = 0.0;
    state[4] = 0.0;
}

// The figure only ranks and groups members, and no run is limited by it. An Imax of 0.1 gives 100
// + 130 / 0.1 = 1400; an Imax of zero or less gives 100, which also avoids the division by zero.
void varnhal_predicted_cost(int64_t count, const double* sets, double* cost) {
    for (int64_t m = 0; m < count; ++m) {
        const double imax = sets[8 * m];
        cost[m] = 100.0 + (imax > 0.0 ? 130.0 / imax : 0.0);
    }
}

namespace {

// Two numberings meet here: out, initial and models are indexed by slot, a member's fixed place in
// its block, while initial_of, out_of, live_models and reports are indexed by position among the
// members still alive. alive maps the second to the first.
struct VarnhalScratch {
    std::vector<double> out;  // block x 5 x (the longer run + 1)
    std::vector<double> initial;
    std::vector<FourStoreModel> models;
    std::vector<IntegrationReport> reports;
    std::vector<const double*> initial_of;
    std::vector<double*> out_of;
    std::vector<FourStoreModel> live_models;
    std::vector<int64_t> alive;
};

VarnhalScratch varnhal_scratch(const VarnhalBatch& batch, int32_t block) {
    // Both stages write to the same out buffer, so it is sized for the longer one, plus one row
    // for the starting state.
    const size_t points = static_cast<size_t>(std::max(batch.days, batch.spinup)) + 1;
    const size_t k = static_cast<size_t>(block);
    VarnhalScratch s;
    s.out.resize(k * kStates * points);
    s.initial.resize(k * kStates);
    s.models.resize(k);
    s.reports.resize(k);
    s.initial_of.resize(k);
    s.out_of.resize(k);
    s.live_models.resize(k);
    s.alive.reserve(k);
    return s;
}

// Returns the trial steps allowed for a whole stage, 0 meaning no limit: 3000 a day over 365 days
// gives 1,095,000. A product too large for int64_t also becomes 0, so it turns into no limit
// instead of overflowing.
int64_t stage_budget(int64_t trials_per_day, int32_t days) {
    if (trials_per_day <= 0 || days <= 0) return 0;
    const int64_t most = INT64_MAX / days;
    return trials_per_day > most ? 0 : trials_per_day * days;
}

void budget_message(HostMessage& err, const IntegrationReport& report, int64_t trials_per_day, int32_t days,
                    const char* stage) {
    set_message(err, "varnhal", "budget",
                "the member was stopped in its %s of %d days after %lld trial steps, its budget of %lld a day "
                "(a budget of 0 runs every member to its end).",
                stage, (int)days, (long long)report.trials, (long long)trials_per_day);
}

// Packs the live slots to the front, integrates them together, then drops those that failed.
// members maps a slot to the member's index in the batch, which status, cost and the notes use.
void varnhal_stage(const VarnhalBatch& batch, int32_t days, const char* stage, const int64_t* members,
                   VarnhalScratch& s, uint8_t* status, int64_t* cost, BatchNotes& notes) {
    const int32_t live = static_cast<int32_t>(s.alive.size());
    const size_t points = static_cast<size_t>(days) + 1;
    for (int32_t j = 0; j < live; ++j) {
        const size_t slot = static_cast<size_t>(s.alive[static_cast<size_t>(j)]);
        s.initial_of[j] = s.initial.data() + kStates * slot;
        // The stride uses this stage's points, not the buffer's capacity, so whoever reads out
        // afterwards must use the same day count.
        s.out_of[j] = s.out.data() + kStates * points * slot;
        s.live_models[j] = s.models[slot];
    }
    const int64_t budget = stage_budget(batch.trials_per_day, days);
    integrate_members(live, static_cast<int32_t>(points), batch.times, s.initial_of.data(), s.live_models.data(),
                      batch.options, s.out_of.data(), budget, s.reports.data());
    size_t kept = 0;
    for (int32_t j = 0; j < live; ++j) {
        const int64_t slot = s.alive[static_cast<size_t>(j)];
        const int64_t m = members[slot];
        const IntegrationReport& report = s.reports[j];
        // Added, not assigned, so that the spin-up and the record both count; varnhal_block zeroes
        // it first.
        cost[m] += report.trials;
        HostMessage err{};
        if (report.stalled) {
            stall_message(err, report);
            status[m] = kMemberRefused;
        } else if (report.over_budget) {
            budget_message(err, report, batch.trials_per_day, days, stage);
            status[m] = kMemberOverBudget;
        }
        if (is_set(err)) {
            notes.errors.push_back(member_note(m, err));
            continue;
        }
        // Steps forced at the minimum size only warn: the member stays alive and its results are
        // kept.
        if (report.forced > 0) {
            HostMessage warning{};
            minstep_message(warning, report);
            notes.warnings.push_back(member_note(m, warning));
        }
        // Compacts in place: kept never passes j, so no unread entry is overwritten. If slot 1 of
        // {0, 1, 2, 3} fails, {0, 2, 3} remains.
        s.alive[kept++] = slot;
    }
    s.alive.resize(kept);
}

void varnhal_block(const VarnhalBatch& batch, const int64_t* members, int32_t count, VarnhalScratch& s, uint8_t* status,
                   int64_t* cost, BatchNotes& notes) {
    s.alive.clear();
    for (int32_t j = 0; j < count; ++j) {
        const int64_t m = members[j];
        const double* v = batch.params + 8 * m;
        s.models[j] = make_model(batch.P, batch.Ep, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
        memcpy(s.initial.data() + kStates * j, batch.initial + kStates * m, kStates * sizeof(double));
        cost[m] = 0;
        s.alive.push_back(j);
    }

    const int32_t spin = batch.spinup;
    if (spin > 0) {
        varnhal_stage(batch, spin, "spin-up", members, s, status, cost, notes);
        // Each slot holds spin + 1 rows, and row spin is the final state. With a spin-up of 365
        // days, slot 2 ends at row 366 * 2 + 365 = 1097 of the buffer.
        const size_t points = static_cast<size_t>(spin) + 1;
        for (const int64_t slot : s.alive) {
            // The spun-up stores, with the outflow counted afresh.
            const double* last = s.out.data() + kStates * (points * slot + spin);
            double* initial = s.initial.data() + kStates * slot;
            memcpy(initial, last, kStates * sizeof(double));
            initial[4] = 0.0;
        }
    }

    const int32_t days = batch.days;
    varnhal_stage(batch, days, "record", members, s, status, cost, notes);
    const size_t n = static_cast<size_t>(days);
    for (const int64_t slot : s.alive) {
        const double* out = s.out.data() + kStates * (n + 1) * slot;
        const int64_t m = members[slot];
        double* flow = batch.flow + static_cast<size_t>(m) * n;
        // Row 0 is the starting state, so day d lies between rows d and d + 1, and n + 1 rows give
        // n flows.
        for (size_t d = 0; d < n; ++d) flow[d] = out[kStates * (d + 1) + 4] - out[kStates * d + 4];
        if (batch.stores) {
            // Each store's days are contiguous: with 365 days, store 2 starts at offset 730. Row d
            // + 1 is used because it holds the contents at the end of day d.
            double* stores = batch.stores + 4 * n * static_cast<size_t>(m);
            for (size_t j = 0; j < 4; ++j)
                for (size_t d = 0; d < n; ++d) stores[j * n + d] = out[kStates * (d + 1) + j];
        }
        if (flow_errors_wanted(batch.errors)) flow_errors(batch.errors, m, flow);
        status[m] = kMemberRan;
    }
    // Members dropped in either stage never reached the copying above, so their output rows are
    // cleared here and hold nothing left from before.
    for (int32_t j = 0; j < count; ++j) {
        const int64_t m = members[j];
        if (status[m] == kMemberRan) continue;
        clear_rows(batch.flow, n, m);
        clear_rows(batch.stores, 4 * n, m);
        if (flow_errors_wanted(batch.errors)) clear_rows(batch.errors.out, static_cast<size_t>(batch.errors.count), m);
    }
}

}  // namespace

void run_varnhal_batch(const VarnhalBatch& batch, int64_t count, const int64_t* order, int32_t block, int64_t alone,
                       int threads, uint8_t* status, int64_t* cost, BatchNotes& notes, ThreadPool* pool) {
    if (block < 1) block = 1;
    // The key carries what the scratch's sizes depend on, so a pool thread reuses its buffers only
    // where they fit. The longer run is enough: 3650 days with a spin-up of 365 or of none share a
    // key.
    const std::array<int64_t, 2> key{std::max(batch.days, batch.spinup), block};
    run_member_blocks<VarnhalScratch>(
        count, block, alone, threads, pool, key, notes, [&] { return varnhal_scratch(batch, block); },
        [&](VarnhalScratch& s, int64_t first, int64_t size, BatchNotes& own) {
            // Outputs are indexed by member, not by position in the order, so blocks write to
            // separate rows as long as the order names no member twice.
            varnhal_block(batch, order + first, static_cast<int32_t>(size), s, status, cost, own);
        });
}
