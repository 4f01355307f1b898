// The carving run's reader: every chunk of the range arrives in order, holding
// what a plain read of it gives and the signatures that testing each of its
// sectors gives, handed over for queueing before it is sent; and the reader
// ends when the carving side is gone.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "carve/signature.hpp"
#include "cli/chunk_reader.hpp"
#include "source/source_fixtures.hpp"

namespace quarno::cli {
namespace {

constexpr std::uint64_t MiB = 1 << 20;

class ChunkReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Noise, with text runs and file headers here and there (some right
        // where a chunk starts or in the look-ahead of the one before).
        std::vector<std::uint8_t> image(11 * MiB + 1000);
        for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
        const auto put = [&](std::uint64_t at, std::string_view s) { std::memcpy(image.data() + at, s.data(), s.size()); };
        const std::string line = "plain words on a line of text, then another line\n";
        for (std::uint64_t at : {std::uint64_t(0), kChunkStride - 8192, 2 * kChunkStride, 9 * MiB + 512})
            for (std::uint64_t i = 0; i < 6000; i += line.size()) put(at + i, line);
        for (std::uint64_t at : {std::uint64_t(512 * 40), kChunkStride, kChunkStride + 1024, 5 * MiB, 11 * MiB})
            put(at, "%PDF-1.7\n");
        for (std::uint64_t at : {std::uint64_t(3 * MiB), 2 * kChunkStride - 512, 7 * MiB + 4096})
            put(at, std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF", 10));
        path_ = std::filesystem::temp_directory_path() / ("quarno-reader-" + std::to_string(::getpid()));
        std::ofstream(path_, std::ios::binary).write(reinterpret_cast<const char*>(image.data()),
                                                      static_cast<std::streamsize>(image.size()));
        src_ = *source::open_source(path_.string());
    }
    void TearDown() override { std::filesystem::remove(path_); }

    std::filesystem::path path_;
    source::SourcePtr src_;
};

TEST_F(ChunkReaderTest, SendsEveryChunkInOrderWithItsBytesAndHits) {
    const std::vector<ChunkPlan> plans = {
        {0, src_->size, 512, carve::kAllKinds},
        {3 * 4096, src_->size - 5000, 512, carve::kAllKinds},
        {kChunkStride, 2 * kChunkStride + 100, 512, carve::kind_bit(carve::FileKind::Jpg)},
        {1024, 4096, 512, carve::kAllKinds},
    };
    for (const ChunkPlan& plan : plans) {
        SCOPED_TRACE("from " + std::to_string(plan.start) + " to " + std::to_string(plan.end));
        auto [sender, receiver] = bounded_channel<SharedChunk>(2);
        std::mutex mutex;
        std::vector<SharedChunk> queued;
        std::thread reader(scan_reader_thread, src_, plan, std::move(sender), std::make_shared<ChunkBufferPool>(),
                           [&](const SharedChunk& c) {
                               std::lock_guard lock(mutex);
                               queued.push_back(c);
                           });
        std::uint64_t expected_offset = plan.start;
        std::size_t received = 0;
        bool last_seen = false;
        while (auto got = receiver.recv()) {
            const SharedChunk& chunk = *got;
            ASSERT_FALSE(last_seen) << "a chunk after the last one";
            {
                // Handed over for queueing before it was sent.
                std::lock_guard lock(mutex);
                ASSERT_GT(queued.size(), received);
                EXPECT_EQ(queued[received], chunk);
            }
            ++received;
            EXPECT_EQ(chunk->offset, expected_offset);
            const auto plain = source::read_at(*src_, chunk->offset, std::min(kChunkSize, plan.end - chunk->offset));
            EXPECT_TRUE(std::equal(chunk->data.begin(), chunk->data.end(), plain.bytes.begin(), plain.bytes.end()));
            EXPECT_EQ(chunk->unreadable_sectors, 0u);
            EXPECT_EQ(chunk->is_last, chunk->offset + kChunkSize >= plan.end);
            std::vector<SignatureHit> hits;
            for (std::uint64_t at = 0; at < chunk->examined(); at += plan.step) {
                const std::uint8_t kind =
                    carve::detect_signature(chunk->data.data() + at, chunk->data.size() - at, plan.kinds);
                if (kind != carve::kNoKind) hits.push_back({at, static_cast<carve::FileKind>(kind)});
            }
            EXPECT_EQ(chunk->hits, hits);
            last_seen = chunk->is_last;
            expected_offset += kChunkStride;
        }
        reader.join();
        EXPECT_TRUE(last_seen);
    }
}

// Chunks are read several at once; those that met unreadable sectors still
// arrive in order, each with its own count and zeros over its bad sectors,
// and the warnings come out chunk by chunk in offset order (a sector in the
// look-ahead shared by two chunks is warned of by each). The last chunk is
// not whole sectors long, so it is read in one go. In the second case the
// first chunk's reads are slow, so the chunks after it are read first and
// wait for their turn (those with bad sectors are finished in it).
TEST_F(ChunkReaderTest, ChunksWithUnreadableSectorsKeepTheirOrderAndWarnings) {
    // Ascending; two in the look-ahead the first and second chunks share.
    const std::vector<std::uint64_t> bad = {4096,         2 * MiB + 512,       3 * MiB + 1024,
                                            kChunkStride, kChunkStride + 8192, 2 * kChunkStride + 70000 / 512 * 512,
                                            11 * MiB + 512};
    for (const int first_chunk_ms : {0, 150}) {
        SCOPED_TRACE("first chunk's reads wait " + std::to_string(first_chunk_ms) + " ms");
        test::pread_hook::PreadHook hook;
        for (std::uint64_t b : bad) hook.fail_range(b, b + 512);
        if (first_chunk_ms > 0) hook.slow_range(0, 1024, first_chunk_ms);
        test::WarningCapture warnings;
        auto [sender, receiver] = bounded_channel<SharedChunk>(1);
        std::thread reader(scan_reader_thread, src_, ChunkPlan{0, src_->size, 512, carve::kAllKinds},
                           std::move(sender), std::make_shared<ChunkBufferPool>(), [](const SharedChunk&) {});
        std::vector<std::string> want_warnings;
        std::uint64_t expected_offset = 0;
        while (auto got = receiver.recv()) {
            const CarveChunk& chunk = **got;
            EXPECT_EQ(chunk.offset, expected_offset);
            expected_offset += kChunkStride;
            std::uint64_t in_chunk = 0;
            for (std::uint64_t b : bad) {
                if (b < chunk.offset || b >= chunk.offset + chunk.data.size()) continue;
                ++in_chunk;
                char line[128];
                std::snprintf(line, sizeof line,
                              "warning|quarno::source|setor ilegível em offset 0x%llx; preenchido com zeros",
                              static_cast<unsigned long long>(b));
                want_warnings.push_back(line);
                const std::uint8_t* at = chunk.data.data() + (b - chunk.offset);
                const std::uint8_t* end =
                    chunk.data.data() + std::min<std::uint64_t>(chunk.data.size(), b + 512 - chunk.offset);
                EXPECT_TRUE(std::all_of(at, end, [](std::uint8_t v) { return v == 0; })) << "sector " << b;
            }
            EXPECT_EQ(chunk.unreadable_sectors, in_chunk) << "chunk at " << chunk.offset;
            // The carving side is slower than the readers: they run ahead.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        reader.join();
        EXPECT_EQ(expected_offset, 3 * kChunkStride);
        EXPECT_EQ(warnings.lines(), want_warnings);
    }
}

TEST_F(ChunkReaderTest, EndsWhenTheCarvingSideIsGone) {
    auto [sender, receiver] = bounded_channel<SharedChunk>(1);
    std::thread reader(scan_reader_thread, src_, ChunkPlan{0, src_->size, 512, carve::kAllKinds}, std::move(sender),
                       std::make_shared<ChunkBufferPool>(), [](const SharedChunk&) {});
    {
        Receiver<SharedChunk> rx = std::move(receiver);
        ASSERT_TRUE(rx.recv().has_value());
    }
    reader.join();  // returns: its next send fails
}

}  // namespace
}  // namespace quarno::cli
