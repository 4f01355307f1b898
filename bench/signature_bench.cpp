// The per-sector signature test over a disk's worth of mixed content: how many
// bytes a second one core can classify. The carving passes call it at every
// 512-byte sector of the scanned range, so this is the ceiling of a scan's
// speed per worker before any reading or measuring.
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "carve/signature.hpp"

namespace {

using quarno::carve::detect_signature;
using quarno::carve::kAllKinds;
using quarno::carve::KindMask;

constexpr std::size_t kSector = 512;
constexpr std::size_t kBlock = 64u << 20;  // built once...
constexpr int kRepeats = 16;               // ...and walked 16 times: 1 GiB per iteration
constexpr std::size_t kChunk = 4u << 20;   // the command line's read size

enum class Fill { Zeros, Noise, Prose, Mixed };

const std::string& prose_text() {
    static const std::string text =
        "It was a bright cold day in April, and the clocks were striking thirteen. Winston Smith,\n"
        "his chin nuzzled into his breast in an effort to escape the vile wind, slipped quickly\n"
        "through the glass doors of Victory Mansions, though not quickly enough to prevent a swirl\n"
        "of gritty dust from entering along with him. The hallway smelt of boiled cabbage and old\n"
        "rag mats. At one end of it a coloured poster, too large for indoor display, had been tacked\n"
        "to the wall. It depicted simply an enormous face, more than a metre wide: the face of a man\n"
        "of about forty-five, with a heavy black moustache and ruggedly handsome features.\n";
    return text;
}

// Real headers as they start files on a disk.
std::vector<std::string> headers() {
    std::string mp3;
    for (int i = 0; i < 3; ++i) {
        std::string frame(417, '\x55');
        frame[0] = '\xFF';
        frame[1] = '\xFB';
        frame[2] = '\x90';
        frame[3] = '\x00';
        mp3 += frame;
    }
    return {
        std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", 11),
        std::string("\xFF\xD8\xFF\xE1\x1F\xFE" "Exif\x00\x00", 12),
        std::string("\x89PNG\r\n\x1A\n\x00\x00\x00\x0DIHDR", 16),
        "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n1 0 obj\n",
        std::string("PK\x03\x04\x14\x00\x06\x00\x08\x00", 10),
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root>",
        std::string("\x00\x00\x00\x20" "ftypisom\x00\x00\x02\x00" "isomiso2avc1mp41", 32),
        std::string("ID3\x03\x00\x00\x00\x00\x1F\x76TIT2", 14),
        mp3,
        std::string("Rar!\x1A\x07\x01\x00\x33\x92\xB5\xE5", 12),
        std::string("Rar!\x1A\x07\x00\xCF\x90\x73\x00", 12),
    };
}

void fill_region(std::uint8_t* p, std::size_t n, Fill kind, std::mt19937_64& rng) {
    switch (kind) {
    case Fill::Zeros:
        std::memset(p, 0, n);
        break;
    case Fill::Noise:
        for (std::size_t i = 0; i < n; i += 8) {
            const std::uint64_t v = rng();
            std::memcpy(p + i, &v, std::min<std::size_t>(8, n - i));
        }
        break;
    case Fill::Prose: {
        const std::string& t = prose_text();
        for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>(t[i % t.size()]);
        break;
    }
    case Fill::Mixed:
        break;
    }
}

// 64 MiB of content: for Mixed, runs of 64 KiB to 1 MiB of zeros, noise and
// prose in turn, with a real file header at one sector in 64.
std::vector<std::uint8_t> build_block(Fill fill) {
    std::vector<std::uint8_t> block(kBlock);
    std::mt19937_64 rng(20240601);
    if (fill != Fill::Mixed) {
        fill_region(block.data(), block.size(), fill, rng);
        return block;
    }
    std::size_t pos = 0;
    int turn = 0;
    while (pos < block.size()) {
        const std::size_t run = std::min<std::size_t>(block.size() - pos, (64u << 10) * (1 + rng() % 16));
        fill_region(block.data() + pos, run, static_cast<Fill>(turn++ % 3), rng);
        pos += run;
    }
    const auto hs = headers();
    for (std::size_t s = 0, i = 0; s < block.size() / kSector; s += 64, ++i) {
        const std::string& h = hs[i % hs.size()];
        const std::size_t at = s * kSector + (rng() % 61) * kSector;
        if (at + h.size() <= block.size()) std::memcpy(block.data() + at, h.data(), h.size());
    }
    return block;
}

const std::vector<std::uint8_t>& block_for(Fill fill) {
    static std::array<std::vector<std::uint8_t>, 4> blocks;
    auto& b = blocks[static_cast<int>(fill)];
    if (b.empty()) b = build_block(fill);
    return b;
}

// Every sector of the block, each seeing the bytes to the end of its 4 MiB
// chunk, as a chunk of the command-line run does.
std::size_t scan_block(const std::vector<std::uint8_t>& block, KindMask kinds) {
    std::size_t hits = 0;
    const std::uint8_t* base = block.data();
    for (std::size_t chunk = 0; chunk < block.size(); chunk += kChunk) {
        const std::size_t end = std::min(block.size(), chunk + kChunk);
        for (std::size_t off = chunk; off < end; off += kSector)
            hits += detect_signature(base + off, end - off, kinds) != quarno::carve::kNoKind;
    }
    return hits;
}

void BM_DetectSignatureGiB(benchmark::State& state) {
    const Fill fill = static_cast<Fill>(state.range(0));
    const auto& block = block_for(fill);
    std::size_t hits = 0;
    for (auto _ : state) {
        for (int r = 0; r < kRepeats; ++r) {
            hits = scan_block(block, kAllKinds);
            benchmark::DoNotOptimize(hits);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kRepeats *
                            static_cast<std::int64_t>(block.size()));
    state.counters["hits_per_64MiB"] = static_cast<double>(hits);
    static const char* names[] = {"zeros", "noise", "prose", "mixed"};
    state.SetLabel(names[state.range(0)]);
}

BENCHMARK(BM_DetectSignatureGiB)
    ->Arg(static_cast<int>(Fill::Mixed))
    ->Arg(static_cast<int>(Fill::Zeros))
    ->Arg(static_cast<int>(Fill::Noise))
    ->Arg(static_cast<int>(Fill::Prose))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
