// exFAT entry sets found in raw bytes. The base case is the set exfat-fuse
// wrote for a 40,000-byte FOTO1.JPG in cluster 6; each case changes one thing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "fs/exfat/exfat.hpp"

namespace {

using quarno::fs::RecoveredEntry;
using quarno::fs::exfat::exfat_scan_entry_sets;
using Bytes = std::vector<std::uint8_t>;

// Reads two digits per byte; an odd digit at the end is ignored.
Bytes from_hex(std::string_view hex) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

// Three 32-byte entries: file at 0, stream at 32, name at 64. The tests patch them by absolute
// offset: byte 1 is the count of entries after the first (2), byte 4 the attributes, byte 35 the
// name length (9), bytes 52 to 55 the first cluster (6) and bytes 56 to 63 the data length (0x9C40
// = 40000).
Bytes real_set() {
    return from_hex(
        "8502846620000000462e915d462e915d462e915d000080808000000000000000"
        "c0030009f1510000409c0000000000000000000006000000409c000000000000"
        "c10046004f0054004f0031002e004a0050004700000000000000000000000000");
}

// Writes the low byte first, as exFAT stores its numbers. It overwrites in place, so the buffer
// must already reach at + width.
void put(Bytes& b, std::size_t at, std::uint64_t v, int width) {
    for (int i = 0; i < width; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A live or deleted set holding `name`, with as many name entries as it needs.
Bytes make_set(std::u16string_view name, bool live = true, std::uint32_t first_cluster = 6,
               std::uint64_t length = 40000) {
    Bytes set = real_set();
    // Keeps the file and stream entries and drops the old name. The set checksum and name hash are
    // not recomputed, yet sets built here are expected to be found.
    set.resize(64);
    // Rounds up at 15 UTF-16 units an entry: 18 units take (18 + 14) / 15 = 2 entries, and 255
    // take 17.
    const std::size_t name_entries = (name.size() + 14) / 15;
    for (std::size_t e = 0; e < name_entries; ++e) {
        Bytes entry(32, 0);
        entry[0] = 0xC1;
        for (std::size_t u = 0; u < 15 && e * 15 + u < name.size(); ++u) put(entry, 2 + 2 * u, name[e * 15 + u], 2);
        set.insert(set.end(), entry.begin(), entry.end());
    }
    // The count covers the stream entry plus the name entries, but not the file entry itself.
    set[1] = static_cast<std::uint8_t>(1 + name_entries);
    set[35] = static_cast<std::uint8_t>(name.size());
    put(set, 52, first_cluster, 4);
    put(set, 56, length, 8);
    if (!live) {
        // Clearing the top bit of each entry's type marks it deleted: 0x85, 0xC0 and 0xC1 become
        // 0x05, 0x40 and 0x41.
        for (std::size_t i = 0; i < set.size(); i += 32) set[i] &= 0x7F;
    }
    return set;
}

// Cluster numbers start at 2, so cluster n lies at kHeap + (n - 2) * kCluster. Cluster 6 gives
// 1048576 + 4 * 32768 = 1179648.
constexpr std::uint64_t kHeap = 0x100000;
constexpr std::uint64_t kCluster = 32768;

TEST(ExfatScan, RealLiveSetAndItsDeletedForm) {
    auto live = exfat_scan_entry_sets(real_set(), kHeap, kCluster);
    ASSERT_EQ(live.size(), 1u);
    RecoveredEntry expected;
    expected.name = "FOTO1.JPG";
    expected.folder = "/_exFAT";
    expected.ext = "jpg";
    expected.size = 40000;
    expected.offset = kHeap + 4 * kCluster;
    expected.source_layer = "exFAT";
    expected.status = "active";
    EXPECT_EQ(live[0], expected);

    Bytes deleted = real_set();
    deleted[0] = 0x05;
    deleted[32] = 0x40;
    deleted[64] = 0x41;
    auto gone = exfat_scan_entry_sets(deleted, kHeap, kCluster);
    ASSERT_EQ(gone.size(), 1u);
    expected.status = "deleted";
    EXPECT_EQ(gone[0], expected);

    auto heap = exfat_scan_entry_sets(make_set(u"a.bin", true, 10), 0x100000, 32768);
    ASSERT_EQ(heap.size(), 1u);
    EXPECT_EQ(heap[0].offset, 0x100000u + 8 * 32768);
    EXPECT_TRUE(heap[0].runs.empty());
}

// The scanner hands on where the chain starts and whether the FAT holds it;
// the file is still placed as one piece.
TEST(ExfatScan, SetsCarryTheirFirstClusterAndChainFlag) {
    const auto contiguous = quarno::fs::exfat::exfat_scan_sets(real_set(), kHeap, kCluster);
    ASSERT_EQ(contiguous.size(), 1u);
    EXPECT_EQ(contiguous[0].first_cluster, 6u);
    EXPECT_TRUE(contiguous[0].no_fat_chain);  // exfat-fuse wrote flags 0x03

    Bytes chained = real_set();
    // Clears bit 0x02 of the stream flags, which says the clusters are contiguous and the FAT is
    // not used, and keeps bit 0x01.
    chained[33] = 0x01;
    const auto sets = quarno::fs::exfat::exfat_scan_sets(chained, kHeap, kCluster);
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_FALSE(sets[0].no_fat_chain);
    EXPECT_EQ(sets[0].entry, exfat_scan_entry_sets(real_set(), kHeap, kCluster)[0]);
    EXPECT_TRUE(sets[0].entry.runs.empty());
}

// Each change is applied to a fresh copy of a set known to be accepted, so the rejection can be
// put down to that change.
struct RejectCase {
    const char* what;
    std::function<void(Bytes&)> change;
};

TEST(ExfatScan, EachFailedTestRejectsTheSet) {
    // Several cases sit right on a limit. Count 1 leaves no room for a name, and 19 is one more
    // than a stream plus the 17 entries a 255-unit name needs. 0xC80000000 is exactly 50 GiB; one
    // byte less is accepted in the next test. Length 16 exceeds the 15 units of the single name
    // entry. Count 3 needs 128 bytes where the set has 96.
    const std::vector<RejectCase> cases = {
        {"file type 0x86", [](Bytes& b) { b[0] = 0x86; }},
        {"secondary count 1", [](Bytes& b) { b[1] = 1; }},
        {"secondary count 19", [](Bytes& b) { b[1] = 19; }},
        {"directory", [](Bytes& b) { b[4] |= 0x10; }},
        {"live file with a deleted stream", [](Bytes& b) { b[32] = 0x40; }},
        {"deleted file with a live stream", [](Bytes& b) { b[0] = 0x05; b[64] = 0x41; }},
        {"stream entry of another type", [](Bytes& b) { b[32] = 0xC1; }},
        {"name length 0", [](Bytes& b) { b[35] = 0; }},
        {"first cluster 1", [](Bytes& b) { put(b, 52, 1, 4); }},
        {"data length 0", [](Bytes& b) { put(b, 56, 0, 8); }},
        {"data length 50 GiB", [](Bytes& b) { put(b, 56, 0xC80000000ULL, 8); }},
        {"name entry of the deleted kind in a live set", [](Bytes& b) { b[64] = 0x41; }},
        {"name entry of another type", [](Bytes& b) { b[64] = 0xC2; }},
        {"name shorter than its length (0x0000 too early)", [](Bytes& b) { put(b, 2 + 64 + 2 * 4, 0, 2); }},
        {"name length longer than the entries hold", [](Bytes& b) { b[35] = 16; }},
        {"name with '/'", [](Bytes& b) { put(b, 2 + 64, '/', 2); }},
        {"name with '\\'", [](Bytes& b) { put(b, 2 + 64, '\\', 2); }},
        {"name with a control character", [](Bytes& b) { put(b, 2 + 64, 0x1F, 2); }},
        {"name with DEL", [](Bytes& b) { put(b, 2 + 64, 0x7F, 2); }},
        {"name with U+0085", [](Bytes& b) { put(b, 2 + 64, 0x85, 2); }},
        {"name with U+009F", [](Bytes& b) { put(b, 2 + 64, 0x9F, 2); }},
        {"set cut by the block's end", [](Bytes& b) { b[1] = 3; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes set = real_set();
        c.change(set);
        EXPECT_TRUE(exfat_scan_entry_sets(set, kHeap, kCluster).empty());
    }
}

TEST(ExfatScan, AcceptedEdges) {
    struct Case {
        const char* what;
        Bytes set;
        std::string name;
    };
    // Edges just inside the limits. U+00A0 is the first code after the refused range ending at
    // U+009F. In the emoji name, 14 digits and the high surrogate fill the first entry and the low
    // surrogate opens the second, so units must be joined before decoding. A surrogate without its
    // partner becomes U+FFFD instead of rejecting the set.
    const std::vector<Case> cases = {
        {"largest data length", make_set(u"big.iso", true, 2, 0xC7FFFFFFFULL), "big.iso"},
        {"first cluster 2", make_set(u"two.txt", true, 2, 1), "two.txt"},
        {"U+00A0 is allowed", make_set(u"a\u00A0b.txt"), "a\xC2\xA0" "b.txt"},
        {"accents", make_set(u"Relatório Ação.pdf"), "Relatório Ação.pdf"},
        {"surrogate pair across two name entries", make_set(u"12345678901234\U0001F600.png"),
         "12345678901234\xF0\x9F\x98\x80.png"},
        {"unpaired surrogate", make_set(std::u16string(u"x") + char16_t(0xDC00) + u".txt"), "x\xEF\xBF\xBD.txt"},
        {"255-unit name over 17 entries", make_set(std::u16string(251, u'n') + u".txt"), std::string(251, 'n') + ".txt"},
        {"name stops at its length inside an entry", [] {
             Bytes b = real_set();
             b[35] = 5;  // "FOTO1" of "FOTO1.JPG"
             return b;
         }(), "FOTO1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto found = exfat_scan_entry_sets(c.set, kHeap, kCluster);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].name, c.name);
    }
}

TEST(ExfatScan, ScanOrderSteppingAndBlockEdges) {
    // garbage, a rejected 0x85, a live set, a deleted set, a set cut at the end
    Bytes block(32, 0x85);
    Bytes bad = real_set();
    // A live file entry with a deleted stream is refused. Neither it nor the garbage before it may
    // make the scan skip the good set that follows.
    bad[32] = 0x40;
    block.insert(block.end(), bad.begin(), bad.end());
    const Bytes first = make_set(u"first.txt", true, 3, 100);
    const Bytes second = make_set(u"second.txt", false, 4, 200);
    block.insert(block.end(), first.begin(), first.end());
    block.insert(block.end(), second.begin(), second.end());
    const Bytes cut = make_set(u"cut.txt");
    // One byte short of its 96, so the last entry is incomplete and the set must not be reported.
    block.insert(block.end(), cut.begin(), cut.end() - 1);

    auto found = exfat_scan_entry_sets(block, kHeap, kCluster);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].name, "first.txt");
    EXPECT_EQ(found[0].status, "active");
    EXPECT_EQ(found[1].name, "second.txt");
    EXPECT_EQ(found[1].status, "deleted");
    EXPECT_EQ(found[1].offset, kHeap + 2 * kCluster);

    const Bytes real = real_set();
    EXPECT_TRUE(exfat_scan_entry_sets(quarno::ByteView(real.data(), 95), kHeap, kCluster).empty());
    EXPECT_TRUE(exfat_scan_entry_sets({}, kHeap, kCluster).empty());
    // A set that begins off the 32-byte grid is not seen.
    Bytes shifted(16, 0);
    shifted.insert(shifted.end(), real.begin(), real.end());
    // Pads the block to 128 bytes, a whole number of entries, with the full set at 16 to 111. Only
    // its alignment can keep it from being found.
    shifted.resize(shifted.size() + 16, 0);
    EXPECT_TRUE(exfat_scan_entry_sets(shifted, kHeap, kCluster).empty());
}

TEST(ExfatScan, PlaceThatWouldNotFitIn64BitsIsRejected) {
    // The place would be (0xFFFFFFFF - 2) * 2^40, close to 2^72. Wrapped to 64 bits it would look
    // like an ordinary offset, so the set must be dropped.
    auto found = exfat_scan_entry_sets(make_set(u"far.bin", true, 0xFFFFFFFF), 0, std::uint64_t(1) << 40);
    EXPECT_TRUE(found.empty());
}

}  // namespace
