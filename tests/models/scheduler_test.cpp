// The plan of a batch, the loop that hands its blocks to threads, and the
// pool of threads kept over many batches.
#include <gtest/gtest.h>

#include <math.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "models/scheduler.h"
#include "models/member_blocks.h"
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
    struct {
        int64_t count;
        int threads;
        int32_t most_block;
        int32_t block;
    } cases[] = {
        // Lanes that do not refill: the lanes' block or one.
        {64, 4, 4, 4}, {16, 4, 4, 4}, {15, 4, 4, 1}, {0, 1, 4, 1}, {1000, 1, 4, 4},
        // Lanes that refill: one thread takes the batch up to the most,
        // more threads blocks that leave each of them kBlocksAThread.
        {3, 1, 16, 1}, {9, 1, 16, 9}, {32, 1, 16, 16}, {32, 2, 16, 4}, {32, 8, 16, 4}, {31, 8, 16, 1},
        {160, 2, 16, 16}, {100, 2, 16, 12}, {1000, 8, 16, 16},
    };
    for (const auto& c : cases)
        EXPECT_EQ(block_for(c.count, c.threads, 4, c.most_block), c.block)
            << c.count << " members, " << c.threads << " threads, at most " << c.most_block;
    for (const auto& c : cases) {
        const int32_t b = block_for(c.count, c.threads, 4, c.most_block);
        if (c.threads > 1 && b > 4) {
            EXPECT_GE(block_count(c.count, b, 0), c.threads * kBlocksAThread) << c.count;
        }
    }
}

TEST(Plan, ARefilledBlockLastsItsMembersNotItsDearestTimesItsSize) {
    // 160 members of varnhal's predicted cost (Imax from 2 to 5) on 2
    // threads in blocks of 16, one of them dearer. Read as 16 members
    // stepping together to the dearest's end, its block would cost 16 x
    // 0.58 times the dearest; on four lanes that refill it costs 0.58
    // times its members' sum (at least the dearest in full lanes), so a
    // member at Imax 0.1 shares its block and ends within the threads'
    // load, and only one far dearer still runs alone.
    std::vector<double> cost(160);
    for (int m = 0; m < 160; ++m) cost[m] = 100.0 + 130.0 / (2.0 + 3.0 * m / 159.0);
    struct {
        double imax;
        int64_t stepped, refilled;
    } cases[] = {{0.1, 1, 0}, {0.02, 1, 1}, {2.0, 0, 0}};
    for (const auto& c : cases) {
        cost[10] = 100.0 + 130.0 / c.imax;
        const MemberPlan stepped = plan_members(cost.data(), 160, 2, 16, 0.58);
        const MemberPlan refilled = plan_members(cost.data(), 160, 2, 16, 0.58, 4);
        EXPECT_EQ(stepped.alone, c.stepped) << "Imax " << c.imax;
        EXPECT_EQ(refilled.alone, c.refilled) << "Imax " << c.imax;
        EXPECT_EQ(refilled.order, stepped.order);
        // No more members than lanes: the block steps together as before.
        EXPECT_EQ(plan_members(cost.data(), 160, 2, 4, 0.58, 4).alone, plan_members(cost.data(), 160, 2, 4, 0.58).alone);
    }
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

using Pool = std::unique_ptr<ThreadPool, void (*)(ThreadPool*)>;

Pool make_pool(int threads, const std::function<bool(int)>& may_start = nullptr) {
    return Pool(start_thread_pool(threads, may_start), stop_thread_pool);
}

// A caller's batches on a pool: every entry of each seen once, in blocks
// of its own, by the pool's threads; `fail_at` an entry whose block throws.
struct Caller {
    int64_t count;
    int32_t block;
    int64_t alone;
    int64_t fail_at = -1;
    std::vector<int> seen{};
    std::string failure{};
    int most_worker = -1;

    void run(ThreadPool* pool) {
        seen.assign(static_cast<size_t>(count), 0);
        failure.clear();
        std::mutex lock;
        try {
            run_blocks(
                count, block, alone, 1,
                [&](int worker, int64_t first, int64_t size) {
                    std::lock_guard<std::mutex> hold(lock);
                    if (worker > most_worker) most_worker = worker;
                    for (int64_t i = first; i < first + size; ++i) ++seen[static_cast<size_t>(i)];
                    if (fail_at >= first && fail_at < first + size) throw std::runtime_error("block " + std::to_string(first));
                },
                pool);
        } catch (const std::runtime_error& e) {
            failure = e.what();
        }
    }
};

TEST(Pool, CallersSharingAPoolGetTheirOwnBlocksOnceAndTheirOwnFailures) {
    const Pool pool = make_pool(3);
    ASSERT_EQ(thread_pool_size(pool.get()), 3);
    ASSERT_TRUE(thread_pool_usable(pool.get()));
    // Rounds of two callers at once; the second's entry 17 fails in every
    // other round, which must not touch the first's batch nor the next round.
    for (int round = 0; round < 40; ++round) {
        Caller a{200, 4, 3}, b{90, 1, 0, round % 2 ? 17 : -1};
        std::thread other([&] { b.run(pool.get()); });
        a.run(pool.get());
        other.join();
        EXPECT_EQ(a.failure, "") << "round " << round;
        for (int64_t i = 0; i < a.count; ++i) ASSERT_EQ(a.seen[static_cast<size_t>(i)], 1) << "entry " << i;
        if (round % 2) {
            EXPECT_EQ(b.failure, "a member run failed: block 17") << "round " << round;
            for (int seen : b.seen) ASSERT_LE(seen, 1);
        } else {
            EXPECT_EQ(b.failure, "") << "round " << round;
            for (int64_t i = 0; i < b.count; ++i) ASSERT_EQ(b.seen[static_cast<size_t>(i)], 1) << "entry " << i;
        }
        EXPECT_LT(a.most_worker, 3 + 2) << "the pool's threads, then a slot for each caller";
        EXPECT_LT(b.most_worker, 3 + 2);
    }
}

TEST(Pool, ACallWaitsOnlyForItsOwnBlocks) {
    // The first caller's one block holds a thread until the second caller
    // has returned: the second's blocks must run beside it.
    const Pool pool = make_pool(2);
    std::mutex lock;
    std::condition_variable changed;
    bool held = false, second_done = false;
    std::thread first([&] {
        run_blocks(1, 1, 0, 1,
                   [&](int, int64_t, int64_t) {
                       std::unique_lock<std::mutex> hold(lock);
                       held = true;
                       changed.notify_all();
                       // A guard against a hang, not a timing: the second
                       // caller needs a moment.
                       EXPECT_TRUE(changed.wait_for(hold, std::chrono::minutes(2), [&] { return second_done; }));
                   },
                   pool.get());
    });
    {
        std::unique_lock<std::mutex> hold(lock);
        changed.wait(hold, [&] { return held; });
    }
    Caller second{50, 4, 0};
    second.run(pool.get());
    {
        std::lock_guard<std::mutex> hold(lock);
        second_done = true;
        changed.notify_all();
    }
    first.join();
    for (int seen : second.seen) EXPECT_EQ(seen, 1);
}

TEST(Pool, RefusedThreadsLeaveTheOthersTheWork) {
    struct {
        const char* why;
        std::function<bool(int)> may_start;
        int size;
    } cases[] = {
        {"two of four refused", [](int k) { return k != 0 && k != 2; }, 2},
        {"every thread refused: the caller runs its blocks alone", [](int) { return false; }, 0},
    };
    for (const auto& c : cases) {
        const Pool pool = make_pool(4, c.may_start);
        EXPECT_EQ(thread_pool_size(pool.get()), c.size) << c.why;
        Caller caller{37, 3, 5};
        caller.run(pool.get());
        EXPECT_EQ(caller.failure, "") << c.why;
        for (int seen : caller.seen) EXPECT_EQ(seen, 1) << c.why;
        EXPECT_LT(caller.most_worker, c.size + 1) << c.why;
    }
}

TEST(Pool, AThreadKeepsItsScratchWhileTheKeyIsTheSame) {
    // No thread of the pool's own: the caller, in its slot, runs every block.
    const Pool pool = make_pool(0);
    int made = 0;
    auto make = [&] {
        ++made;
        return std::vector<double>(8, 1.0);
    };
    const std::array<int64_t, 2> keys[] = {{100, 4}, {100, 4}, {100, 1}, {200, 1}, {200, 1}};
    std::vector<double>* last = nullptr;
    for (const auto& key : keys)
        run_blocks(1, 1, 0, 1,
                   [&](int w, int64_t, int64_t) {
                       last = &scratch_for<std::vector<double>>(pool_scratch(pool.get(), w), key, make);
                   },
                   pool.get());
    EXPECT_EQ(made, 3) << "made anew for each new key only";
    EXPECT_EQ(last->size(), 8u);
    // A scratch of another type for the same key is made anew too.
    run_blocks(1, 1, 0, 1,
               [&](int w, int64_t, int64_t) {
                   scratch_for<std::vector<int>>(pool_scratch(pool.get(), w), {200, 1}, [] { return std::vector<int>(2); });
               },
               pool.get());
    EXPECT_EQ(pool_scratch(pool.get(), 0).kind, &typeid(std::vector<int>)) << "the caller's slot";
}

}  // namespace
