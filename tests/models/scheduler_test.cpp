// The plan of a batch and the loop that hands its blocks to threads.
#include <gtest/gtest.h>

#include <math.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "models/scheduler.h"
#include "models/threads.h"

namespace {

TEST(Plan, DearestFirstTiesInOrderNaNLast) {
    const std::vector<double> cost = {1.0, 5.0, NAN, 5.0, 2.0, INFINITY};
    const MemberPlan p = plan_members(cost.data(), 6, 1, 4, 0.6);
    EXPECT_EQ(p.order, (std::vector<int64_t>{5, 1, 3, 4, 0, 2}));
    EXPECT_EQ(p.block, 4);
    EXPECT_EQ(p.alone, 0) << "one thread: nothing waits on the dearest";
}

TEST(Plan, TheStiffestAloneWhereTheyWouldHoldTheEnd) {
    // 64 members of cost 100 + 130/Imax (varnhal's prediction) over
    // Imax from 2 to 5, with a stiff one, one without interception and
    // one stiffer than most.
    std::vector<double> cost(64);
    for (int m = 0; m < 64; ++m) cost[m] = 100.0 + 130.0 / (2.0 + 3.0 * m / 63.0);
    cost[10] = 100.0 + 130.0 / 0.05;
    cost[20] = 100.0;
    cost[30] = 100.0 + 130.0 / 0.2;
    struct {
        const char* why;
        double cost30;
        int threads;
        int32_t block;
        int64_t alone;
    } cases[] = {
        {"member 30 in a block still ends before member 10", 100.0 + 130.0 / 0.2, 4, 4, 1},
        {"member 30 as stiff as to hold the end too", 100.0 + 130.0 / 0.06, 4, 4, 2},
        {"blocks of one: nothing to gain alone", 100.0 + 130.0 / 0.2, 4, 1, 0},
    };
    for (const auto& c : cases) {
        cost[30] = c.cost30;
        const MemberPlan p = plan_members(cost.data(), 64, c.threads, c.block, 0.58);
        EXPECT_EQ(p.order[0], 10) << c.why;
        EXPECT_EQ(p.order[1], 30) << c.why;
        EXPECT_EQ(p.order[63], 20) << c.why;
        EXPECT_EQ(p.alone, c.alone) << c.why;
    }
}

TEST(Plan, TheBlockIsTheModelsWhenEveryThreadFillsOne) {
    EXPECT_EQ(block_for(64, 4, 4), 4);
    EXPECT_EQ(block_for(16, 4, 4), 4);
    EXPECT_EQ(block_for(15, 4, 4), 1);
    EXPECT_EQ(block_for(0, 1, 4), 1);
}

TEST(Blocks, EveryEntryOnceInItsBlock) {
    struct {
        int64_t count;
        int32_t block;
        int64_t alone;
        int threads;
    } cases[] = {{0, 4, 0, 3}, {1, 4, 0, 8}, {10, 4, 0, 1}, {10, 4, 3, 3}, {10, 4, 20, 2}, {37, 3, 5, 16}};
    for (const auto& c : cases) {
        std::vector<int> seen(static_cast<size_t>(c.count), 0);
        std::mutex lock;
        std::vector<std::pair<int64_t, int64_t>> blocks;
        std::atomic<int> most_worker{0};
        run_blocks(c.count, c.block, c.alone, c.threads, [&](int worker, int64_t first, int64_t size) {
            std::lock_guard<std::mutex> hold(lock);
            blocks.emplace_back(first, size);
            for (int64_t i = first; i < first + size; ++i) ++seen[static_cast<size_t>(i)];
            if (worker > most_worker) most_worker = worker;
        });
        for (int64_t i = 0; i < c.count; ++i) EXPECT_EQ(seen[static_cast<size_t>(i)], 1) << "entry " << i;
        const int64_t alone = c.alone < c.count ? c.alone : c.count;
        for (const auto& b : blocks) {
            if (b.first < alone)
                EXPECT_EQ(b.second, 1) << "entry " << b.first << " runs alone";
            else
                EXPECT_EQ(b.second, std::min<int64_t>(c.block, c.count - b.first));
        }
        EXPECT_LT(most_worker, block_workers(c.count, c.block, c.alone, c.threads));
        EXPECT_LE(block_workers(c.count, c.block, c.alone, c.threads), c.threads);
    }
}

TEST(Blocks, AFailureStopsTheBatchAndIsRaisedOnce) {
    for (const int threads : {1, 4}) {
        std::atomic<int> ran{0};
        try {
            run_blocks(1000, 1, 0, threads, [&](int, int64_t first, int64_t) {
                ++ran;
                if (first == 3) throw std::runtime_error("no memory for block 3");
            });
            FAIL() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "a member run failed: no memory for block 3");
        }
        if (threads == 1) {
            EXPECT_EQ(ran.load(), 4) << "no block after the failure";
        }
    }
}

TEST(Threads, EveryIndexRunsOnceAndTheCoresAreCounted) {
    std::vector<std::atomic<int>> runs(9);
    EXPECT_EQ(run_on_threads(9, [&](int k) { ++runs[static_cast<size_t>(k)]; }), 9);
    for (auto& r : runs) EXPECT_EQ(r.load(), 1);
    EXPECT_EQ(run_on_threads(0, [](int) {}), 0);
    EXPECT_GE(available_cores(), 1);
}

}  // namespace
