#include "core/piece_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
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

}  // namespace
}  // namespace quarno
