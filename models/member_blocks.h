// What the two models' batches share: each thread's scratch, made on its
// first block (in parallel, in memory that thread touches first) and reused
// for the blocks after, and each thread's notes, its own until they are
// merged in thread order once all have stopped. Internal to the library.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

#include "../host/gateway.h"
#include "outcomes.h"
#include "scheduler.h"

template <typename Scratch, typename MakeScratch, typename RunBlock>
void run_member_blocks(int64_t count, int32_t block, int64_t alone, int threads, BatchNotes& notes,
                       MakeScratch make_scratch, RunBlock run_block) {
    const int workers = block_workers(count, block, alone, threads);
    std::vector<std::unique_ptr<Scratch>> scratch(static_cast<size_t>(workers));
    std::vector<BatchNotes> gathered(static_cast<size_t>(workers));
    run_blocks(count, block, alone, threads, [&](int w, int64_t first, int64_t size) {
        std::unique_ptr<Scratch>& own = scratch[static_cast<size_t>(w)];
        if (!own) own = std::make_unique<Scratch>(make_scratch());
        run_block(*own, first, size, gathered[static_cast<size_t>(w)]);
    });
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
