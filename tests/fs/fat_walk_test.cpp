/*
 * Runs the FAT32 walk over whole volumes built in memory and checks which files it reports, under
 * which paths, and with which byte runs. A test formats an image, writes directory entries into
 * clusters, links clusters through set_fat or chain, and hands the bytes to walk(). Cluster 2 is
 * the root directory in these images. The last tests leave the tree aside: they compare the
 * FatTable lookup with plain single-entry reads, check the limits on FAT values, and damage the
 * boot sector one field at a time.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fat_test_image.hpp"
#include "fs/fat/fat32.hpp"

namespace quarno::fs::fat {
namespace {

using testing::concat;
using testing::Fat32Image;
using testing::long_name_entries;
using testing::memory_source;
using testing::short_entry;

// 0x20 is FAT's archive attribute and 0x10 its directory attribute. The walk descends into entries
// made with kDir and reports those made with kFile as files.
constexpr std::uint8_t kFile = 0x20;
constexpr std::uint8_t kDir = 0x10;

// `start` is the byte offset of the volume within the source, so an image that begins with its
// boot sector uses 0. The source is a local that lives until the walk has returned its entries.
std::vector<RecoveredEntry> walk(const Fat32Image& img, std::uint64_t start = 0) {
    const auto src = memory_source(img.bytes);
    return fat32_walk(src, start);
}

// The root's folder is already "/", so it gets no second slash: "/" and "ROOT.TXT" give
// "/ROOT.TXT", while "/DOCS" and "A.TXT" give "/DOCS/A.TXT". The order of the entries is kept,
// because tests compare it too.
std::vector<std::string> paths(const std::vector<RecoveredEntry>& es) {
    std::vector<std::string> out;
    for (const auto& e : es) out.push_back(e.folder + (e.folder == "/" ? "" : "/") + e.name);
    return out;
}

// 4096-byte clusters on 512-byte sectors.
Fat32Image small_volume() {
    Fat32Image img;
    img.format();
    return img;
}

TEST(Fat32Walk, FragmentedLiveFileGetsOneRunPerStretch) {
    auto img = small_volume();
    // The size is 13288 bytes, so four clusters are needed. Clusters 5 to 7 are adjacent and merge
    // into one run of 12288 bytes; cluster 10 starts a second run, cut to the 1000 bytes that
    // remain.
    const std::uint64_t size = 3 * 4096 + 1000;  // clusters 5, 6, 7 then 10
    img.write_entries(2, 0, concat({long_name_entries(u"Relatório.pdf"), short_entry("RELATO~1PDF", kFile, 5, size,
                                                                                      0x5A8E, 0x53C3)}));
    img.chain({5, 6, 7, 10});
    const auto es = walk(img);
    ASSERT_EQ(es.size(), 1u);
    const RecoveredEntry& e = es[0];
    EXPECT_EQ(e.name, "Relatório.pdf");
    EXPECT_EQ(e.folder, "/");
    EXPECT_EQ(e.ext, "pdf");
    EXPECT_EQ(e.size, size);
    EXPECT_EQ(e.offset, img.place(5));
    EXPECT_EQ(e.runs, (std::vector<ByteRun>{{img.place(5), 3 * 4096}, {img.place(10), 1000}}));
    EXPECT_EQ(e.source_layer, "FAT32");
    EXPECT_EQ(e.status, "active");
    EXPECT_EQ(e.modified, "2025-04-14 10:30:06");
    EXPECT_EQ(e.id, 0u);
    EXPECT_FALSE(e.recovered_at);
}

TEST(Fat32Walk, DeletedFileIsOneRunOfItsSize) {
    auto img = small_volume();
    // 10000 bytes need three clusters, so the single run covers 9, 10 and 11 as if the file had
    // been stored in one stretch. Following the FAT entry set below would jump to cluster 30 after
    // the first 4096 bytes.
    img.write_entries(2, 0, short_entry("\xE5" "ELATO~1PDF", kFile, 9, 10000));
    // Its FAT entries are free; whatever they hold is not followed.
    img.set_fat(9, 30);
    const auto es = walk(img);
    ASSERT_EQ(es.size(), 1u);
    EXPECT_EQ(es[0].name, "_ELATO~1.PDF");
    EXPECT_EQ(es[0].status, "deleted");
    EXPECT_EQ(es[0].runs, (std::vector<ByteRun>{{img.place(9), 10000}}));
    EXPECT_FALSE(es[0].modified);
}

TEST(Fat32Walk, ChainsThatEndEarlyOrLoopLeaveShortRuns) {
    auto img = small_volume();
    // The sizes ask for more clusters than the chains supply, so the runs show where each chain
    // was given up. LOOP wants ten clusters but gets 8 and 9, which are adjacent and form one run
    // of 8192 bytes; the step back to 8 ends it. The other three keep just their first cluster.
    img.write_entries(2, 0, concat({
                                short_entry("FREE    BIN", kFile, 5, 3 * 4096),   // chain 5 -> free
                                short_entry("LOOP    BIN", kFile, 8, 10 * 4096),  // 8 -> 9 -> 8
                                short_entry("SELF    BIN", kFile, 12, 2 * 4096),  // 12 -> 12
                                short_entry("BAD     BIN", kFile, 14, 2 * 4096),  // 14 -> 1 (reserved)
                            }));
    img.set_fat(5, 0);
    img.set_fat(8, 9);
    img.set_fat(9, 8);
    img.set_fat(12, 12);
    img.set_fat(14, 1);
    const auto es = walk(img);
    ASSERT_EQ(es.size(), 4u);
    EXPECT_EQ(es[0].runs, (std::vector<ByteRun>{{img.place(5), 4096}}));
    EXPECT_EQ(es[1].runs, (std::vector<ByteRun>{{img.place(8), 2 * 4096}}));
    EXPECT_EQ(es[2].runs, (std::vector<ByteRun>{{img.place(12), 4096}}));
    EXPECT_EQ(es[3].runs, (std::vector<ByteRun>{{img.place(14), 4096}}));
}

TEST(Fat32Walk, TreeWithNestedFoldersDeletedFolderAndSkippedEntries) {
    auto img = small_volume();
    img.write_entries(2, 0, concat({
                                short_entry("DOCS       ", kDir, 3, 0),
                                short_entry("\xE5" "LD        ", kDir, 6, 0),
                                short_entry("EMPTY   TXT", kFile, 0, 0),   // size 0
                                short_entry("NOCLUS  TXT", kFile, 0, 5),   // cluster 0
                                short_entry("ROOT    TXT", kFile, 7, 5),
                            }));
    img.write_entries(3, 0, concat({short_entry(".          ", kDir, 3, 0), short_entry("..         ", kDir, 0, 0),
                                    long_name_entries(u"Sub pasta"), short_entry("SUBPAS~1   ", kDir, 4, 0),
                                    short_entry("A       TXT", kFile, 8, 5)}));
    img.write_entries(4, 0, short_entry("B       TXT", kFile, 9, 5));
    img.write_entries(6, 0, short_entry("C       TXT", kFile, 10, 5));  // in the deleted folder, still live
    // Cluster 6 is missing from this list: the deleted folder has no chain here, and its entries
    // are still read from its first cluster.
    for (std::uint32_t c : {3u, 4u, 7u, 8u, 9u, 10u}) img.set_fat(c, 0x0FFFFFFF);
    const auto es = walk(img);
    // Depth-first, the folder found last walked first.
    EXPECT_EQ(paths(es), (std::vector<std::string>{"/ROOT.TXT", "/_LD/C.TXT", "/DOCS/A.TXT", "/DOCS/Sub pasta/B.TXT"}));
    // The status comes from the file's own entry, not from its folder: C.TXT is active although
    // the folder above it is deleted.
    EXPECT_EQ(es[1].status, "active");
}

// Both root entries name cluster 3, and the path under SECOND shows that a directory counts as
// visited when it is taken off the stack, not when it is put on. Marking it on the way in would
// give /FIRST/F.TXT instead. UP and ME lead back to clusters 2 and 3, which are visited by then.
TEST(Fat32Walk, DirectoryReachedTwiceOrLoopingIsWalkedOnce) {
    auto img = small_volume();
    img.write_entries(2, 0, concat({short_entry("FIRST      ", kDir, 3, 0), short_entry("SECOND     ", kDir, 3, 0)}));
    // The subfolder names the root and itself as further subfolders.
    img.write_entries(3, 0, concat({short_entry("UP         ", kDir, 2, 0), short_entry("ME         ", kDir, 3, 0),
                                    short_entry("F       TXT", kFile, 5, 5)}));
    img.set_fat(3, 0x0FFFFFFF);
    img.set_fat(5, 0x0FFFFFFF);
    const auto es = walk(img);
    // Popped first is the one pushed last.
    EXPECT_EQ(paths(es), (std::vector<std::string>{"/SECOND/F.TXT"}));
}

TEST(Fat32Walk, DirectoryChainLoopIsReadOnceUpToTheRepeat) {
    auto img = small_volume();
    // Root spans clusters 2 -> 3 -> 2; each holds one file entry.
    img.chain({2, 3});
    // This comes after chain() so that it replaces whatever that call left in entry 3 and closes
    // the loop.
    img.set_fat(3, 2);
    // A 4096-byte cluster holds 128 entries of 32 bytes, so slot 127 is the last one before the
    // chain moves on to cluster 3.
    img.write_entries(2, 127, short_entry("ONE     TXT", kFile, 5, 5));
    std::vector<std::uint8_t> filler;
    // The filler takes slots 0 to 126. Left as zeros, they would read as the end of the directory
    // and hide both files. With size 0 and cluster 0 the filler entries add nothing to the result.
    for (int i = 0; i < 127; ++i) {
        auto e = short_entry("\xE5" "ILL    BIN", kFile, 0, 0);
        filler.insert(filler.end(), e.begin(), e.end());
    }
    img.write_entries(2, 0, filler);
    img.write_entries(3, 0, short_entry("TWO     TXT", kFile, 6, 5));
    const auto es = walk(img);
    EXPECT_EQ(paths(es), (std::vector<std::string>{"/ONE.TXT", "/TWO.TXT"}));
}

TEST(Fat32Walk, FilesBeyondTheSourceAreLeftOutAndTruncatedDirectoriesKeepWhatWasRead) {
    auto img = small_volume();
    // NEAR.BIN is kept although its FAT entry is not set here, since its 5 bytes fit in the first
    // cluster. GONE is a folder whose cluster cannot be read, so it adds no paths and does not
    // stop the walk.
    img.write_entries(2, 0, concat({short_entry("FAR     BIN", kFile, 1000, 5), short_entry("NEAR    BIN", kFile, 5, 5),
                                    short_entry("GONE       ", kDir, 2000, 0)}));
    const auto es = walk(img);
    EXPECT_EQ(paths(es), (std::vector<std::string>{"/NEAR.BIN"}));
}

TEST(Fat32Walk, VolumeInsideADiskUsesAbsoluteOffsets) {
    auto vol = small_volume();
    vol.write_entries(2, 0, short_entry("A       TXT", kFile, 5, 5));
    vol.set_fat(5, 0x0FFFFFFF);
    Fat32Image disk = vol;
    const std::uint64_t base = 1 << 20;
    // The disk is 1 MiB of zeros followed by the volume. `vol` keeps its own layout, so place()
    // still gives offsets relative to the volume and `base` has to be added to them.
    disk.bytes.assign(base, 0);
    disk.bytes.insert(disk.bytes.end(), vol.bytes.begin(), vol.bytes.end());
    const auto es = walk(disk, base);
    ASSERT_EQ(es.size(), 1u);
    EXPECT_EQ(es[0].offset, base + vol.place(5));
    EXPECT_EQ(es[0].runs, (std::vector<ByteRun>{{base + vol.place(5), 5}}));
}

// A folder larger than 256 clusters on a volume of 512-byte clusters: the
// directory's 2 MiB maximum is read, not just its first 256 clusters.
TEST(Fat32Walk, BigFolderOnSmallClustersIsReadWhole) {
    Fat32Image img;
    img.sectors_per_cluster = 1;
    // 16 sectors of 512 bytes hold 2048 four-byte FAT entries, enough for the 1200 clusters.
    img.sectors_per_fat = 16;
    img.clusters = 1200;
    img.format();
    const std::uint32_t dir_clusters = 300;  // 4800 entries
    std::vector<std::uint32_t> chain;
    for (std::uint32_t c = 2; c < 2 + dir_clusters; ++c) chain.push_back(c);
    img.chain(chain);
    std::vector<std::uint8_t> entries;
    // A 512-byte cluster holds 16 entries, so 300 clusters are filled exactly by 4800 and no end
    // mark follows; the end of the chain has to stop the reading.
    const std::uint32_t files = dir_clusters * 16;
    for (std::uint32_t i = 0; i < files; ++i) {
        char name[12];
        // "F" and seven digits fill the 8-character base name, and "BIN" completes the 11 bytes,
        // so the last file, number 4799, is F0004799.BIN.
        std::snprintf(name, sizeof name, "F%07u", i);
        // The files all share cluster 302, one byte each, so the walk must not drop files for
        // having the same first cluster, as it does with directories.
        auto e = short_entry(std::string(name) + "BIN", kFile, 2 + dir_clusters, 1);
        entries.insert(entries.end(), e.begin(), e.end());
    }
    // The entries are written in one piece from cluster 2, which matches the chain because its
    // clusters are consecutive.
    img.write(2, entries);
    img.set_fat(2 + dir_clusters, 0x0FFFFFFF);
    const auto es = walk(img);
    ASSERT_EQ(es.size(), files);
    EXPECT_EQ(es.back().name, "F0004799.BIN");
}

TEST(FatTable, AgreesWithSingleEntryReadsUpToTheSourceEnd) {
    std::vector<std::uint8_t> bytes(3 * (1 << 20) + 6);
    std::uint32_t x = 7;
    for (auto& b : bytes) {
        x = x * 1664525 + 1013904223;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    const auto src = memory_source(bytes);
    // The second start, 1538, is not a multiple of 4. The two also differ at the end of the
    // source: from 0, two bytes of a cut entry remain, while from 1538 the last entry is whole.
    for (const std::uint64_t fat_start : {std::uint64_t{0}, std::uint64_t{512 * 3 + 2}}) {
        FatTable table(src, fat_start);
        std::vector<std::uint32_t> probes;
        for (std::uint32_t c = 0; c < 2000; ++c) probes.push_back(c);
        const std::uint32_t last = static_cast<std::uint32_t>((bytes.size() - fat_start) / 4);
        for (std::uint32_t c = last - 300; c < last + 300; ++c) probes.push_back(c);
        // 262144 entries of 4 bytes make 1 MiB, so each probe lands 4 bytes short of 1 MiB after
        // the one before. The source is about 3 MiB long, so the later probes lie past its end.
        for (std::uint32_t c = 0; c < 70 * 262144; c += 262143) probes.push_back(c);  // more pieces than kept
        // Four times this cluster number does not fit in 32 bits, so the offset has to be computed
        // in 64 bits to land past the source.
        probes.push_back(0xFFFFFFFF);
        for (const std::uint32_t c : probes)
            ASSERT_EQ(table.next(c), fat32_next_cluster(src, fat_start, c)) << fat_start << " " << c;
    }
}

TEST(Fat32NextCluster, MasksAndBoundsValues) {
    std::vector<std::uint8_t> fat(64, 0);
    // The top four bits are masked off before the value is judged, so 0xF0000005 leads to cluster
    // 5 and 0xFFFFFFFF is an end mark. After masking, 2 to 0x0FFFFFF7 come back as cluster
    // numbers; the lower and higher values give nothing.
    const std::pair<std::uint32_t, std::optional<std::uint32_t>> cases[] = {
        {0x00000000, std::nullopt}, {0x00000001, std::nullopt}, {0x00000002, 2u},
        {0x0FFFFFF7, 0x0FFFFFF7u},  {0x0FFFFFF8, std::nullopt}, {0x0FFFFFFF, std::nullopt},
        {0xF0000005, 5u},           {0xFFFFFFFF, std::nullopt},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) testing::put32(fat, 4 * i, cases[i].first);
    fat.resize(4 * std::size(cases) + 3);  // a cut entry at the end
    const auto src = memory_source(fat);
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(fat32_next_cluster(src, 0, static_cast<std::uint32_t>(i)), cases[i].second) << i;
    EXPECT_EQ(fat32_next_cluster(src, 0, static_cast<std::uint32_t>(std::size(cases))), std::nullopt);
}

// Hostile boot sectors: the real sector from mkfs.fat with one field damaged
// per case. None may fail or read wildly; most give nothing.
TEST(Fat32Walk, DamagedBootSectors) {
    struct Case {
        const char* what;
        std::size_t at;
        std::vector<std::uint8_t> value;
        bool expect_entries;
    };
    // `at` is the field's byte offset in the boot sector and `value` its new bytes, low byte
    // first, so {1, 0, 0, 0} is root cluster 1. The intact case changes nothing and shows that the
    // file is found when no field is damaged.
    const Case cases[] = {
        {"intact", 0, {}, true},
        {"bytes per sector 0", 11, {0, 0}, false},
        {"sectors per cluster 0", 13, {0}, false},
        {"sectors per FAT 0", 36, {0, 0, 0, 0}, false},
        {"root cluster 0", 44, {0, 0, 0, 0}, false},
        {"root cluster 1", 44, {1, 0, 0, 0}, false},
        {"root cluster huge", 44, {0xFF, 0xFF, 0xFF, 0xFF}, false},
        {"bytes per sector huge", 11, {0xFF, 0xFF}, false},
        {"sectors per cluster huge", 13, {0xFF}, false},
        {"reserved huge", 14, {0xFF, 0xFF}, false},
        {"FATs huge", 16, {0xFF}, false},
        {"sectors per FAT huge", 36, {0xFF, 0xFF, 0xFF, 0xFF}, false},
        {"no FATs", 16, {0}, false},
    };
    for (const auto& c : cases) {
        // Each case starts from a fresh image, so the damage does not add up.
        auto img = small_volume();
        img.write_entries(2, 0, short_entry("A       TXT", kFile, 5, 5));
        img.set_fat(5, 0x0FFFFFFF);
        std::copy(c.value.begin(), c.value.end(), img.bytes.begin() + static_cast<std::ptrdiff_t>(c.at));
        const auto es = walk(img);
        EXPECT_EQ(!es.empty(), c.expect_entries) << c.what;
    }
    // Fewer than 48 bytes of boot sector.
    Fat32Image tiny;
    // The root cluster field takes bytes 44 to 47, so 47 bytes of boot sector cut off its last
    // byte.
    tiny.bytes.assign(testing::kRealFat32BootSector, testing::kRealFat32BootSector + 47);
    EXPECT_TRUE(walk(tiny).empty());
    tiny.bytes.clear();
    EXPECT_TRUE(walk(tiny).empty());
}

}  // namespace
}  // namespace quarno::fs::fat
