#include "core/piece_pool.hpp"

#include <gtest/gtest.h>

#if defined(__linux__)
#include <sched.h>
#endif

#include <atomic>
#include <new>
#include <thread>
#include <vector>

namespace quarno {
namespace {

TEST(PiecePool, EveryPieceRunsExactlyOnceAcrossManyJobs) {
    PiecePool pool(3);
    for (std::size_t pieces : {0u, 1u, 2u, 7u, 64u, 1000u}) {
        for (int round = 0; round < 200; ++round) {
            std::vector<std::atomic<int>> hits(pieces);
            pool.run(pieces, [&](std::size_t i) { hits[i].fetch_add(1); });
            for (std::size_t i = 0; i < pieces; ++i) ASSERT_EQ(hits[i].load(), 1) << pieces << " pieces, piece " << i;
        }
    }
}

TEST(PiecePool, WorksWithoutWorkerThreads) {
    PiecePool pool(0);
    std::vector<int> seen;
    pool.run(5, [&](std::size_t i) { seen.push_back(static_cast<int>(i)); });
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(PiecePool, JobsSeeTheWritesOfEarlierJobs) {
    PiecePool pool(4);
    std::vector<long> values(256, 0);
    for (int round = 1; round <= 50; ++round) {
        pool.run(values.size(), [&](std::size_t i) { values[i] += round; });
    }
    for (long v : values) EXPECT_EQ(v, 50 * 51 / 2);
}

// Several threads may ask the same pool for runs at once (the measuring
// workers share one for their archive searches): the runs take turns, and
// each still gets every one of its pieces exactly once.
TEST(PiecePool, RunsAskedForBySeveralThreadsTakeTurns) {
    PiecePool pool(3);
    std::vector<std::thread> callers;
    std::atomic<int> wrong{0};
    for (int c = 0; c < 4; ++c) {
        callers.emplace_back([&, c] {
            for (int round = 0; round < 300; ++round) {
                const std::size_t pieces = 1 + static_cast<std::size_t>((round * 7 + c) % 40);
                std::vector<std::atomic<int>> hits(pieces);
                pool.run(pieces, [&](std::size_t i) { hits[i].fetch_add(1); });
                for (std::size_t i = 0; i < pieces; ++i)
                    if (hits[i].load() != 1) wrong.fetch_add(1);
            }
        });
    }
    for (auto& t : callers) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

// A piece that throws on a worker (memory running out, say) must not end
// the process: the run's caller gets the exception, and the pool serves the
// next run in full.
TEST(PiecePool, AnExceptionOnAnyThreadReachesTheCallerAndThePoolGoesOn) {
    PiecePool pool(3);
    for (const std::size_t bad : {std::size_t(0), std::size_t(17), std::size_t(63)}) {
        std::atomic<int> ran{0};
        EXPECT_THROW(pool.run(64,
                              [&](std::size_t i) {
                                  if (i == bad) throw std::bad_alloc();
                                  ran.fetch_add(1);
                              }),
                     std::bad_alloc)
            << "piece " << bad;
        EXPECT_LT(ran.load(), 64);
        std::vector<std::atomic<int>> hits(100);
        pool.run(hits.size(), [&](std::size_t i) { hits[i].fetch_add(1); });
        for (std::size_t i = 0; i < hits.size(); ++i) ASSERT_EQ(hits[i].load(), 1) << "after piece " << bad << " threw";
    }
}

}  // namespace
}  // namespace quarno

#if defined(__linux__)
// A process confined to some cores (taskset, a container's share) gets one
// worker per core it may use, less one, not one per core of the machine.
TEST(PiecePool, DefaultWorkersFollowTheCoresTheProcessMayUse) {
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    std::vector<int> cpus;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &all)) cpus.push_back(c);
    for (const std::size_t n : {std::size_t(1), std::size_t(2)}) {
        if (cpus.size() < n) continue;
        cpu_set_t some;
        CPU_ZERO(&some);
        for (std::size_t i = 0; i < n; ++i) CPU_SET(cpus[i], &some);
        ASSERT_EQ(sched_setaffinity(0, sizeof some, &some), 0);
        EXPECT_EQ(quarno::PiecePool::default_workers(), n - 1);
        ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
    }
    EXPECT_EQ(quarno::PiecePool::default_workers(), cpus.size() - 1);
}
#endif
