/*
 * Tests a window onto a source: a start offset, a length limit and a prefix of bytes held in
 * memory. window_ensure grows the prefix and reports whether enough bytes are there, while
 * window_read returns a range from the prefix or directly from the source and leaves the prefix as
 * it was. Each test opens a file of known pattern bytes, builds a window on it and uses PreadHook
 * to count reads or make sectors fail. Offsets given to window_read are relative to the window's
 * start, while those in the hook are absolute.
 */
#include <gtest/gtest.h>

#include "source/source_window.hpp"
#include "pattern_source_test.hpp"
#include "source_fixtures.hpp"

namespace quarno::source {
namespace {

using test::pattern;
using test::pread_hook::Call;
using test::pread_hook::PreadHook;

constexpr std::uint64_t MiB = 1 << 20;

using WindowTest = test::PatternSourceTest;

TEST_F(WindowTest, GrowsInStepsOfOneMebibyte) {
    const DeviceSource& src = source(3 * MiB + 1000);
    SourceWindow w(src, 512, 3 * MiB, false);
    // Created after the source is opened, so only the window's own reads are counted.
    PreadHook hook;
    ASSERT_TRUE(window_ensure(w, 10));
    EXPECT_EQ(w.prefix.size(), MiB);
    ASSERT_TRUE(window_ensure(w, MiB));  // already there: no read
    EXPECT_EQ(hook.calls().size(), 1u);
    ASSERT_TRUE(window_ensure(w, MiB + 1));
    EXPECT_EQ(w.prefix.size(), 2 * MiB);
    ASSERT_TRUE(window_ensure(w, 2 * MiB + 1));
    EXPECT_EQ(w.prefix.size(), 3 * MiB);  // the last step is cut to the limit
    EXPECT_EQ(hook.calls(), (std::vector<Call>{{512, MiB}, {512 + MiB, MiB}, {512 + 2 * MiB, MiB}}));
    EXPECT_EQ(w.prefix, pattern(512, 3 * MiB));
    EXPECT_FALSE(w.exhausted);
    EXPECT_EQ(w.unreadable, 0u);
}

TEST_F(WindowTest, AskingForMoreThanAStepReadsItInOneGo) {
    const DeviceSource& src = source(4 * MiB);
    SourceWindow w(src, 0, 4 * MiB, false);
    PreadHook hook;
    // A step is a minimum, not a fixed unit: an ask above 1 MiB is met exactly, in a single read.
    ASSERT_TRUE(window_ensure(w, 2 * MiB + 7));
    EXPECT_EQ(w.prefix.size(), 2 * MiB + 7);
    EXPECT_EQ(hook.calls().size(), 1u);
}

TEST_F(WindowTest, MoreThanTheLimitReadsNothing) {
    const DeviceSource& src = source(MiB);
    SourceWindow w(src, 0, 1000, true);
    PreadHook hook;
    // The limit is checked before any reading, so an ask that can't be met costs nothing and
    // leaves the window usable for smaller ones.
    EXPECT_FALSE(window_ensure(w, 1001));
    EXPECT_TRUE(hook.calls().empty());
    EXPECT_TRUE(w.prefix.empty());
    EXPECT_FALSE(w.exhausted);
    ASSERT_TRUE(window_ensure(w, 1000));  // exactly the limit is fine, and is all it reads
    EXPECT_EQ(w.prefix, pattern(0, 1000));
    // Reads cover whole sectors, so 1000 bytes become a read of 1024, and the 24 bytes past the
    // limit are kept out of the prefix.
    EXPECT_EQ(hook.calls(), (std::vector<Call>{{0, 1024}}));
    EXPECT_FALSE(window_ensure(w, 1001));
}

TEST_F(WindowTest, TheEndOfTheSourceExhaustsTheWindow) {
    const DeviceSource& src = source(5000);
    SourceWindow w(src, 1000, 10 * MiB, false);
    // 5000 - 1000 leaves 4000 bytes. Asking for one more fails, yet the bytes that exist stay in
    // the prefix and can still be used.
    EXPECT_FALSE(window_ensure(w, 4001));
    EXPECT_EQ(w.prefix, pattern(1000, 4000));
    EXPECT_TRUE(w.exhausted);
    PreadHook hook;
    EXPECT_FALSE(window_ensure(w, 4001));  // no further reads once exhausted
    EXPECT_TRUE(window_ensure(w, 4000));
    EXPECT_TRUE(hook.calls().empty());
}

TEST_F(WindowTest, AWindowPastTheEndHoldsNothing) {
    const DeviceSource& src = source(4096);
    SourceWindow w(src, 8192, MiB, false);
    EXPECT_FALSE(window_ensure(w, 1));
    EXPECT_TRUE(w.exhausted);
    EXPECT_TRUE(window_read(w, 0, 10).empty());
}

TEST_F(WindowTest, ReachingTheLimitExhaustsTheWindow) {
    const DeviceSource& src = source(MiB);
    SourceWindow w(src, 0, 100, true);
    ASSERT_TRUE(window_ensure(w, 100));
    EXPECT_FALSE(window_ensure(w, 101));
    // An ask for nothing succeeds even right after a refusal.
    EXPECT_TRUE(window_ensure(w, 0));
    EXPECT_TRUE(w.limited_by_max_size);
}

TEST_F(WindowTest, UnreadableSectorsMetWhileGrowingAreCounted) {
    const DeviceSource& src = source(2 * MiB);
    SourceWindow w(src, 0, 2 * MiB, false);
    PreadHook hook;
    // One bad byte costs its whole 512-byte sector but counts once. Growth still succeeds, with
    // zeros in place of the lost sector.
    hook.fail_range(4096, 4097);
    hook.fail_range(MiB + 512, MiB + 1024);
    ASSERT_TRUE(window_ensure(w, 10));
    EXPECT_EQ(w.unreadable, 1u);
    ASSERT_TRUE(window_ensure(w, 2 * MiB));
    // The count adds up over the growth steps: one sector from the first MiB, one from the second.
    EXPECT_EQ(w.unreadable, 2u);
    // Pattern bytes run from 1 to 251, so a zero can only be filler.
    EXPECT_EQ(w.prefix[4096], 0);
    EXPECT_EQ(w.prefix[4095], test::pattern_byte(4095));
}

TEST_F(WindowTest, ReadBeyondThePrefixReadsDirectlyWithoutGrowing) {
    const DeviceSource& src = source(4 * MiB);
    SourceWindow w(src, 100, 3 * MiB, false);
    ASSERT_TRUE(window_ensure(w, 10));
    ASSERT_EQ(w.prefix.size(), MiB);

    PreadHook hook;
    // Absolute 2 MiB + 100 lies in the sector that starts at 2 MiB, so the 500 bytes read from
    // there on all come back as zeros.
    hook.fail_range(100 + 2 * MiB, 100 + 2 * MiB + 1);
    EXPECT_EQ(window_read(w, 5, 20), pattern(105, 20));  // from the prefix: no read
    EXPECT_TRUE(hook.calls().empty());

    // Inside the limit, past the prefix: absolute [2 MiB - 500, 2 MiB + 500), whose
    // second sector is bad.
    const auto far = window_read(w, 2 * MiB - 600, 1000);
    ASSERT_EQ(far.size(), 1000u);
    EXPECT_EQ(std::vector<std::uint8_t>(far.begin(), far.begin() + 500), pattern(2 * MiB - 500, 500));
    EXPECT_EQ(std::vector<std::uint8_t>(far.begin() + 500, far.end()), std::vector<std::uint8_t>(500, 0));
    EXPECT_FALSE(hook.calls().empty());
    EXPECT_EQ(w.prefix.size(), MiB);  // not grown
    EXPECT_EQ(w.unreadable, 0u);      // the direct read's bad sector is not the window's

    // Five bytes lie in the prefix and five beyond it; the result must join up without a gap.
    EXPECT_EQ(window_read(w, MiB - 5, 10), pattern(100 + MiB - 5, 10));  // straddles the prefix's end
    EXPECT_EQ(w.prefix.size(), MiB);
}

TEST_F(WindowTest, ReadsNeverPassTheLimit) {
    const DeviceSource& src = source(MiB);
    SourceWindow w(src, 0, 1000, true);
    EXPECT_EQ(window_read(w, 990, 100), pattern(990, 10));
    EXPECT_TRUE(window_read(w, 1000, 1).empty());
    // Offset plus length overflows 64 bits here, and a wrapped sum could look like a range inside
    // the limit.
    EXPECT_TRUE(window_read(w, UINT64_MAX, UINT64_MAX).empty());
    EXPECT_EQ(window_read(w, 0, UINT64_MAX), pattern(0, 1000));
    ASSERT_TRUE(window_ensure(w, 1000));
    // The same cut must hold when the prefix serves the read: 998 + UINT64_MAX wraps to 997, yet
    // the two bytes left before the limit are expected.
    EXPECT_EQ(window_read(w, 998, UINT64_MAX), pattern(998, 2));
}

}  // namespace
}  // namespace quarno::source
