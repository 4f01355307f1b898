// The progress figures written once per block.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/scan/scan_progress.hpp"

namespace {

using namespace quarno::engine;
using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(ScanProgress, ConversionsSaturate) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        double value;
        std::uint64_t result;
    };
    const Case cases[] = {
        {-1.0, 0}, {-1e300, 0}, {std::nan(""), 0}, {0.0, 0}, {0.999, 0}, {1.999, 1},
        {9007199254740992.0, 9007199254740992ull}, {18446744073709549568.0, 18446744073709549568ull},
        {18446744073709551616.0, kMax}, {1e300, kMax}, {std::numeric_limits<double>::infinity(), kMax},
    };
    for (const Case& c : cases) EXPECT_EQ(saturating_u64(c.value), c.result) << c.value;
}

TEST(ScanProgress, FiguresFromCoveredBytesAndTime) {
    const auto now = std::chrono::steady_clock::now();
    ScanFields job;
    job.total_bytes = 1000ull << 20;
    job.started_at = now - seconds(10);

    record_block_progress(job, 100ull << 20, now);
    EXPECT_EQ(job.scanned_bytes, 100ull << 20);
    EXPECT_EQ(job.elapsed_secs, 10u);
    EXPECT_DOUBLE_EQ(job.speed_mb_s, 10.0);
    EXPECT_EQ(job.eta_secs, 90u);

    // The last block reaches past nothing: covered bytes never pass the total.
    record_block_progress(job, 2000ull << 20, now + milliseconds(2500));
    EXPECT_EQ(job.scanned_bytes, job.total_bytes);
    EXPECT_EQ(job.elapsed_secs, 12u);  // 12.5 s, truncated
    EXPECT_DOUBLE_EQ(job.speed_mb_s, 80.0);
    EXPECT_EQ(job.eta_secs, 0u);
}

TEST(ScanProgress, TinyElapsedTimesAndSlowRates) {
    const auto now = std::chrono::steady_clock::now();
    ScanFields job;
    job.total_bytes = 10'000'000;
    job.started_at = now;  // no time at all: counted as a millisecond
    record_block_progress(job, 1'000'000, now);
    EXPECT_EQ(job.elapsed_secs, 0u);
    EXPECT_DOUBLE_EQ(job.speed_mb_s, 1e9 / 1'048'576.0);
    EXPECT_EQ(job.eta_secs, 0u);  // 9,000,000 / 1e9 s truncates to 0

    // A clock that ran backwards still gives sane figures.
    job.started_at = now + seconds(5);
    record_block_progress(job, 1'000'000, now);
    EXPECT_EQ(job.elapsed_secs, 0u);
    EXPECT_GT(job.speed_mb_s, 0.0);

    // Too slow to estimate (at most 1 byte per second): the ETA is 0.
    job.started_at = now - seconds(100);
    record_block_progress(job, 100, now);
    EXPECT_EQ(job.eta_secs, 0u);
    record_block_progress(job, 0, now);
    EXPECT_EQ(job.speed_mb_s, 0.0);
    EXPECT_EQ(job.eta_secs, 0u);
    EXPECT_DOUBLE_EQ(elapsed_seconds(now, now), 0.001);
    EXPECT_DOUBLE_EQ(elapsed_seconds(now, now + std::chrono::nanoseconds(1'500'000'000)), 1.5);
}

}  // namespace
