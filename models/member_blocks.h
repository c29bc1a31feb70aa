// What the two models' batches share: each thread's scratch, made on its
// first block (in parallel, in memory that thread touches first) and reused
// for the blocks after (and for later calls on a pool's threads), and each
// block's notes, its own until they are merged in the blocks' order once
// all have ended. Internal to the library.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <typeinfo>
#include <vector>

#include "../host/gateway.h"
#include "outcomes.h"
#include "scheduler.h"

// A thread's scratch of type Scratch for `key`: the one it kept when made
// for the same key, else a new one from make_scratch().
template <typename Scratch, typename MakeScratch>
Scratch& scratch_for(WorkerScratch& kept, const std::array<int64_t, 2>& key, MakeScratch make_scratch) {
    if (kept.data == nullptr || kept.kind != &typeid(Scratch) || kept.key != key) {
        kept.data.reset();  // the old one freed before the new one is made
        kept.data = std::make_shared<Scratch>(make_scratch());
        kept.kind = &typeid(Scratch);
        kept.key = key;
    }
    return *static_cast<Scratch*>(kept.data.get());
}

// Runs the blocks (run_blocks), each with its thread's scratch: the pool's
// threads (and its callers' slots) keep theirs between calls while `key`
// (what the scratch's sizes depend on) stays the same; without a pool each
// call makes its own. Each block's notes are its own until all have ended,
// then merged in the blocks' order.
template <typename Scratch, typename MakeScratch, typename RunBlock>
void run_member_blocks(int64_t count, int32_t block, int64_t alone, int threads, ThreadPool* pool,
                       const std::array<int64_t, 2>& key, BatchNotes& notes, MakeScratch make_scratch,
                       RunBlock run_block) {
    const bool pooled = thread_pool_usable(pool);
    alone = std::max<int64_t>(0, std::min(alone, count));
    std::vector<WorkerScratch> own(pooled ? 0 : static_cast<size_t>(block_workers(count, block, alone, threads)));
    std::vector<BatchNotes> gathered(static_cast<size_t>(block_count(count, block, alone)));
    run_blocks(
        count, block, alone, threads,
        [&](int w, int64_t first, int64_t size) {
            WorkerScratch& kept = pooled ? pool_scratch(pool, w) : own[static_cast<size_t>(w)];
            run_block(scratch_for<Scratch>(kept, key, make_scratch), first, size,
                      gathered[static_cast<size_t>(block_at(first, block, alone))]);
        },
        pool);
    for (BatchNotes& g : gathered) {
        notes.errors.insert(notes.errors.end(), g.errors.begin(), g.errors.end());
        notes.warnings.insert(notes.warnings.end(), g.warnings.begin(), g.warnings.end());
        notes.console.insert(notes.console.end(), g.console.begin(), g.console.end());
    }
}

// NaN over a member's rows of an output (`width` values a member), for a
// member that did not run.
inline void clear_rows(double* rows, size_t width, int64_t member) {
    if (rows == nullptr) return;
    std::fill_n(rows + static_cast<size_t>(member) * width, width, std::numeric_limits<double>::quiet_NaN());
}

inline MemberNote member_note(int64_t member, const HostMessage& m) { return MemberNote{member, m.id, m.message}; }
