// How a batch of members is spread over threads: which members go first,
// which run alone, how many share a block, and the loop that hands the
// blocks to the threads.
#pragma once

#include <stdint.h>

#include <functional>
#include <vector>

#include "threads.h"

struct MemberPlan {
    std::vector<int64_t> order;  // the members, the most expensive first
    int32_t block;               // members a block after the first `alone`
    int64_t alone;               // the first `alone` of the order run one a block
};

// The block a batch takes: the model's own (its cores' lanes) when every
// thread gets a full block, else 1. A block lasts as long as its dearest
// member whatever its lanes hold, so part-filled blocks would cost more
// than the members alone. Where the lanes refill from their block
// (most_block > model_block), a block of more members keeps them full for
// longer: on one thread the whole batch (up to most_block), on more as
// many as still leave every thread kBlocksAThread blocks to even out the
// threads' ends.
inline constexpr int64_t kBlocksAThread = 4;
int32_t block_for(int64_t count, int threads, int32_t model_block, int32_t most_block);

// The lanes plan_members reads a block as refilling: the model's block where
// its blocks may hold more (most_block > model_block), else 0.
inline int32_t refilled_lanes(int32_t model_block, int32_t most_block) {
    return most_block > model_block ? model_block : 0;
}

// The plan for `count` members of expected costs cost[m] (relative; not
// NaN), on `threads` threads in blocks of `block`: the members most
// expensive first (ties in their own order). A block lasts as long as its
// dearest member, each of its steps costing block * lane_cost of a
// member's step alone, so a member far dearer than the rest holds up the
// batch's end unless it runs alone; but alone it takes its thread's time
// without sharing it. Where a block holds more members than its `lanes`
// (lanes > 0) and a lane takes the block's next member when its own ends,
// the block lasts lane_cost times the sum of its members' costs, at least
// its dearest member's in full lanes. `alone` is the count that minimises
// the batch's expected end: the longest of the dearest member alone, the
// first block after the members alone, and the threads' mean load.
MemberPlan plan_members(const double* cost, int64_t count, int threads, int32_t block, double lane_cost,
                        int32_t lanes = 0);

// The threads run_blocks starts (the calling thread among them): no more
// than there are blocks.
int block_workers(int64_t count, int32_t block, int64_t alone, int threads);

// Runs run_block(worker, first, size) for every block of the entries
// 0..count-1 of an order: the first `alone` entries one a block, the rest
// in blocks of `block` consecutive entries, each block once, on
// block_workers(...) threads (worker 0 the calling thread). Blocks go to
// whichever thread is free next, so that threads finish within about one
// block of each other. Where the system refuses a thread, the others take
// its blocks. Throws std::runtime_error, once every thread has stopped,
// when a block threw (the others stop after their current block).
//
// Given a pool this process may use (thread_pool_usable), the blocks run
// on its threads and the calling thread instead (worker as run_on_pool
// names it, `threads` unused), beside the blocks of other calls on the
// same pool; the call returns once its own blocks have ended, and a
// block's failure is this call's alone.
void run_blocks(int64_t count, int32_t block, int64_t alone, int threads,
                const std::function<void(int worker, int64_t first, int64_t size)>& run_block,
                ThreadPool* pool = nullptr);

// The blocks of a batch, and the block that starts at entry `first`.
int64_t block_count(int64_t count, int32_t block, int64_t alone);
int64_t block_at(int64_t first, int32_t block, int64_t alone);
