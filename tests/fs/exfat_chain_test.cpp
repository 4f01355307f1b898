// exFAT boot sector layouts and FAT chains followed into byte runs, over
// small volumes built in memory and read through the real source.
#include <gtest/gtest.h>

#include <optional>

#include "fs/exfat/exfat.hpp"
#include "fs/fat_test_image.hpp"

namespace {

using quarno::ByteView;
using quarno::fs::ByteRun;
using quarno::fs::exfat::exfat_boot_layout;
using quarno::fs::exfat::ExfatChains;
using quarno::fs::exfat::ExfatLayout;
using quarno::fs::testing::memory_source;
using quarno::fs::testing::put32;
using Bytes = std::vector<std::uint8_t>;
using Runs = std::optional<std::vector<ByteRun>>;

// The first 120 bytes of the boot sector mkfs.exfat wrote for a 16 MiB
// volume: FAT at sector 2048, 32 FAT sectors, heap at sector 4096, 512-byte
// sectors, 8 sectors per cluster.
Bytes real_boot_sector() {
    const std::string_view hex =
        "eb76904558464154202020000000000000000000000000000000000000000000"
        "0000000000000000000000000000000000000000000000000000000000000000"
        "00000000000000000080000000000000000800002000000000100000000e0000"
        "05000000eafa37ff00010000090301800100000000000000";
    Bytes b(512, 0);
    for (std::size_t i = 0; i < hex.size() / 2; ++i)
        b[i] = static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(2 * i, 2)), nullptr, 16));
    b[510] = 0x55;
    b[511] = 0xAA;
    return b;
}

TEST(ExfatLayout, FromABootSector) {
    const Bytes boot = real_boot_sector();
    const auto layout = exfat_boot_layout(boot, 0x100000);
    ASSERT_TRUE(layout);
    EXPECT_EQ(*layout, (ExfatLayout{0x100000 + 4096 * 512, 4096, 0x100000 + 2048 * 512, 32 * 512 / 4}));

    struct Damage {
        const char* what;
        std::size_t at;
        std::uint8_t value;
    };
    for (const Damage d : {Damage{"OEM name", 3, 'e'}, Damage{"bytes-per-sector shift 8", 108, 8},
                           Damage{"bytes-per-sector shift 13", 108, 13}, Damage{"cluster shift 26", 109, 26}}) {
        Bytes b = boot;
        b[d.at] = d.value;
        EXPECT_FALSE(exfat_boot_layout(b, 0)) << d.what;
    }
    EXPECT_FALSE(exfat_boot_layout(ByteView(boot).first(511), 0)) << "a cut sector";
}

// A volume of 128 clusters of 1 KiB: FAT at 4 KiB, heap at 8 KiB.
constexpr std::uint64_t kCluster = 1024;
constexpr std::uint64_t kFat = 4096;
constexpr std::uint64_t kHeap = 8192;
constexpr std::uint32_t kEntries = 128;
constexpr std::uint32_t kEnd = 0xFFFFFFFF;

std::uint64_t place(std::uint32_t cluster) { return kHeap + (cluster - 2) * kCluster; }

struct Link {
    std::uint32_t from, to;
};

Bytes volume(const std::vector<Link>& links) {
    Bytes b(kHeap + kEntries * kCluster, 0);
    for (const Link& l : links) put32(b, kFat + 4 * l.from, l.to);
    return b;
}

TEST(ExfatChains, ChainsBecomeRunsOrNothing) {
    struct Case {
        const char* what;
        std::uint32_t first;
        std::uint64_t size;
        Runs expected;
    };
    const std::vector<Link> links = {
        // 5 6 7 | 20 21 | 9: three stretches
        {5, 6}, {6, 7}, {7, 20}, {20, 21}, {21, 9}, {9, kEnd},
        // a chain longer than its file
        {30, 31}, {31, 32}, {32, 33}, {33, kEnd},
        {40, 0}, {41, 0xFFFFFFF7}, {42, kEnd}, {43, 200}, {44, 1},
        // back into its own first stretch, into the start of an earlier
        // stretch by adjacency, and onto itself
        {50, 51}, {51, 52}, {52, 50},
        {60, 61}, {61, 58}, {58, 59}, {59, 60},
        {70, 70},
        // last entry of the FAT, leading out of it
        {127, 128},
    };
    const std::vector<Case> cases = {
        {"three stretches, the last cut", 5, 5 * kCluster + 512,
         std::vector<ByteRun>{{place(5), 3 * kCluster}, {place(20), 2 * kCluster}, {place(9), 512}}},
        {"links past the file's end are not read", 30, 2 * kCluster + 1, std::vector<ByteRun>{{place(30), 2 * kCluster + 1}}},
        {"one cluster", 42, kCluster, std::vector<ByteRun>{{place(42), kCluster}}},
        {"free entry", 40, 2 * kCluster, std::nullopt},
        {"bad cluster mark", 41, 2 * kCluster, std::nullopt},
        {"end mark before the size is covered", 42, kCluster + 1, std::nullopt},
        {"next cluster outside the FAT", 43, 2 * kCluster, std::nullopt},
        {"next cluster 1", 44, 2 * kCluster, std::nullopt},
        {"first cluster 1", 1, kCluster, std::nullopt},
        {"first cluster outside the FAT", kEntries, kCluster, std::nullopt},
        {"loop back to its first cluster", 50, 5 * kCluster, std::nullopt},
        {"loop into an earlier stretch's start", 60, 5 * kCluster, std::nullopt},
        {"cluster pointing at itself", 70, 2 * kCluster, std::nullopt},
        {"chain leaving the FAT", 127, 2 * kCluster, std::nullopt},
    };
    const auto src = memory_source(volume(links));
    ExfatChains chains(src, ExfatLayout{kHeap, kCluster, kFat, kEntries});
    for (const Case& c : cases) EXPECT_EQ(chains.runs(c.first, c.size), c.expected) << c.what;
}

TEST(ExfatChains, AnEntryCutByTheSourcesEndBreaksTheChain) {
    const auto src = memory_source(volume({{2, 3}}));
    // The FAT's entry 3 would lie two bytes past the source's end.
    ExfatChains chains(src, ExfatLayout{kHeap, kCluster, src.size - 10, kEntries});
    EXPECT_EQ(chains.runs(2, 2 * kCluster), std::nullopt);
    EXPECT_EQ(chains.runs(3, 2 * kCluster), std::nullopt);
}

// Every cluster the source holds may be stepped over twice in all; after
// that chains are no longer followed, however many sets name them.
TEST(ExfatChains, StepsPerVolumeAreBounded) {
    std::vector<Link> links;
    for (std::uint32_t c = 2; c < 101; ++c) links.push_back({c, c + 1});
    links.push_back({101, kEnd});
    const auto src = memory_source(volume(links));
    ExfatChains chains(src, ExfatLayout{kHeap, kCluster, kFat, kEntries});
    const Runs whole = std::vector<ByteRun>{{place(2), 100 * kCluster}};
    EXPECT_EQ(chains.runs(2, 100 * kCluster), whole);
    EXPECT_EQ(chains.runs(2, 100 * kCluster), whole);
    EXPECT_EQ(chains.runs(2, 100 * kCluster), std::nullopt);  // 256 steps in all
    EXPECT_EQ(chains.runs(2, 56 * kCluster), (std::vector<ByteRun>{{place(2), 56 * kCluster}}));
    EXPECT_EQ(chains.runs(2, kCluster), std::nullopt);
}

}  // namespace
