// Measuring hits ahead on worker threads must give, hit for hit, what
// measuring each one when its turn comes gives, whatever the budget, the
// number of workers, and however many walks end up thrown away.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>

#include "cli/carve_run.hpp"

namespace quarno::cli {
namespace {

constexpr std::uint64_t MiB = 1 << 20;

using Bytes = std::vector<std::uint8_t>;

void put_text(Bytes& image, std::uint64_t at, std::uint64_t n) {
    static const std::string line = "words that read like a plain text file, line after line\n";
    for (std::uint64_t i = 0; i < n; ++i) image[at + i] = static_cast<std::uint8_t>(line[i % line.size()]);
}

class MeasureAheadTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Text runs of every length against the 256 KiB cap below: short
        // ones, one that runs past the end of the chunk it starts in, long
        // ones cut by the cap (then carved again from each next sector), one
        // to the image's end; zeros between them.
        Bytes image(9 * MiB, 0);
        put_text(image, 0, (300 << 10) + 100);
        put_text(image, 3 * MiB + 4096, 20 << 10);
        put_text(image, kChunkStride - 4096, 200 << 10);
        put_text(image, 6 * MiB + 512, 1000);
        put_text(image, 7 * MiB, 400 << 10);
        put_text(image, 9 * MiB - (30 << 10), 30 << 10);
        // Sectors of dashes inside three runs: text bytes that the text test
        // does not take for prose, so the next sector is a text hit of its
        // own inside a run an earlier hit measures (a run the cap cuts, then
        // one it does not).
        for (const std::uint64_t at : {std::uint64_t(100 << 10), 3 * MiB + 4096 + 8192, 7 * MiB + (64 << 10)}) {
            std::fill_n(image.begin() + static_cast<std::ptrdiff_t>(at), 511, '-');
            image[at + 511] = '\n';
        }
        path_ = std::filesystem::temp_directory_path() / ("quarno-ahead-" + std::to_string(::getpid()));
        std::ofstream(path_, std::ios::binary).write(reinterpret_cast<const char*>(image.data()),
                                                      static_cast<std::streamsize>(image.size()));
        src_ = *source::open_source(path_.string());
    }
    void TearDown() override { std::filesystem::remove(path_); }

    using Outcome = std::tuple<std::uint64_t, carve::CarveStatus, std::uint64_t>;

    // The carving order over every chunk's hits, all queued before the first
    // is carved (the most a run ever measures ahead).
    std::vector<Outcome> carve(unsigned workers, std::uint64_t budget, MeasureStats* stats = nullptr) {
        const MeasureLimits limits{256 << 10, carve::kAllKinds, 512};
        MeasureAhead ahead(*src_, limits, workers, budget);
        std::vector<std::pair<SharedChunk, std::vector<SignatureHit>>> chunks;
        for (std::uint64_t pos = 0; pos < src_->size; pos += kChunkStride) {
            auto chunk = std::make_shared<CarveChunk>();
            const auto bytes = source::read_at(*src_, pos, kChunkSize).bytes;
            chunk->data.assign(bytes.begin(), bytes.end());
            chunk->offset = pos;
            chunk->is_last = pos + kChunkSize >= src_->size;
            const std::uint64_t examined = chunk->is_last ? chunk->data.size() : kChunkStride;
            const auto hits = scan_chunk(chunk->data, (examined + 511) / 512, 512, carve::kAllKinds);
            ahead.add(chunk, hits);
            chunks.emplace_back(chunk, hits);
            if (chunk->is_last) break;
        }
        std::vector<Outcome> out;
        std::uint64_t next_free = 0;
        for (const auto& [chunk, hits] : chunks) {
            for (const SignatureHit& hit : hits) {
                const auto got = ahead.next(*chunk, hit, next_free);
                if (!got) continue;
                const Measured& m = *got;
                const std::uint64_t abs = chunk->offset + hit.offset;
                out.emplace_back(abs, m.end.status, m.end.length);
                if (m.end.status == carve::CarveStatus::Invalid || m.end.length == 0) continue;
                next_free = m.end.status == carve::CarveStatus::Truncated ? abs + 512 : abs + m.end.length;
                ahead.passed(next_free);
            }
        }
        if (stats != nullptr) *stats = ahead.stats();
        return out;
    }

    std::filesystem::path path_;
    source::SourcePtr src_;
};

TEST_F(MeasureAheadTest, SameOutcomesAsMeasuringEachInTurn) {
    const auto reference = carve(0, UINT64_MAX);
    ASSERT_GT(reference.size(), 100u);  // long runs cut by the cap: one carve per sector after them
    struct Case {
        unsigned workers;
        std::uint64_t budget;
    };
    for (const Case c : {Case{1, UINT64_MAX}, Case{3, 4096}, Case{7, 6 * MiB}, Case{7, 0}}) {
        SCOPED_TRACE(std::to_string(c.workers) + " workers, budget " + std::to_string(c.budget));
        MeasureStats stats;
        EXPECT_EQ(carve(c.workers, c.budget, &stats), reference);
        EXPECT_EQ(stats.used + stats.on_demand, reference.size());
    }
}

}  // namespace
}  // namespace quarno::cli
