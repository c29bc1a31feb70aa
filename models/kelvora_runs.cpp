// kelvora's members: the land model over the spin-up and the record, its
// quick flow routed through ombrith's cascade, the daily sums.
#include <string.h>

#include <string>
#include <vector>

#include "../kelvora/messages.h"
#include "member_blocks.h"
#include "../ombrith/cascade.h"
#include "whole_models.h"

void kelvora_initial_contents(const double* set, double* contents) {
    const double uztwm = set[0], uzfwm = set[1], lztwm = set[7], lzfsm = set[8], lzfpm = set[9];
    const double f = kInitialFill;
    contents[0] = f * uztwm;
    contents[1] = f * uzfwm;
    contents[2] = f * lztwm;
    contents[3] = f * lzfsm;
    contents[4] = f * lzfpm;
    contents[5] = f * (uztwm + lztwm);
}

void kelvora_forcing(int32_t days, const double* P, const double* Ep, double* forcing) {
    const size_t n = static_cast<size_t>(days);
    for (size_t d = 0; d < n; ++d) {
        forcing[d] = Ep[d];
        const double quarter = P[d] / 4.0;
        for (size_t k = 1; k <= 4; ++k) forcing[k * n + d] = quarter;
    }
}

void kelvora_predicted_cost(int64_t count, double* cost) { std::fill_n(cost, count, 1.0); }

namespace {

struct KelvoraScratch {
    int32_t block;
    std::vector<double> quick, daily, base, routed;  // block x the series of the longer run
    std::vector<double> contents, reservoirs, coefficients, ends;
    // The live members' routings, as route_cascades takes them.
    std::vector<const double*> route_in, route_from, route_k;
    std::vector<double*> route_out, route_end;
    std::vector<CatchmentStop> stops;
    std::vector<CatchmentConsole> console;
    std::vector<std::string> text;
    std::vector<const double*> params_of, contents_of;
    std::vector<double*> quick_of, daily_of, base_of;
    std::vector<int64_t> alive;
};

KelvoraScratch kelvora_scratch(const KelvoraBatch& batch, int32_t block) {
    const size_t days = static_cast<size_t>(std::max(batch.days, batch.spinup));
    const size_t k = static_cast<size_t>(block);
    KelvoraScratch s;
    s.block = block;
    s.quick.resize(k * 4 * days);
    s.daily.resize(k * 6 * days);
    s.base.resize(k * 4 * days);
    s.routed.resize(k * 4 * days);
    s.contents.resize(k * 6);
    s.reservoirs.resize(k * 3);
    s.coefficients.resize(k * 3);
    s.ends.resize(k * 3);
    s.route_in.resize(k);
    s.route_from.resize(k);
    s.route_k.resize(k);
    s.route_out.resize(k);
    s.route_end.resize(k);
    s.stops.resize(k);
    s.console.resize(k);
    s.text.resize(k);
    s.params_of.resize(k);
    s.contents_of.resize(k);
    s.quick_of.resize(k);
    s.daily_of.resize(k);
    s.base_of.resize(k);
    s.alive.reserve(k);
    return s;
}

// One run of the land model for the block's live members (slots
// s.alive[j] of the block); members stopped by a deficiency leave `alive`
// refused. Console lines go to each member's text.
void kelvora_stage(const KelvoraBatch& batch, int32_t days, const double* forcing, const int64_t* members,
                   KelvoraScratch& s, uint8_t* status, BatchNotes& notes) {
    const int32_t live = static_cast<int32_t>(s.alive.size());
    const size_t span = static_cast<size_t>(days);
    for (int32_t j = 0; j < live; ++j) {
        const size_t slot = static_cast<size_t>(s.alive[static_cast<size_t>(j)]);
        s.params_of[j] = batch.params + 13 * members[slot];
        s.contents_of[j] = s.contents.data() + 6 * slot;
        s.quick_of[j] = s.quick.data() + 4 * span * slot;
        s.daily_of[j] = s.daily.data() + 6 * span * slot;
        s.base_of[j] = s.base.data() + 4 * span * slot;
        s.console[j].text.clear();
    }
    run_catchments_in(batch.lanes, live, days, s.params_of.data(), s.contents_of.data(), forcing, s.quick_of.data(),
                      s.daily_of.data(), s.base_of.data(), s.stops.data(), s.console.data());

    size_t kept = 0;
    for (int32_t j = 0; j < live; ++j) {
        const int64_t slot = s.alive[static_cast<size_t>(j)];
        s.text[static_cast<size_t>(slot)] += s.console[j].text;
        if (s.stops[j].day != 0) {
            HostMessage err{};
            deficiency_message(err, s.stops[j]);
            status[members[slot]] = kMemberRefused;
            notes.errors.push_back(member_note(members[slot], err));
            continue;
        }
        s.alive[kept++] = slot;
    }
    s.alive.resize(kept);
}

// Routes the live members' quick flow of `days` days side by side, each
// from its reservoirs' contents (3 a slot in `from`, or empty reservoirs
// where it is null) into a routed series of its own (s.routed, one a live
// member in their order), its last contents into `ends` (3 a slot).
void route_alive(KelvoraScratch& s, int32_t days, const double* from, double* ends) {
    const double empty[3] = {0.0, 0.0, 0.0};
    const size_t span = static_cast<size_t>(days);
    int32_t j = 0;
    for (const int64_t slot : s.alive) {
        s.route_in[j] = s.quick.data() + 4 * span * slot;
        s.route_from[j] = from ? from + 3 * slot : empty;
        s.route_k[j] = s.coefficients.data() + 3 * slot;
        s.route_out[j] = s.routed.data() + 4 * span * j;
        s.route_end[j] = ends + 3 * slot;
        ++j;
    }
    route_cascades(j, days, s.route_in.data(), s.route_from.data(), s.route_k.data(), s.route_out.data(),
                   s.route_end.data());
}

void kelvora_block(const KelvoraBatch& batch, const int64_t* members, int32_t count, KelvoraScratch& s, uint8_t* status,
                   BatchNotes& notes) {
    s.alive.clear();
    for (int32_t j = 0; j < count; ++j) {
        const int64_t m = members[j];
        memcpy(s.contents.data() + 6 * j, batch.contents + 6 * m, 6 * sizeof(double));
        for (int k = 0; k < 3; ++k) {
            s.reservoirs[3 * j + k] = 0.0;
            s.coefficients[3 * j + k] = batch.kroute[m];
        }
        s.text[static_cast<size_t>(j)].clear();
        s.alive.push_back(j);
    }

    const int32_t spin = batch.spinup;
    if (spin > 0) {
        kelvora_stage(batch, spin, batch.spin_forcing, members, s, status, notes);
        const size_t span = static_cast<size_t>(spin);
        for (const int64_t slot : s.alive) {
            const double* daily = s.daily.data() + 6 * span * slot;
            for (size_t k = 0; k < 6; ++k) s.contents[6 * slot + k] = daily[k * span + span - 1];
        }
        route_alive(s, spin, nullptr, s.reservoirs.data());
    }

    const int32_t days = batch.days;
    kelvora_stage(batch, days, batch.forcing, members, s, status, notes);
    const size_t n = static_cast<size_t>(days);
    route_alive(s, days, s.reservoirs.data(), s.ends.data());
    for (size_t j = 0; j < s.alive.size(); ++j) {
        const int64_t slot = s.alive[j];
        const double* quick = s.quick.data() + 4 * n * slot;
        const double* base = s.base.data() + 4 * n * slot;
        const double* routed = s.route_out[j];
        const int64_t m = members[slot];
        double* flow = batch.flow + static_cast<size_t>(m) * n;
        // The day's four sub-steps of routed quick flow + baseflow, added
        // in their order.
        for (size_t d = 0; d < n; ++d) {
            const double* r = routed + 4 * d;
            const double* b = base + 4 * d;
            flow[d] = (((r[0] + b[0]) + (r[1] + b[1])) + (r[2] + b[2])) + (r[3] + b[3]);
        }
        if (batch.quick_sum) {
            double* q = batch.quick_sum + static_cast<size_t>(m) * n;
            double* rs = batch.routed_sum + static_cast<size_t>(m) * n;
            double* bs = batch.base_sum + static_cast<size_t>(m) * n;
            for (size_t d = 0; d < n; ++d) {
                q[d] = ((quick[4 * d] + quick[4 * d + 1]) + quick[4 * d + 2]) + quick[4 * d + 3];
                rs[d] = ((routed[4 * d] + routed[4 * d + 1]) + routed[4 * d + 2]) + routed[4 * d + 3];
                bs[d] = ((base[4 * d] + base[4 * d + 1]) + base[4 * d + 2]) + base[4 * d + 3];
            }
            memcpy(batch.stores + 6 * n * static_cast<size_t>(m), s.daily.data() + 6 * n * slot,
                   6 * n * sizeof(double));
        }
        if (flow_errors_wanted(batch.errors)) flow_errors(batch.errors, m, flow);
        status[m] = kMemberRan;
    }
    for (int32_t j = 0; j < count; ++j) {
        const int64_t m = members[j];
        if (status[m] == kMemberRan) continue;
        clear_rows(batch.flow, n, m);
        clear_rows(batch.quick_sum, n, m);
        clear_rows(batch.routed_sum, n, m);
        clear_rows(batch.base_sum, n, m);
        clear_rows(batch.stores, 6 * n, m);
        if (flow_errors_wanted(batch.errors)) clear_rows(batch.errors.out, static_cast<size_t>(batch.errors.count), m);
    }
    for (int32_t j = 0; j < count; ++j)
        if (!s.text[static_cast<size_t>(j)].empty())
            notes.console.push_back({members[j], std::string(), s.text[static_cast<size_t>(j)]});
}

}  // namespace

void run_kelvora_batch(const KelvoraBatch& batch, int64_t count, const int64_t* order, int32_t block, int64_t alone,
                       int threads, uint8_t* status, int64_t* cost, BatchNotes& notes, ThreadPool* pool) {
    if (block < 1) block = 1;
    const std::array<int64_t, 2> key{std::max(batch.days, batch.spinup), block};
    for (int64_t i = 0; i < count; ++i) cost[order[i]] = 0;
    run_member_blocks<KelvoraScratch>(
        count, block, alone, threads, pool, key, notes, [&] { return kelvora_scratch(batch, block); },
        [&](KelvoraScratch& s, int64_t first, int64_t size, BatchNotes& own) {
            kelvora_block(batch, order + first, static_cast<int32_t>(size), s, status, own);
        });
}
