// Guessed partition bases: boot sectors met in raw blocks, moving finds to a
// corrected base, checking a find's content at its place, and settling a base
// from a find and a carve of the same size.
#include <gtest/gtest.h>

#include "engine/scan/base_matching.hpp"
#include "engine/scan/block_scans.hpp"
#include "engine/scan/boot_sectors.hpp"
#include "engine/scan/partition_base.hpp"
#include "fs/ntfs/ntfs.hpp"
#include "engine/scan_fixture.hpp"

namespace {

using namespace quarno::engine;
using quarno::fs::ByteRun;
using quarno::fs::RecoveredEntry;
using scan_fixture::Bytes;
using scan_fixture::entry;

constexpr std::uint64_t kMiB = 1 << 20;
const Bytes kJpegStart = {0xFF, 0xD8, 0xFF, 0xE0};

TEST(ScanBase, ShiftWithoutOverflow) {
    constexpr std::uint64_t kMax = UINT64_MAX;
    EXPECT_EQ(shift_offset(100, 10, 30), 120u);
    EXPECT_EQ(shift_offset(100, 30, 10), 80u);
    EXPECT_EQ(shift_offset(20, 30, 10), 0u);
    EXPECT_EQ(shift_offset(19, 30, 10), std::nullopt);       // below 0
    EXPECT_EQ(shift_offset(kMax - 5, 0, 5), kMax);
    EXPECT_EQ(shift_offset(kMax - 5, 0, 6), std::nullopt);   // past 2^64
    EXPECT_EQ(shift_offset(5, kMax, 0), std::nullopt);

    std::vector<ByteRun> runs = {{4096, 10}, {100, 10}, {kMax - 1, 1}};
    shift_runs(runs, 1000, 0);
    EXPECT_EQ(runs, (std::vector<ByteRun>{{3096, 10}, {0, 10}, {kMax - 1001, 1}}));
    shift_runs(runs, 0, 2000);
    EXPECT_EQ(runs[2].offset, kMax);  // saturates instead of wrapping
}

TEST(ScanBase, RelabelMovesOneLayerAndChecksContent) {
    scan_fixture::TempDir dir;
    const auto src = scan_fixture::open_image(
        scan_fixture::write_image(dir.path() / "img", kMiB, {{0x30000, kJpegStart}}));
    std::vector<RecoveredEntry> entries = {
        entry("NTFS", "jpg", 0x10000, 10000, "deleted"),  // lands on the JPEG
        entry("NTFS", "jpg", 0x20000),                    // lands on zeros
        entry("NTFS", "txt", 0x1000, 10, "deleted"),      // no signature to check
        entry("NTFS", "jpg", 0xF0000),                    // would land past the end
        entry("FAT32", "jpg", 0x10000),                   // another layer
        entry("NTFS", "jpg", 0x30000 - 0x20000, 600),     // resident: found where it lies
    };
    entries[0].runs = {{0x10000, 4096}, {0x8000, 5904}};
    entries[5].resident = true;
    entries[5].runs = {{0x10000, 510}, {0x101FE, 2}, {0x10200, 88}};
    const RecoveredEntry resident = entries[5];
    relabel_partition_entries(*src, entries, "NTFS", 0x100000, 0x120000);

    EXPECT_EQ(entries[0].offset, 0x30000u);
    EXPECT_EQ(entries[0].status, "active");
    EXPECT_EQ(entries[0].runs, (std::vector<ByteRun>{{0x30000, 4096}, {0x28000, 5904}}));
    EXPECT_EQ(entries[1].offset, 0x40000u);
    EXPECT_EQ(entries[1].status, "overwritten");
    EXPECT_EQ(entries[2].offset, 0x21000u);
    EXPECT_EQ(entries[2].status, "deleted");
    EXPECT_EQ(entries[3].offset, 0xF0000u);  // kept where it was
    EXPECT_EQ(entries[3].status, "overwritten");
    EXPECT_EQ(entries[4], entry("FAT32", "jpg", 0x10000));
    // Not moved, and not judged by what lies where it would have moved to
    // (the JPEG at 0x30000).
    EXPECT_EQ(entries[5], resident);

    // Moving down: a run below 0 lands on 0; an entry whose offset would go
    // below 0 stays put and is "overwritten".
    std::vector<RecoveredEntry> down = {entry("exFAT", "txt", 0x5000), entry("exFAT", "txt", 0x100)};
    down[0].runs = {{0x5000, 1}, {0x10, 1}};
    relabel_partition_entries(*src, down, "exFAT", 0x2000, 0x1000);
    EXPECT_EQ(down[0].offset, 0x4000u);
    EXPECT_EQ(down[0].status, "active");
    EXPECT_EQ(down[0].runs, (std::vector<ByteRun>{{0x4000, 1}, {0, 1}}));
    EXPECT_EQ(down[1].offset, 0x100u);
    EXPECT_EQ(down[1].status, "overwritten");
}

TEST(ScanBase, ReanchorConfirmsCorrectsOrGivesUp) {
    scan_fixture::TempDir dir;
    const std::uint64_t size = 20 * kMiB;
    const auto src = scan_fixture::open_image(scan_fixture::write_image(
        dir.path() / "img", size,
        {{kMiB + 0x8000, kJpegStart}, {16 * kMiB + 0x5000, kJpegStart}, {kMiB + 0x1000, kJpegStart}}));

    // Content at its place: the base is confirmed, nothing else changes.
    RecoveredEntry here = entry("NTFS", "jpg", kMiB + 0x8000, 10000, "deleted");
    PartitionBase base{kMiB, false};
    reanchor_entry(*src, here, base);
    EXPECT_EQ(here, entry("NTFS", "jpg", kMiB + 0x8000, 10000, "deleted"));
    EXPECT_TRUE(base.fixed);
    EXPECT_EQ(base.base, kMiB);

    // Content under a common partition start: base, find and runs move.
    RecoveredEntry moved = entry("NTFS", "jpg", kMiB + 0x5000);
    moved.runs = {{kMiB + 0x5000, 4096}, {kMiB + 0x9000, 5904}};
    base = {kMiB, false};
    reanchor_entry(*src, moved, base);
    EXPECT_EQ(base.base, 16 * kMiB);
    EXPECT_TRUE(base.fixed);
    EXPECT_EQ(moved.offset, 16 * kMiB + 0x5000);
    EXPECT_EQ(moved.runs, (std::vector<ByteRun>{{16 * kMiB + 0x5000, 4096}, {16 * kMiB + 0x9000, 5904}}));
    EXPECT_EQ(moved.status, "active");

    // Starts that would put the find below 0 are passed over (0, 63 sectors,
    // 1 MiB and 16 MiB here); 17 MiB holds it.
    RecoveredEntry low = entry("exFAT", "jpg", 0x1000);
    base = {16 * kMiB, false};
    reanchor_entry(*src, low, base);
    EXPECT_EQ(low.offset, kMiB + 0x1000);
    EXPECT_EQ(base.base, 17 * kMiB);

    // Nowhere to be found: "overwritten", the base stays a guess.
    RecoveredEntry lost = entry("NTFS", "jpg", kMiB + 0x7000);
    base = {kMiB, false};
    reanchor_entry(*src, lost, base);
    EXPECT_EQ(lost.status, "overwritten");
    EXPECT_EQ(lost.offset, kMiB + 0x7000);
    EXPECT_FALSE(base.fixed);

    // A fixed base is not searched again, even where a candidate would match.
    RecoveredEntry late = entry("NTFS", "jpg", kMiB + 0x5000);
    base = {kMiB, true};
    reanchor_entry(*src, late, base);
    EXPECT_EQ(late.status, "overwritten");
    EXPECT_EQ(late.offset, kMiB + 0x5000);

    // No signature for the extension: left alone, base untouched.
    RecoveredEntry text = entry("NTFS", "txt", kMiB + 0x7000, 10, "deleted");
    base = {kMiB, false};
    reanchor_entry(*src, text, base);
    EXPECT_EQ(text, entry("NTFS", "txt", kMiB + 0x7000, 10, "deleted"));
    EXPECT_FALSE(base.fixed);

    // Resident data tells nothing about the base: neither its content at its
    // place (a JPEG at 1 MiB + 0x8000) nor one under a candidate start
    // (16 MiB + 0x5000) fixes the base or moves it, and it is not marked.
    for (const std::uint64_t at : {kMiB + 0x8000, kMiB + 0x5000}) {
        RecoveredEntry small = entry("NTFS", "jpg", at, 600);
        small.resident = true;
        small.runs = {{at, 600}};
        const RecoveredEntry before = small;
        base = {kMiB, false};
        reanchor_entry(*src, small, base);
        EXPECT_EQ(small, before) << at;
        EXPECT_EQ(base, (PartitionBase{kMiB, false})) << at;
    }

    // Past the end of the source counts as no match.
    RecoveredEntry far = entry("NTFS", "jpg", size + 0x5000);
    base = {kMiB, true};
    reanchor_entry(*src, far, base);
    EXPECT_EQ(far.status, "overwritten");
}

TEST(ScanBase, NtfsBootSectors) {
    Bytes block(16 * 1024, 0);
    EXPECT_FALSE(find_ntfs_boot_sector(block, 0).has_value());

    const Bytes boot = scan_fixture::ntfs_boot_sector(4096, 1);
    std::copy(boot.begin(), boot.end(), block.begin() + 1024);
    auto found = find_ntfs_boot_sector(block, 0x40000000);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->volume_offset, 0x40000400u);
    EXPECT_EQ(found->cluster_size, 4096u);

    // Fields that disqualify a sector.
    struct Bad {
        std::uint16_t bps;
        std::uint8_t spc;
    };
    for (const Bad bad : {Bad{1024, 8}, Bad{0, 8}, Bad{512, 0}, Bad{512, 3}, Bad{512, 129}}) {
        Bytes b(4096, 0);
        const Bytes s = scan_fixture::ntfs_boot_sector(bad.bps, bad.spc);
        std::copy(s.begin(), s.end(), b.begin());
        EXPECT_FALSE(find_ntfs_boot_sector(b, 0).has_value()) << bad.bps << "/" << int(bad.spc);
    }
    // Only 512-byte steps are looked at.
    Bytes odd(4096, 0);
    std::copy(boot.begin(), boot.end(), odd.begin() + 256);
    EXPECT_FALSE(find_ntfs_boot_sector(odd, 0).has_value());
}

TEST(ScanBase, LastWholeSectorOfTheRangeIsExamined) {
    // The next block starts right after the examined range, so a boot sector
    // in its last 512 bytes is seen here or nowhere.
    const Bytes boot = scan_fixture::ntfs_boot_sector(512, 8);
    Bytes block(8192, 0);
    std::copy(boot.begin(), boot.end(), block.end() - 512);
    const auto found = find_ntfs_boot_sector(block, 100 * 512);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->volume_offset, 100 * 512 + 8192 - 512u);
    // A sector cut by the end of the range is not.
    EXPECT_FALSE(find_ntfs_boot_sector(quarno::ByteView(block).first(8191), 0).has_value());
    EXPECT_TRUE(find_ntfs_boot_sector(quarno::ByteView(block).last(512), 0).has_value());
}

TEST(ScanBase, ExfatBootSectors) {
    Bytes block(8192, 0);
    const Bytes first = scan_fixture::exfat_boot_sector(2048, 9, 8);
    const Bytes second = scan_fixture::exfat_boot_sector(16, 12, 0);
    std::copy(first.begin(), first.end(), block.begin() + 2048);
    std::copy(second.begin(), second.end(), block.begin() + 4096);
    auto found = find_exfat_boot_sector(block, 0x100000);
    ASSERT_TRUE(found.has_value());  // the first valid one
    EXPECT_EQ(found->heap_offset, 0x100000 + 2048 + 2048 * 512u);
    EXPECT_EQ(found->cluster_size, 1u << 17);

    found = find_exfat_boot_sector(quarno::ByteView(block).subspan(4096), 0);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->heap_offset, 16u << 12);
    EXPECT_EQ(found->cluster_size, 4096u);

    struct Bad {
        std::uint8_t bytes_shift, cluster_shift;
    };
    for (const Bad bad : {Bad{8, 0}, Bad{13, 0}, Bad{9, 26}}) {
        Bytes b(1024, 0);
        const Bytes s = scan_fixture::exfat_boot_sector(16, bad.bytes_shift, bad.cluster_shift);
        std::copy(s.begin(), s.end(), b.begin());
        EXPECT_FALSE(find_exfat_boot_sector(b, 0).has_value());
    }
    // The largest shifts are valid and do not overflow.
    Bytes big(512, 0);
    const Bytes s = scan_fixture::exfat_boot_sector(0xFFFFFFFF, 12, 25);
    std::copy(s.begin(), s.end(), big.begin());
    found = find_exfat_boot_sector(big, 0);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->heap_offset, std::uint64_t{0xFFFFFFFF} << 12);
    EXPECT_EQ(found->cluster_size, std::uint64_t{1} << 37);
}

TEST(ScanBase, MatchedBaseMustBeASectorBoundary) {
    EXPECT_EQ(matched_base(kMiB, 5 * kMiB, 2 * kMiB), 4 * kMiB);
    EXPECT_EQ(matched_base(kMiB, 5 * kMiB + 1, 2 * kMiB), std::nullopt);
    EXPECT_EQ(matched_base(kMiB, kMiB, 3 * kMiB), std::nullopt);  // below 0
    EXPECT_EQ(matched_base(kMiB, 0, kMiB), 0u);
}

TEST(ScanBase, FindMatchedToEarlierCarveOfSameSize) {
    EngineState state;
    state.carved_by_key[SizeKey{"jpg", 10000}] = {5 * kMiB + 100, 9 * kMiB, 12 * kMiB};
    RecoveredEntry find = entry("NTFS", "jpg", 2 * kMiB);
    find.runs = {{2 * kMiB, 4096}, {3 * kMiB, 5904}};
    match_find_to_carves(state, find);
    // The first carve is not on a sector boundary; the second is taken.
    EXPECT_TRUE(state.ntfs.base.fixed);
    EXPECT_EQ(state.ntfs.base.base, kMiB + 7 * kMiB);
    EXPECT_EQ(state.ntfs.relabel_from, kMiB);
    EXPECT_EQ(find.offset, 9 * kMiB);
    EXPECT_EQ(find.runs, (std::vector<ByteRun>{{9 * kMiB, 4096}, {10 * kMiB, 5904}}));
    EXPECT_FALSE(state.exfat.base.fixed);

    // Once fixed, nothing is matched any more; other sizes, layers and
    // extensions never match.
    RecoveredEntry again = entry("NTFS", "jpg", 4 * kMiB);
    match_find_to_carves(state, again);
    EXPECT_EQ(again.offset, 4 * kMiB);
    for (RecoveredEntry other : {entry("exFAT", "jpg", 2 * kMiB, 9999), entry("exFAT", "png", 2 * kMiB),
                                 entry("FAT32", "jpg", 2 * kMiB)}) {
        const RecoveredEntry before = other;
        match_find_to_carves(state, other);
        EXPECT_EQ(other, before);
    }
    EXPECT_FALSE(state.exfat.base.fixed);

    RecoveredEntry exfat = entry("exFAT", "jpg", 20 * kMiB);
    match_find_to_carves(state, exfat);
    EXPECT_EQ(state.exfat.base.base, 5 * kMiB);  // 16 MiB + (9 MiB − 20 MiB)
    EXPECT_EQ(exfat.offset, 9 * kMiB);
    EXPECT_EQ(state.exfat.relabel_from, 16 * kMiB);
}

TEST(ScanBase, CarveSettlesWaitingFinds) {
    EngineState state;
    const SizeKey key{"jpg", 10000};
    state.pending_by_key[key] = {{kNtfsLayer, 2 * kMiB + 7},  // gives no sector boundary
                                 {kNtfsLayer, 3 * kMiB},
                                 {kNtfsLayer, 4 * kMiB},      // passed over: NTFS is fixed by then
                                 {kExfatLayer, 17 * kMiB}};
    register_carve(state, key, 6 * kMiB);
    EXPECT_EQ(state.ntfs.base, (PartitionBase{4 * kMiB, true}));
    EXPECT_EQ(state.ntfs.relabel_from, kMiB);
    EXPECT_EQ(state.exfat.base, (PartitionBase{5 * kMiB, true}));
    EXPECT_EQ(state.exfat.relabel_from, 16 * kMiB);
    EXPECT_EQ(state.carved_by_key[key], std::vector<std::uint64_t>{6 * kMiB});

    // With both bases settled carves are no longer remembered.
    register_carve(state, SizeKey{"png", 5000}, 7 * kMiB);
    EXPECT_FALSE(state.carved_by_key.contains(SizeKey{"png", 5000}));
}

// The scan moves its listed finds a slice at a time, on copies; whatever the
// slicing, only raw-pass finds move, and the positions it is given back are
// exactly those of the entries that moved.
TEST(ScanBase, DueRelabelsMoveOnlyRawFindsWhateverTheSlices) {
    scan_fixture::TempDir dir;
    const auto src = scan_fixture::open_image(scan_fixture::write_image(dir.path() / "img", 8 * kMiB,
                                                                        {{3 * kMiB, kJpegStart}}));
    EngineState state;
    RecoveredEntry resident = entry("NTFS", "jpg", 6 * kMiB);
    resident.resident = true;
    const std::vector<RecoveredEntry> listed = {entry("NTFS", "jpg", 2 * kMiB),   // from the volume's own MFT
                                                entry("exFAT", "txt", 7 * kMiB),  // from a volume's own directory
                                                entry("NTFS", "jpg", 2 * kMiB),   // a loose record
                                                resident,                          // data inside its record
                                                entry("exFAT", "txt", 5 * kMiB),
                                                entry("FAT32", "jpg", 2 * kMiB)};
    std::vector<RecoveredEntry> want = listed;
    want[2].offset = 3 * kMiB;
    want[2].status = "active";
    want[4].offset = 4 * kMiB;
    state.metadata_entries = 2;
    state.ntfs.fix_at(2 * kMiB);
    state.exfat.fix_at(15 * kMiB);
    const std::vector<DueRelabel> due = take_due_relabels(state);
    EXPECT_EQ(due, (std::vector<DueRelabel>{{kNtfsLayer, kMiB, 2 * kMiB}, {kExfatLayer, 16 * kMiB, 15 * kMiB}}));
    EXPECT_FALSE(state.ntfs.relabel_from.has_value());
    EXPECT_FALSE(state.exfat.relabel_from.has_value());
    EXPECT_TRUE(take_due_relabels(state).empty()) << "taken once";

    for (const std::size_t slice : {std::size_t(1), std::size_t(2), std::size_t(4), listed.size()}) {
        SCOPED_TRACE(slice);
        std::vector<RecoveredEntry> entries = listed;
        std::vector<std::size_t> moved;
        for (std::size_t first = 0; first < entries.size(); first += slice) {
            const auto part = std::span(entries).subspan(first, std::min(slice, entries.size() - first));
            for (const std::size_t i : apply_due_relabels(due, state.metadata_entries, *src, part, first))
                moved.push_back(first + i);
        }
        EXPECT_EQ(entries, want);
        EXPECT_EQ(moved, (std::vector<std::size_t>{2, 4}));
    }

    // Nothing due: nothing moves.
    std::vector<RecoveredEntry> entries = want;
    EXPECT_TRUE(apply_due_relabels({}, state.metadata_entries, *src, entries, 0).empty());
    EXPECT_EQ(entries, want);

    // Duplicates are then checked against where the entries lie now.
    state.accepted_offsets = {2 * kMiB, 12345};
    relist_offsets(state, entries);
    EXPECT_EQ(state.accepted_offsets, (OffsetSet{2 * kMiB, 3 * kMiB, 4 * kMiB, 6 * kMiB, 7 * kMiB}));
}

}  // namespace

TEST(ScanBase, SearchesSpreadOverWorkersFindWhatOneSearchFinds) {
    // Entry sets and boot sectors right before, across and after the 1 MiB
    // boundaries between the workers' ranges, in a block that is not a whole
    // number of ranges long.
    constexpr std::size_t kMiB = 1 << 20;
    Bytes block(3 * kMiB + 4096, 0);
    auto place = [&](const Bytes& bytes, std::size_t at) { std::copy(bytes.begin(), bytes.end(), block.begin() + at); };
    std::uint32_t cluster = 10;
    for (const std::size_t at : {std::size_t{0}, kMiB - 96, kMiB - 64, 2 * kMiB - 32, 2 * kMiB + 64, 3 * kMiB + 4000})
        place(scan_fixture::exfat_entry_set("f" + std::to_string(at) + ".jpg", cluster++, 5000 + at, at % 64 == 0), at);
    place(scan_fixture::ntfs_boot_sector(512, 3), kMiB - 512);  // invalid: 3 sectors a cluster
    place(scan_fixture::ntfs_boot_sector(4096, 1), kMiB + 512);
    place(scan_fixture::ntfs_boot_sector(512, 8), 2 * kMiB + 1024);
    place(scan_fixture::exfat_boot_sector(2048), 3 * kMiB);

    quarno::PiecePool pool(3);
    const auto whole = quarno::fs::exfat::exfat_scan_sets(block, 0x100000, 4096);
    const auto pieces = exfat_sets_in_pieces(block, block.size(), 0x100000, 4096, pool);
    ASSERT_EQ(pieces.size(), whole.size());
    EXPECT_GE(whole.size(), 4u);
    for (std::size_t i = 0; i < whole.size(); ++i) {
        EXPECT_EQ(pieces[i].entry, whole[i].entry) << i;
        EXPECT_EQ(pieces[i].first_cluster, whole[i].first_cluster) << i;
    }
    EXPECT_EQ(ntfs_records_in_pieces(block, 0, 0, 4096, pool), quarno::fs::ntfs::ntfs_scan_raw_records(block, 0, 0, 4096));

    const BootSectors one = find_boot_sectors(block, 0x40000000);
    const BootSectors spread = find_boot_sectors_in_pieces(block, 0x40000000, pool);
    ASSERT_TRUE(one.ntfs && spread.ntfs && one.exfat && spread.exfat);
    EXPECT_EQ(spread.ntfs->volume_offset, 0x40000000u + kMiB + 512);
    EXPECT_EQ(spread.ntfs->volume_offset, one.ntfs->volume_offset);
    EXPECT_EQ(spread.ntfs->cluster_size, one.ntfs->cluster_size);
    EXPECT_EQ(*spread.exfat, *one.exfat);
}

TEST(ScanBase, EntrySetsAcrossTheStrideAreFoundByTheBlockTheyStartIn) {
    // A block examines its first `stride` bytes and reads the overlap after
    // them; the next block starts at the stride. A set that starts before the
    // stride and ends in the overlap belongs to this block and only to it.
    constexpr std::size_t kStride = 1 << 20, kOverlap = 64 << 10;
    Bytes block(kStride + kOverlap, 0);
    std::uint32_t cluster = 10;
    const std::vector<std::size_t> starts = {kStride - 128, kStride - 32, kStride + 64};
    for (const std::size_t at : starts) {
        const Bytes set = scan_fixture::exfat_entry_set("f" + std::to_string(at) + ".jpg", cluster++, 5000, true);
        std::copy(set.begin(), set.end(), block.begin() + static_cast<std::ptrdiff_t>(at));
    }
    quarno::PiecePool pool(3);
    const auto here = exfat_sets_in_pieces(block, kStride, 0x100000, 4096, pool);
    ASSERT_EQ(here.size(), 2u);
    EXPECT_EQ(here[0].entry.name, "f" + std::to_string(kStride - 128) + ".jpg");
    EXPECT_EQ(here[1].entry.name, "f" + std::to_string(kStride - 32) + ".jpg");
    const quarno::ByteView next = quarno::ByteView(block).subspan(kStride);
    const auto there = exfat_sets_in_pieces(next, next.size(), 0x100000, 4096, pool);
    ASSERT_EQ(there.size(), 1u);
    EXPECT_EQ(there[0].entry.name, "f" + std::to_string(kStride + 64) + ".jpg");
}

TEST(OffsetSet, HoldsEveryOffsetThroughGrowthIncludingTheExtremes) {
    quarno::engine::OffsetSet set;
    constexpr std::uint64_t kLast = ~std::uint64_t{0};
    std::vector<std::uint64_t> in = {0, kLast, kLast - 1};
    for (std::uint64_t i = 1; i <= 5000; ++i) in.push_back(i << 20);  // aligned, as sector places are
    for (const auto o : in) set.insert(o);
    set.insert(3ull << 20);  // again
    EXPECT_EQ(set.size(), in.size());
    for (const auto o : in) EXPECT_TRUE(set.contains(o)) << o;
    for (const std::uint64_t o : {1ull, 512ull, (1ull << 20) + 1, 5001ull << 20}) EXPECT_FALSE(set.contains(o)) << o;
    set.clear();
    EXPECT_FALSE(set.contains(0));
    EXPECT_EQ(set.size(), 0u);
}
