// Windows that serve bytes from a chunk the caller already read, keep the rest
// in a lent store, and give up when measuring ahead of need must not go on.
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

using WindowLendingTest = test::PatternSourceTest;

// Growing a window by the same requests gives the same prefix, the same sizes
// and the same end state whether or not a chunk is lent, wherever the window
// starts relative to the chunk; only the reads differ.
TEST_F(WindowLendingTest, LentChunkChangesNothingButTheReads) {
    const std::uint64_t size = 9 * MiB + 300;
    const DeviceSource& src = source(size);
    const std::uint64_t chunk_at = 2 * MiB;
    const std::vector<std::uint8_t> chunk = pattern(chunk_at, 4 * MiB);
    struct Case {
        const char* what;
        std::uint64_t base, limit;
        bool limited;
        std::vector<std::uint64_t> asks;
        std::uint64_t reads_with_chunk;  // positioned reads made with the chunk lent
    };
    const Case cases[] = {
        {"inside, small file", chunk_at + 512, 50 * MiB, false, {4, 600, 5000}, 0},
        {"inside, grows past the chunk", chunk_at + 1024, 50 * MiB, false, {10, MiB + 1, 3 * MiB, 4 * MiB}, 1},
        {"near the chunk's end", chunk_at + 4 * MiB - 4096, 50 * MiB, false, {10, 2 * MiB}, 2},
        {"capped inside the chunk", chunk_at, 3000, true, {10, 3000, 3001}, 0},
        {"to the source's end", chunk_at + 3 * MiB, 50 * MiB, false, {10, 5 * MiB, 7 * MiB}, 1},
        {"before the chunk", chunk_at - 512, 50 * MiB, false, {10}, 1},
        {"after the chunk", chunk_at + 4 * MiB, 50 * MiB, false, {10}, 1},
    };
    WindowStore store;  // one store for every lent window, as a carving run has
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SourceWindow plain(src, c.base, c.limit, c.limited);
        SourceWindow lent(src, c.base, c.limit, c.limited);
        lent.lend_chunk({chunk, chunk_at});
        lent.lend_store(store);
        for (std::uint64_t n : c.asks) {
            EXPECT_EQ(window_ensure(lent, n), window_ensure(plain, n)) << n;
            EXPECT_EQ(lent.prefix.size(), plain.prefix.size()) << n;
            EXPECT_EQ(lent.exhausted, plain.exhausted) << n;
        }
        EXPECT_EQ(lent.prefix, std::vector<std::uint8_t>(plain.prefix.begin(), plain.prefix.end()));
        EXPECT_FALSE(lent.abandoned);
        PreadHook hook;
        SourceWindow again(src, c.base, c.limit, c.limited);
        again.lend_chunk({chunk, chunk_at});
        again.lend_store(store);
        for (std::uint64_t n : c.asks) window_ensure(again, n);
        EXPECT_EQ(hook.calls().size(), c.reads_with_chunk);
        EXPECT_EQ(again.prefix, pattern(c.base, again.prefix.size()));
    }
}

TEST_F(WindowLendingTest, BudgetLimitsOnlyWhatTheStoreMustHold) {
    const DeviceSource& src = source(12 * MiB);
    const std::vector<std::uint8_t> chunk = pattern(0, 4 * MiB);
    WindowStore store;
    SourceWindow w(src, 512, 50 * MiB, false);
    w.lend_chunk({chunk, 0});
    w.lend_store(store);
    w.budget = 2 * MiB;
    ASSERT_TRUE(window_ensure(w, 3 * MiB));  // served by the chunk: no budget spent
    EXPECT_FALSE(w.abandoned);
    EXPECT_FALSE(window_ensure(w, 4 * MiB));  // would hold 4 MiB in the store
    EXPECT_TRUE(w.abandoned);
    EXPECT_TRUE(w.exhausted);
    EXPECT_EQ(w.prefix.size(), 3 * MiB);
    EXPECT_FALSE(window_ensure(w, 3 * MiB + 1));  // no growth once abandoned
}

TEST_F(WindowLendingTest, StopFlagAbandonsAtTheNextRead) {
    const DeviceSource& src = source(8 * MiB);
    std::atomic<bool> stop{false};
    WindowStore store;
    SourceWindow w(src, 0, 50 * MiB, false);
    w.lend_store(store);
    w.stop = &stop;
    ASSERT_TRUE(window_ensure(w, MiB));
    stop = true;
    EXPECT_TRUE(window_ensure(w, MiB));  // what is there stays usable
    EXPECT_FALSE(window_ensure(w, MiB + 1));
    EXPECT_TRUE(w.abandoned);
}

// A tentative window that meets an unreadable sector gives up without a
// warning (the window that is then made for real warns); a plain one counts it.
TEST_F(WindowLendingTest, TentativeWindowGivesUpOnUnreadableSectors) {
    const DeviceSource& src = source(4 * MiB);
    PreadHook hook;
    hook.fail_range(MiB + 4096, MiB + 4097);
    SourceWindow tentative(src, 0, 50 * MiB, false);
    tentative.tentative = true;
    ASSERT_TRUE(window_ensure(tentative, 10));
    EXPECT_FALSE(window_ensure(tentative, MiB + 10));
    EXPECT_TRUE(tentative.abandoned);

    SourceWindow plain(src, 0, 50 * MiB, false);
    ASSERT_TRUE(window_ensure(plain, 2 * MiB));
    EXPECT_EQ(plain.unreadable, 1u);
    EXPECT_FALSE(plain.abandoned);
}

}  // namespace
}  // namespace quarno::source
