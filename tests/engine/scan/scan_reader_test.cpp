// The reader thread: block arithmetic on real files, pause, stop, and an
// engine that goes away while the reader waits to send.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "engine/scan/raw_pass.hpp"
#include "engine/scan/scan_reader.hpp"
#include "engine/scan_fixture.hpp"

namespace {

using namespace quarno::engine;
using quarno::bounded_channel;
using scan_fixture::Bytes;
using Clock = std::chrono::steady_clock;

// Runs the reader thread against sparse image files and checks what arrives through a bounded
// channel, playing the engine's part on the receiving end. Blocks start one stride apart but are
// longer than a stride, so neighbours overlap by 65,536 bytes, and the block that reaches the end
// of the source is flagged as last. The reader closes the channel when it ends, which is what ends
// the receiving loops. Shared flags pause and cancel it, and dropping the receiver must also
// release it.
constexpr std::uint64_t kMiB = 1 << 20;

// Keeps only a block's end bytes, not its 16 MiB of data; together with offset and length they
// show that the right range was read.
struct Received {
    std::uint64_t offset;
    std::size_t length;
    bool is_last;
    std::uint8_t first, last;
    bool operator==(const Received&) const = default;
};

// Runs the reader over `size` bytes with marker bytes at a few places and
// collects what the engine would receive.
std::vector<Received> read_all(std::uint64_t size) {
    scan_fixture::TempDir dir;
    std::vector<scan_fixture::Piece> marks;
    // The marks sit where blocks begin and end, and the +1 keeps them non-zero so they stand out
    // from the sparse zeros: offset 999 gives 999 % 251 + 1 = 247. Places beyond a small source
    // are skipped, and coinciding places just write the same value twice.
    for (std::uint64_t at : {std::uint64_t{0}, kBlockStride - 1, kBlockStride, kBlockSize - 1, size - 1})
        if (at < size) marks.push_back({at, Bytes{static_cast<std::uint8_t>(at % 251 + 1)}});
    const auto src = scan_fixture::open_image(scan_fixture::write_image(dir.path() / "img", size, marks));
    auto [tx, rx] = bounded_channel<ScanChunk>(kBlockQueue);
    // The sender has to be moved into the thread's input; the channel then closes when the reader
    // finishes, and the loop below can end.
    std::thread reader(engine_reader_thread,
                       ReaderInput{std::move(tx), std::make_shared<BlockPool>(), scan_fixture::flag(),
                                   scan_fixture::flag(), src, src->size, kBlockStride});
    std::vector<Received> got;
    // Draining comes before the join because the queue is bounded: a reader with more blocks than
    // slots would wait to send and never finish. front() and back() rely on a chunk never being
    // empty.
    while (auto chunk = rx.recv())
        got.push_back({chunk->offset, chunk->data.size(), chunk->is_last, chunk->data.front(), chunk->data.back()});
    reader.join();
    return got;
}

// Must stay the same formula as the one read_all writes into the image, since the expected end
// bytes are computed from it.
std::uint8_t mark(std::uint64_t at) { return static_cast<std::uint8_t>(at % 251 + 1); }

TEST(ScanReader, BlockPlan) {
    struct Case {
        std::uint64_t pos, size;
        BlockPlan plan;
    };
    // A block is last when what remains fits in one block, an exact fit included. One byte more
    // makes the first block non-last, and the second then covers kBlockSize + 1 - kBlockStride =
    // 65,537 bytes: the overlap plus the extra byte.
    const Case cases[] = {
        {0, 100, {0, 100, true}},
        {0, kBlockSize, {0, kBlockSize, true}},
        {0, kBlockSize + 1, {0, kBlockSize, false}},
        {kBlockStride, kBlockSize + 1, {kBlockStride, 65'537, true}},
        {2 * kBlockStride, 2 * kBlockStride + kBlockSize, {2 * kBlockStride, kBlockSize, true}},
    };
    for (const Case& c : cases) {
        const BlockPlan p = plan_block(c.pos, c.size);
        EXPECT_EQ(p.offset, c.plan.offset);
        EXPECT_EQ(p.length, c.plan.length) << c.pos << "/" << c.size;
        EXPECT_EQ(p.is_last, c.plan.is_last) << c.pos << "/" << c.size;
    }
    // A block that is not last counts only up to the stride, 16,777,216 - 65,536 = 16,711,680,
    // because the next block starts there and covers the tail again. A last block has no
    // successor, so it counts in full.
    EXPECT_EQ(examined_length(ScanChunk{Bytes(kBlockSize), 0, false}), 16'711'680u);
    EXPECT_EQ(examined_length(ScanChunk{Bytes(kBlockSize), 0, true}), kBlockSize);
    EXPECT_EQ(examined_length(ScanChunk{Bytes(65'537), kBlockStride, true}), 65'537u);
}

TEST(ScanReader, SixteenMiBIsOneLastBlock) {
    EXPECT_EQ(read_all(kBlockSize),
              (std::vector<Received>{{0, kBlockSize, true, mark(0), mark(kBlockSize - 1)}}));
}

TEST(ScanReader, OneByteMoreMakesAnOverlappingSecondBlock) {
    const std::uint64_t size = kBlockSize + 1;
    EXPECT_EQ(read_all(size), (std::vector<Received>{{0, kBlockSize, false, mark(0), mark(kBlockSize - 1)},
                                                     {kBlockStride, 65'537, true, mark(kBlockStride), mark(size - 1)}}));
}

TEST(ScanReader, SmallSourceAndBlockBuffersReused) {
    EXPECT_EQ(read_all(1000), (std::vector<Received>{{0, 1000, true, mark(0), mark(999)}}));

    // A reused buffer holds exactly the new block's bytes, also when shorter.
    scan_fixture::TempDir dir;
    const auto src = scan_fixture::open_image(scan_fixture::write_image(
        dir.path() / "img", 3 * kMiB, {{0, Bytes(3 * kMiB / 2, 0x11)}, {3 * kMiB / 2, Bytes(3 * kMiB / 2, 0x22)}}));
    Bytes buffer;
    // Leaves 1.5 MiB of 0x11 followed by 0.5 MiB of 0x22 in the buffer, so stale bytes would show
    // up in the second read.
    read_block(*src, 0, 2 * kMiB, buffer);
    ASSERT_EQ(buffer.size(), 2 * kMiB);
    read_block(*src, 2 * kMiB, 2 * kMiB, buffer);  // runs into the end
    ASSERT_EQ(buffer.size(), kMiB);
    // The final 1 MiB of the image is all 0x22, so a full count proves that nothing of the
    // earlier, longer read is left.
    EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0x22), static_cast<std::ptrdiff_t>(kMiB));
}

TEST(ScanReader, StopWhilePausedEndsWithinOneNap) {
    scan_fixture::TempDir dir;
    const auto src = scan_fixture::open_image(scan_fixture::write_image(dir.path() / "img", 64 * kMiB));
    auto cancel = scan_fixture::flag();
    auto pause = scan_fixture::flag(true);
    auto [tx, rx] = bounded_channel<ScanChunk>(kBlockQueue);
    std::thread reader(engine_reader_thread,
                       ReaderInput{std::move(tx), nullptr, cancel, pause, src, src->size, kBlockStride});
    // Gives the reader time to start and settle into its pause wait, so that the stop is timed
    // from there.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto stop_at = Clock::now();
    *cancel = true;
    reader.join();
    EXPECT_LT(Clock::now() - stop_at, std::chrono::milliseconds(400));
    // Paused from the start, it sent nothing, and its end closed the channel.
    EXPECT_FALSE(rx.recv().has_value());
}

TEST(ScanReader, PauseHoldsBackTheNextBlockAndResumeGoesOn) {
    scan_fixture::TempDir dir;
    // Six strides make exactly six blocks: with two strides left the block is not yet last, with
    // one left it is. One is received here and five by the drain thread.
    const auto src = scan_fixture::open_image(scan_fixture::write_image(dir.path() / "img", 6 * kBlockStride));
    auto pause = scan_fixture::flag();
    auto [tx, rx] = bounded_channel<ScanChunk>(kBlockQueue);
    std::thread reader(engine_reader_thread, ReaderInput{std::move(tx), nullptr, scan_fixture::flag(), pause, src,
                                                         src->size, kBlockStride});
    const auto started = Clock::now();
    ASSERT_EQ(rx.recv()->offset, 0u);
    *pause = true;
    // Judged over several times what one block took to arrive (far longer
    // in slow builds such as the thread sanitizer's).
    const auto window = std::chrono::milliseconds(500) + 3 * (Clock::now() - started);
    std::mutex m;
    std::vector<std::uint64_t> got;
    // Receives continuously so that a full queue cannot be what holds the reader back; only the
    // pause can.
    std::thread drain([&] {
        while (auto c = rx.recv()) {
            std::lock_guard lock(m);
            got.push_back(c->offset);
        }
    });
    const auto count = [&] { std::lock_guard lock(m); return got.size(); };
    // What was read before the pause was seen (two queued, one being read)
    // still arrives; then nothing more until the resume.
    std::size_t settled = count();
    // Each arrival restarts the quiet period, so the loop ends only after a whole window without a
    // new block.
    for (auto quiet_since = Clock::now(); Clock::now() - quiet_since < window;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (count() != settled) {
            settled = count();
            quiet_since = Clock::now();
        }
    }
    EXPECT_LE(settled, 3u);
    // A second full window confirms that the pause still holds once the blocks in flight have
    // arrived.
    std::this_thread::sleep_for(window);
    EXPECT_EQ(count(), settled);
    *pause = false;
    // Returns once the reader has sent its last block and closed the channel; after that, got can
    // be read without the lock.
    drain.join();
    reader.join();
    EXPECT_EQ(got, (std::vector<std::uint64_t>{kBlockStride, 2 * kBlockStride, 3 * kBlockStride, 4 * kBlockStride,
                                               5 * kBlockStride}));
}

TEST(ScanReader, EngineLeavingWakesAReaderWaitingToSend) {
    scan_fixture::TempDir dir;
    // Twenty blocks against two slots: the reader cannot finish by itself and is sure to end up
    // waiting in a send.
    const auto src = scan_fixture::open_image(scan_fixture::write_image(dir.path() / "img", 20 * kBlockStride));
    auto [tx, rx] = bounded_channel<ScanChunk>(kBlockQueue);
    std::thread reader(engine_reader_thread, ReaderInput{std::move(tx), nullptr, scan_fixture::flag(),
                                                         scan_fixture::flag(), src, src->size, kBlockStride});
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // both slots full, the third send waiting
    { auto gone = std::move(rx); }
    // Without the wake-up this join would never return.
    reader.join();
}

}  // namespace
