/*
 * Pins the exact text produced by the byte and time formatters and by the progress bar that shows
 * their output. The formatter tests compare single values with fixed strings. The bar tests mostly
 * call render with a chosen elapsed time and colour flag, so no real clock affects the result. One
 * test also reads back what a bar wrote to the temporary file owned by the fixture.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "cli/progress_bar.hpp"

namespace quarno::cli {
namespace {

using namespace std::chrono_literals;

TEST(HumanBytes, BinaryUnitsWithTwoDecimals) {
    // The unit is picked before rounding: 1048575 is still below 1 MiB, so it prints as 1024.00
    // KiB. A tenth of a MiB is 104857.6 bytes, hence 104858 for 10.10.
    const std::vector<std::pair<std::uint64_t, std::string>> cases = {
        {0, "0 B"},
        {1, "1 B"},
        {1023, "1023 B"},
        {1024, "1.00 KiB"},
        {1536, "1.50 KiB"},
        {1048575, "1024.00 KiB"},
        {1048576, "1.00 MiB"},
        {10 * 1048576 + 104858, "10.10 MiB"},
        {3ull << 30, "3.00 GiB"},
        {1ull << 40, "1.00 TiB"},
        {1ull << 50, "1.00 PiB"},
        {1ull << 60, "1.00 EiB"},
        {UINT64_MAX, "16.00 EiB"},
    };
    for (const auto& [n, text] : cases) EXPECT_EQ(human_bytes(n), text) << n;
}

TEST(ElapsedPrecise, HoursMinutesSeconds) {
    EXPECT_EQ(elapsed_precise(0s), "00:00:00");
    EXPECT_EQ(elapsed_precise(3723s), "01:02:03");
    // Negative durations are clamped to zero instead of printing a sign.
    EXPECT_EQ(elapsed_precise(-5s), "00:00:00");
}

TEST(HumanDurationCompact, LargestWholeUnit) {
    EXPECT_EQ(human_duration_compact(0s), "0s");
    EXPECT_EQ(human_duration_compact(59s), "59s");
    EXPECT_EQ(human_duration_compact(-1s), "0s");
}

class ProgressBarTest : public ::testing::Test {
protected:
    // A bar drawing into a scratch file, not the test's own output.
    ProgressBar bar(std::uint64_t total, std::uint64_t position) { return ProgressBar(total, position, sink_, false); }
    void TearDown() override { std::fclose(sink_); }
    std::string drawn() {
        std::fflush(sink_);
        std::rewind(sink_);
        std::string out;
        // The int keeps EOF distinct from a 0xFF byte.
        for (int c; (c = std::fgetc(sink_)) != EOF;) out += static_cast<char>(c);
        return out;
    }
    std::FILE* sink_ = std::tmpfile();
};

TEST_F(ProgressBarTest, RendersTheTemplateWithFortyCells) {
    EXPECT_EQ(bar(1048576, 0).render(0s, false),
              "[00:00:00] [----------------------------------------] 0 B/1.00 MiB (0s)");
    EXPECT_EQ(bar(1048576, 1048576).render(65s, false),
              "[00:01:05] [########################################] 1.00 MiB/1.00 MiB (0s)");
    // 2048 bytes took 10 s, so the other 2048 are estimated at 10 s as well.
    ProgressBar half = bar(4096, 0);
    half.set_position(2048);
    EXPECT_EQ(half.render(10s, false),
              "[00:00:10] [####################>-------------------] 2.00 KiB/4.00 KiB (10s)");
    // One byte of 40000 fills no whole cell, yet the head is drawn.
    ProgressBar just_started = bar(40000, 0);
    just_started.set_position(1);
    EXPECT_EQ(just_started.render(0s, false),
              "[00:00:00] [>---------------------------------------] 1 B/39.06 KiB (0s)");
}

TEST_F(ProgressBarTest, ColouredCellsAreCyanThenBlue) {
    ProgressBar b = bar(4, 0);
    // A quarter of 40 cells is 10 filled; the head shares their cyan and 29 blue cells remain.
    b.set_position(1);
    const std::string frame = b.render(0s, true);
    EXPECT_NE(frame.find("[\x1b[36m##########>\x1b[0m\x1b[34m-----------------------------\x1b[0m]"),
              std::string::npos)
        << frame;
}

TEST_F(ProgressBarTest, ATotalOfZeroIsDrawnFull) {
    EXPECT_EQ(bar(0, 0).render(0s, false), "[00:00:00] [########################################] 0 B/0 B (0s)");
}

TEST_F(ProgressBarTest, StartsAtItsStartPositionAndFinishesFull) {
    {
        ProgressBar b = bar(8192, 4096);
        EXPECT_EQ(b.render(0s, false),
                  "[00:00:00] [####################>-------------------] 4.00 KiB/8.00 KiB (0s)");
        b.finish();
        EXPECT_EQ(b.render(0s, false),
                  "[00:00:00] [########################################] 8.00 KiB/8.00 KiB (0s)");
    }
    // Off a terminal each drawing is a plain line; the last one is the full bar.
    const std::string out = drawn();
    ASSERT_FALSE(out.empty());
    ASSERT_EQ(out.back(), '\n');
    // Searching from size() - 2 skips the final newline. With a single line rfind gives npos, and
    // npos + 1 wraps to 0, the start of the text.
    const std::string last = out.substr(out.rfind('\n', out.size() - 2) + 1);
    // Everything up to the first space is the real elapsed time, which varies between runs, so it
    // is cut off.
    EXPECT_EQ(last.substr(last.find(' ') + 1), "[########################################] 8.00 KiB/8.00 KiB (0s)\n");
    EXPECT_EQ(out.find('\r'), std::string::npos);
    EXPECT_EQ(out.find('\x1b'), std::string::npos);
}

}  // namespace
}  // namespace quarno::cli
