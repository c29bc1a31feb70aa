// The plan of a batch and the threads that take its blocks.
#include "scheduler.h"

#include <math.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <numeric>
#include <stdexcept>
#include <string>

#include "threads.h"

int32_t block_for(int64_t count, int threads, int32_t model_block, int32_t most_block) {
    if (count < static_cast<int64_t>(threads) * model_block) return 1;
    if (most_block <= model_block) return model_block;
    const int64_t even = threads <= 1 ? count : count / (static_cast<int64_t>(threads) * kBlocksAThread);
    return static_cast<int32_t>(std::max<int64_t>(model_block, std::min<int64_t>(even, most_block)));
}

namespace {

// max and argmin as the plan reads them: a NaN (inf - inf where costs are
// infinite) wins both, so that such a plan is at least well defined.
double max_of(double a, double b) { return isnan(a) || isnan(b) ? NAN : (a > b ? a : b); }

}  // namespace

MemberPlan plan_members(const double* cost, int64_t count, int threads, int32_t block, double lane_cost,
                        int32_t lanes) {
    MemberPlan plan;
    plan.block = block < 1 ? 1 : block;
    plan.alone = 0;
    plan.order.resize(static_cast<size_t>(count));
    std::iota(plan.order.begin(), plan.order.end(), int64_t{0});
    // Dearest first; a NaN cost, which no model predicts, last.
    std::stable_sort(plan.order.begin(), plan.order.end(), [cost](int64_t a, int64_t b) {
        const double x = -cost[a], y = -cost[b];
        return isnan(y) ? !isnan(x) : x < y;
    });
    if (threads <= 1 || plan.block <= 1) return plan;

    // For k = 0..count members alone: the dearest alone, the block after
    // them, and the threads' mean load with the rest sharing lanes.
    std::vector<double> before(static_cast<size_t>(count) + 1, 0.0);  // cost of the first k members
    for (int64_t k = 0; k < count; ++k) before[k + 1] = before[k] + cost[plan.order[k]];
    const bool refilled = lanes > 0 && plan.block > lanes;
    const double share = static_cast<double>(refilled ? lanes : plan.block) * lane_cost;
    const double total = before[count];
    double best = 0.0;
    for (int64_t k = 0; k <= count; ++k) {
        const double longest = k > 0 ? cost[plan.order[0]] : 0.0;
        double first_block = k < count ? share * cost[plan.order[k]] : 0.0;
        if (refilled && k < count)
            first_block = max_of(first_block, lane_cost * (before[std::min(count, k + plan.block)] - before[k]));
        const double mean = (before[k] + lane_cost * (total - before[k])) / threads;
        const double end = max_of(max_of(longest, first_block), mean);
        if (k == 0 || (!isnan(best) && (isnan(end) || end < best))) {
            best = end;
            plan.alone = k;
        }
    }
    return plan;
}

int64_t block_count(int64_t count, int32_t block, int64_t alone) {
    if (block < 1) block = 1;
    alone = std::max<int64_t>(0, std::min(alone, count));
    return alone + (count - alone + block - 1) / block;
}

int64_t block_at(int64_t first, int32_t block, int64_t alone) {
    if (block < 1) block = 1;
    return first < alone ? first : alone + (first - alone) / block;
}

namespace {

// Runs block b: one entry for each of the first `alone`, then `block` consecutive entries.
void run_block_at(int64_t b, int64_t count, int32_t block, int64_t alone,
                  const std::function<void(int, int64_t, int64_t)>& run_block, int worker) {
    const int64_t first = b < alone ? b : alone + (b - alone) * block;
    run_block(worker, first, b < alone ? 1 : std::min<int64_t>(block, count - first));
}

}  // namespace

int block_workers(int64_t count, int32_t block, int64_t alone, int threads) {
    if (block < 1) block = 1;
    alone = std::max<int64_t>(0, std::min(alone, count));
    return static_cast<int>(std::max<int64_t>(1, std::min<int64_t>(threads, block_count(count, block, alone))));
}

void run_blocks(int64_t count, int32_t block, int64_t alone, int threads,
                const std::function<void(int worker, int64_t first, int64_t size)>& run_block, ThreadPool* pool) {
    if (block < 1) block = 1;
    alone = std::max<int64_t>(0, std::min(alone, count));
    const int64_t blocks = block_count(count, block, alone);
    if (thread_pool_usable(pool)) {
        const std::string failure =
            run_on_pool(pool, blocks, [&](int w, int64_t b) { run_block_at(b, count, block, alone, run_block, w); });
        if (!failure.empty()) throw std::runtime_error("a member run failed: " + failure);
        return;
    }
    const int workers = block_workers(count, block, alone, threads);
    std::vector<std::string> failures(static_cast<size_t>(workers));
    std::atomic<int64_t> next{0};
    run_on_threads(workers, [&](int w) {
        try {
            for (int64_t b = next++; b < blocks; b = next++) run_block_at(b, count, block, alone, run_block, w);
        } catch (const std::exception& e) {
            failures[static_cast<size_t>(w)] = e.what();
            next = blocks;  // the others stop after their current block
        } catch (...) {
            failures[static_cast<size_t>(w)] = "unknown failure";
            next = blocks;
        }
    });
    for (const std::string& f : failures)
        if (!f.empty()) throw std::runtime_error("a member run failed: " + f);
}
