// What bounds the readers on damaged and crafted volumes: cross-linked and
// overlapping chains, deep folder texts, the entry budget, the records claimed
// by the volumes listed first, stop and pause.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "fat_test_image.hpp"
#include "fs/entry/folder_text.hpp"
#include "fs/entry/walk_control.hpp"
#include "fs/fat/fat32.hpp"

namespace quarno::fs {
namespace {

using testing::concat;
using testing::Fat32Image;
using testing::memory_source;
using testing::short_entry;

constexpr std::uint8_t kFile = 0x20;
constexpr std::uint8_t kDir = 0x10;
constexpr std::uint32_t kEnd = 0x0FFFFFFF;

TEST(FolderText, CutAtACharacterBoundaryWithAMarkerAndSharedBelow) {
    // Names of 3-byte characters: the cut must not split one.
    std::string name;
    // 900 bytes per name, so eight levels with their slashes would take 7208 bytes uncut, well
    // over the limit.
    for (int i = 0; i < 300; ++i) name += "\xE4\xB8\xAD";
    std::string folder = "/";
    for (int level = 0; level < 8; ++level) folder = child_folder(folder, name);
    // Not an equality, since the cut may have to back up a byte or two to reach a character
    // boundary.
    EXPECT_LE(folder.size(), kMaxFolderText);
    EXPECT_TRUE(folder.ends_with(kCutMarker));
    const std::string kept = folder.substr(0, folder.size() - kCutMarker.size());
    EXPECT_TRUE(kept.ends_with("\xE4\xB8\xAD")) << "no character split by the cut";
    EXPECT_EQ(child_folder(folder, "more"), folder) << "below a cut folder the text stays the same";

    // An empty `want` means the text is cut and the expected value is worked out from the limit.
    // With one-byte characters the slash, the x's and the marker fill the limit exactly.
    struct Case {
        std::string parent, name, want;
    } cases[] = {{"/", "a", "/a"}, {"/a", "b", "/a/b"}, {"/", std::string(5000, 'x'), ""}};
    for (const auto& c : cases) {
        const std::string got = child_folder(c.parent, c.name);
        if (!c.want.empty()) EXPECT_EQ(got, c.want);
        else EXPECT_EQ(got, "/" + std::string(kMaxFolderText - 1 - kCutMarker.size(), 'x') + std::string(kCutMarker));
    }
}

TEST(EntryBudget, KeepsAPrefixAndCountsTheRest) {
    EntryBudget budget(1000);
    EXPECT_TRUE(budget.take(600));
    // 400 are left, so 600 is refused. The 10 after it would fit but is refused as well, otherwise
    // the kept entries would not be a prefix. `dropped` counts entries, not bytes.
    EXPECT_FALSE(budget.take(600));
    EXPECT_FALSE(budget.take(10)) << "once refused, later entries are refused too";
    EXPECT_TRUE(budget.exhausted());
    EXPECT_EQ(budget.dropped(), 2u);
}

// 512-byte clusters; root at cluster 2.
Fat32Image volume() {
    Fat32Image img;
    img.sectors_per_cluster = 1;
    img.clusters = 200;
    img.format();
    return img;
}

TEST(Fat32Bounds, CrossLinkedFilesKeepOnlyTheirOwnClusters) {
    Fat32Image img = volume();
    img.chain({10, 11, 12, 20, 21});
    img.chain({30, 31});
    // Gives the chain 30, 31, 11, 12, 20, 21, of which the first file already owns all from 11 on.
    img.set_fat(31, 11);  // the second file runs into the first one's chain
    img.write_entries(2, 0, concat({short_entry("FIRST   BIN", kFile, 10, 5 * 512),
                                    short_entry("SECOND  BIN", kFile, 30, 5 * 512),
                                    short_entry("THIRD   BIN", kFile, 10, 5 * 512)}));
    const auto src = memory_source(img.bytes);
    const auto es = fat::fat32_walk(src, 0);
    ASSERT_EQ(es.size(), 3u);
    // Data clusters are numbered from 2, so cluster 10 starts 8 * 512 = 4096 bytes into the data
    // area.
    const auto at = [&](std::uint32_t c) { return img.data_start() + (c - 2) * 512ull; };
    // Neighbouring clusters are joined into one run: 10 to 12 give 1536 bytes and 20 to 21 give
    // 1024.
    EXPECT_EQ(es[0].runs, (std::vector<ByteRun>{{at(10), 3 * 512}, {at(20), 2 * 512}}));
    EXPECT_EQ(es[1].runs, (std::vector<ByteRun>{{at(30), 2 * 512}})) << "ends where the first file's chain begins";
    EXPECT_EQ(es[2].runs, (std::vector<ByteRun>{{at(10), 512}})) << "a shared first cluster is all it keeps";
}

TEST(Fat32Bounds, OverlappingFoldersAreReadOnceAndChainsStopAtTheSourceEnd) {
    Fat32Image img = volume();
    // Folder A (cluster 3) runs on into folder B's cluster 4.
    img.chain({3, 4});
    img.set_fat(4, kEnd);
    img.write_entries(2, 0, concat({short_entry("A          ", kDir, 3, 0), short_entry("B          ", kDir, 4, 0)}));
    img.write_entries(3, 0, short_entry("INA     TXT", kFile, 50, 100));
    img.write_entries(4, 0, short_entry("INB     TXT", kFile, 51, 100));
    // A file whose chain leaves the source after its first cluster.
    img.set_fat(60, 0x0FFFFF00);
    // Goes in slot 2 of the root, after the entries for A and B.
    img.write_entries(2, 2, short_entry("LONG    BIN", kFile, 60, 0xFFFFFFFF));
    const auto src = memory_source(img.bytes);
    const auto es = fat::fat32_walk(src, 0);
    std::vector<std::string> seen;
    // The root's folder text is itself "/", which is why its file shows up below with two slashes.
    for (const auto& e : es) seen.push_back(e.folder + "/" + e.name);
    // B is popped first (depth first, last pushed); A's chain then stops
    // before the cluster B was read from.
    EXPECT_EQ(seen, (std::vector<std::string>{"//LONG.BIN", "/B/INB.TXT", "/A/INA.TXT"}));
    // The entry claims almost 4 GiB, but its run covers just the cluster that could be followed.
    EXPECT_EQ(es[0].runs.size(), 1u);
    EXPECT_EQ(es[0].runs[0].length, 512u);
}

TEST(Fat32Bounds, SharedFolderTextBudgetStopAndPause) {
    Fat32Image img = volume();
    std::vector<std::uint8_t> files;
    for (int i = 0; i < 10; ++i) files = concat({files, short_entry("F" + std::to_string(i) + "      BIN", kFile, 100 + i, 10)});
    img.write_entries(2, 0, files);
    const auto src = memory_source(img.bytes);

    const auto all = fat::fat32_walk(src, 0);
    ASSERT_EQ(all.size(), 10u);
    for (const auto& e : all) EXPECT_TRUE(e.folder.shares_with(all.front().folder)) << "one copy per folder";

    // The names are equally long, so the entries weigh the same. The slack of 2 per entry is too
    // little for a fourth, and the other seven are counted as dropped.
    EntryBudget budget(3 * (entry_footprint(all.front()) + 2));
    EXPECT_EQ(fat::fat32_walk(src, 0, WalkControl{nullptr, nullptr, &budget}).size(), 3u);
    EXPECT_EQ(budget.dropped(), 7u);

    // `stop` is set before the walk begins, so not even the first entry may come out.
    std::atomic<bool> stop{true}, pause{false};
    EXPECT_TRUE(fat::fat32_walk(src, 0, WalkControl{&stop, &pause, nullptr}).empty());

    // Paused, the walk waits; a stop while it waits ends it at once.
    stop = false;
    pause = true;
    // Taken before the thread starts, so the 300 ms sleep lies wholly inside the measured time and
    // the lower bound holds on a slow machine too.
    const auto started = std::chrono::steady_clock::now();
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stop = true;
    });
    const auto es = fat::fat32_walk(src, 0, WalkControl{&stop, &pause, nullptr});
    const auto waited = std::chrono::steady_clock::now() - started;
    // The thread must be joined before it goes out of scope, or its destructor ends the program.
    stopper.join();
    EXPECT_TRUE(es.empty());
    EXPECT_GE(waited, std::chrono::milliseconds(300));
    // The extra 200 ms is the longest a paused walk may take to notice the stop.
    EXPECT_LT(waited, std::chrono::milliseconds(300 + 200));
}

TEST(RecordClaims, EachPlaceGivesOneEntry) {
    RecordClaims claims;
    // Directory records are 32 bytes, so 0 and 32 are neighbours, and 16352 and 16384 lie on
    // either side of a 16 KiB boundary. 2^40 checks that large offsets are told apart too.
    for (const std::uint64_t place : {0ull, 32ull, 16352ull, 16384ull, 1ull << 40})
        EXPECT_TRUE(claims.claim(place)) << place;
    for (const std::uint64_t place : {0ull, 32ull, 16352ull, 16384ull, 1ull << 40})
        EXPECT_FALSE(claims.claim(place)) << "claimed twice: " << place;
    // A neighbour of claimed places must still be free: claiming 32 may not take 64 with it.
    EXPECT_TRUE(claims.claim(64));
}

}  // namespace
}  // namespace quarno::fs
