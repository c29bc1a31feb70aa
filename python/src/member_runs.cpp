// The whole-model member runs and the threads that take their blocks.
#include "member_runs.h"

#include <string.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>
#include <memory>
#include <stdexcept>
#include <thread>

#include "host/adapter.h"
#include "kelvora/catchments.h"
#include "kelvora/messages.h"
#include "ombrith/cascade.h"
#include "varnhal/messages.h"

namespace {

// The first `alone` entries of the order run one a block (the members
// expensive enough to hold the batch's end if they shared lanes), the rest
// in blocks of `block` consecutive entries. Blocks go to whichever thread
// is free next, so that threads finish within about one block of each
// other. Each thread makes its scratch on its own first block, in
// parallel and in memory it touches first, and reuses it for the blocks
// after. Each thread's notes are its own until they are merged, in thread
// order, after all have joined.
template <typename MakeScratch, typename RunBlock>
void run_blocks(int64_t count, int32_t block, int64_t alone, int threads, BatchNotes& notes,
                MakeScratch make_scratch, RunBlock run_block) {
    if (block < 1) block = 1;
    alone = std::max<int64_t>(0, std::min(alone, count));
    const int64_t blocks = alone + (count - alone + block - 1) / block;
    const int64_t workers = std::max<int64_t>(1, std::min<int64_t>(threads, blocks));
    std::vector<BatchNotes> gathered(static_cast<size_t>(workers));
    std::vector<std::string> failures(static_cast<size_t>(workers));
    std::atomic<int64_t> next{0};
    auto work = [&](int64_t w) {
        try {
            std::unique_ptr<decltype(make_scratch())> scratch;
            for (int64_t b = next++; b < blocks; b = next++) {
                if (!scratch) scratch = std::make_unique<decltype(make_scratch())>(make_scratch());
                const int64_t first = b < alone ? b : alone + (b - alone) * block;
                const int64_t size = b < alone ? 1 : std::min<int64_t>(block, count - first);
                run_block(*scratch, first, size, gathered[static_cast<size_t>(w)]);
            }
        } catch (const std::exception& e) {
            failures[static_cast<size_t>(w)] = e.what();
            next = blocks;  // the others stop after their current block
        }
    };
    std::vector<std::thread> pool;
    for (int64_t w = 1; w < workers; ++w) pool.emplace_back(work, w);
    work(0);
    for (std::thread& t : pool) t.join();
    for (const std::string& f : failures)
        if (!f.empty()) throw std::runtime_error("a member run failed: " + f);
    for (BatchNotes& g : gathered) {
        notes.errors.insert(notes.errors.end(), g.errors.begin(), g.errors.end());
        notes.warnings.insert(notes.warnings.end(), g.warnings.begin(), g.warnings.end());
        notes.console.insert(notes.console.end(), g.console.begin(), g.console.end());
    }
}

// NaN over a member's rows of an output (`width` values a member), for a
// member that did not run.
void clear_rows(double* rows, size_t width, int64_t member) {
    if (rows == nullptr) return;
    std::fill_n(rows + static_cast<size_t>(member) * width, width, std::numeric_limits<double>::quiet_NaN());
}

std::string message_text(const HostMessage& m) { return m.message; }

// ---------------------------------------------------------------- kelvora

struct KelvoraScratch {
    int32_t block;
    std::vector<double> quick, daily, base, routed;  // block x the series of the longer run
    std::vector<double> contents, reservoirs, coefficients;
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
    s.routed.resize(4 * days);
    s.contents.resize(k * 6);
    s.reservoirs.resize(k * 3);
    s.coefficients.resize(k * 3);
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

// One run_catchments call: its members from `first` of the pointer lists.
struct KelvoraStage {
    CatchmentLanes lanes;
    int32_t days;
    const double* forcing;
    int32_t live;
    int32_t first;
    KelvoraScratch* s;
    CatchmentStop* stops;
    CatchmentConsole* console;
};

void kelvora_stage_body(void* context) {
    const KelvoraStage& st = *static_cast<KelvoraStage*>(context);
    KelvoraScratch& s = *st.s;
    const size_t f = static_cast<size_t>(st.first);
    run_catchments_in(st.lanes, st.live, st.days, s.params_of.data() + f, s.contents_of.data() + f, st.forcing,
                      s.quick_of.data() + f, s.daily_of.data() + f, s.base_of.data() + f, st.stops, st.console);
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
    // Lines a core prints through the host rather than into the members'
    // consoles can be told apart only in a block of one: such a block is
    // run again member by member (each run gives the same bits again).
    std::string printed;
    std::vector<adapter::Warning> unused;
    KelvoraStage st{batch.lanes, days, forcing, live, 0, &s, s.stops.data(), s.console.data()};
    adapter::capture(kelvora_stage_body, &st, printed, unused);
    if (live == 1) s.console[0].text += printed;
    if (live > 1 && !printed.empty()) {
        for (int32_t j = 0; j < live; ++j) {
            CatchmentConsole own;
            KelvoraStage one{batch.lanes, days, forcing, 1, j, &s, &s.stops[j], &own};
            std::string text;
            adapter::capture(kelvora_stage_body, &one, text, unused);
            s.console[j].text = own.text + text;
        }
    }

    size_t kept = 0;
    for (int32_t j = 0; j < live; ++j) {
        const int64_t slot = s.alive[static_cast<size_t>(j)];
        s.text[static_cast<size_t>(slot)] += s.console[j].text;
        if (s.stops[j].day != 0) {
            HostMessage err{};
            deficiency_message(err, s.stops[j]);
            status[members[slot]] = kMemberRefused;
            notes.errors.push_back({members[slot], err.id, message_text(err)});
            continue;
        }
        s.alive[kept++] = slot;
    }
    s.alive.resize(kept);
}

void kelvora_block(const KelvoraBatch& batch, const int64_t* members, int32_t count, KelvoraScratch& s,
                   uint8_t* status, BatchNotes& notes) {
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
            const double zero[3] = {0.0, 0.0, 0.0};
            route_cascade(spin, s.quick.data() + 4 * span * slot, zero, s.coefficients.data() + 3 * slot,
                         s.routed.data(), s.reservoirs.data() + 3 * slot);
        }
    }

    const int32_t days = batch.days;
    kelvora_stage(batch, days, batch.forcing, members, s, status, notes);
    const size_t n = static_cast<size_t>(days);
    for (const int64_t slot : s.alive) {
        const double* quick = s.quick.data() + 4 * n * slot;
        const double* base = s.base.data() + 4 * n * slot;
        double* routed = s.routed.data();
        double final_contents[3];
        route_cascade(days, quick, s.reservoirs.data() + 3 * slot, s.coefficients.data() + 3 * slot, routed,
                     final_contents);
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
    }
    for (int32_t j = 0; j < count; ++j)
        if (!s.text[static_cast<size_t>(j)].empty())
            notes.console.push_back({members[j], std::string(), s.text[static_cast<size_t>(j)]});
}

// ---------------------------------------------------------------- varnhal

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

void varnhal_stage(const VarnhalBatch& batch, int32_t days, const char* stage, const int64_t* members,
                   VarnhalScratch& s, uint8_t* status, int64_t* cost, BatchNotes& notes) {
    const int32_t live = static_cast<int32_t>(s.alive.size());
    const size_t points = static_cast<size_t>(days) + 1;
    for (int32_t j = 0; j < live; ++j) {
        const size_t slot = static_cast<size_t>(s.alive[static_cast<size_t>(j)]);
        s.initial_of[j] = s.initial.data() + kStates * slot;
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
            notes.errors.push_back({m, err.id, message_text(err)});
            continue;
        }
        if (report.forced > 0) {
            HostMessage warning{};
            minstep_message(warning, report);
            notes.warnings.push_back({m, warning.id, message_text(warning)});
        }
        s.alive[kept++] = slot;
    }
    s.alive.resize(kept);
}

void varnhal_block(const VarnhalBatch& batch, const int64_t* members, int32_t count, VarnhalScratch& s,
                   uint8_t* status, int64_t* cost, BatchNotes& notes) {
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
        for (size_t d = 0; d < n; ++d) flow[d] = out[kStates * (d + 1) + 4] - out[kStates * d + 4];
        if (batch.stores) {
            double* stores = batch.stores + 4 * n * static_cast<size_t>(m);
            for (size_t j = 0; j < 4; ++j)
                for (size_t d = 0; d < n; ++d) stores[j * n + d] = out[kStates * (d + 1) + j];
        }
        status[m] = kMemberRan;
    }
    for (int32_t j = 0; j < count; ++j) {
        const int64_t m = members[j];
        if (status[m] == kMemberRan) continue;
        clear_rows(batch.flow, n, m);
        clear_rows(batch.stores, 4 * n, m);
    }
}

}  // namespace

void run_kelvora_batch(const KelvoraBatch& batch, int64_t count, const int64_t* order, int32_t block, int64_t alone,
                       int threads, uint8_t* status, int64_t* cost, BatchNotes& notes) {
    if (block < 1) block = 1;
    for (int64_t i = 0; i < count; ++i) cost[order[i]] = 0;
    run_blocks(count, block, alone, threads, notes, [&] { return kelvora_scratch(batch, block); },
               [&](KelvoraScratch& s, int64_t first, int64_t size, BatchNotes& own) {
                   kelvora_block(batch, order + first, static_cast<int32_t>(size), s, status, own);
               });
}

void run_varnhal_batch(const VarnhalBatch& batch, int64_t count, const int64_t* order, int32_t block, int64_t alone,
                       int threads, uint8_t* status, int64_t* cost, BatchNotes& notes) {
    if (block < 1) block = 1;
    run_blocks(count, block, alone, threads, notes, [&] { return varnhal_scratch(batch, block); },
               [&](VarnhalScratch& s, int64_t first, int64_t size, BatchNotes& own) {
                   varnhal_block(batch, order + first, static_cast<int32_t>(size), s, status, cost, own);
               });
}
