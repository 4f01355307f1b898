/*
 * Checks the path from raw disk bytes to a file listing. Small builders lay out MBR sectors, GPT
 * headers, GPT arrays and FAT32 volumes in byte vectors. The early tests hand those bytes straight
 * to the table parsers, the middle ones ask for candidate volume offsets over a whole image, and
 * the last ones run discovery and compare names, folders and offsets. Table positions are sector
 * numbers of 512 bytes, while the expected results are byte offsets from the start of the image.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fat_test_image.hpp"
#include "fs/partition_table.hpp"
#include "fs/volumes.hpp"

namespace quarno::fs {
namespace {

using testing::Fat32Image;
using testing::memory_source;
using testing::put32;
using testing::put64;
using testing::short_entry;

// A temporary vector may be passed here, because it lives until the end of the full expression
// that uses the view.
ByteView view(const std::vector<std::uint8_t>& b) { return ByteView(b.data(), b.size()); }

// Builds a 512-byte sector whose 16-byte entries start at 446, with the type at +4 and the first
// LBA at +8. Pass at most four parts: four end exactly at 510, where the boot mark begins, and a
// fifth would be written outside the vector. Slots not given stay zero, which reads as unused.
std::vector<std::uint8_t> mbr(std::initializer_list<std::pair<std::uint8_t, std::uint32_t>> parts) {
    std::vector<std::uint8_t> s(512, 0);
    std::size_t k = 0;
    for (const auto& [type, lba] : parts) {
        s[446 + 16 * k + 4] = type;
        put32(s, 446 + 16 * k + 8, lba);
        ++k;
    }
    s[510] = 0x55;
    s[511] = 0xAA;
    return s;
}

TEST(MbrPartitionStarts, TakesUsedEntriesInsideTheSource) {
    // 100 MiB is 204800 sectors, so LBA 204799 is the last one inside and 204800 is already
    // outside.
    const std::uint64_t size = 100 << 20;
    // Type 0 is skipped although it has an LBA, and type 0x07 is skipped because its LBA is 0. The
    // 0x05 entry is reported by its own start, 8192 * 512.
    EXPECT_EQ(mbr_partition_starts(view(mbr({{0x0C, 2048}, {0, 4096}, {0x07, 0}, {0x05, 8192}})), size),
              (std::vector<std::uint64_t>{2048 * 512, 8192 * 512}));
    // Past or at the end of a truncated image.
    EXPECT_EQ(mbr_partition_starts(view(mbr({{0x0C, 2048}, {0x0C, 204800}, {0x0C, 204799}})), size),
              (std::vector<std::uint64_t>{2048 * 512, 204799ull * 512}));
    // The 0xEE entry gets no special treatment: LBA 1 gives byte 512 like any other used entry.
    EXPECT_EQ(mbr_partition_starts(view(mbr({{0xEE, 1}})), size), (std::vector<std::uint64_t>{512}));
    auto unmarked = mbr({{0x0C, 2048}});
    // Half a boot mark voids the whole table, even with a good entry in it.
    unmarked[511] = 0;
    EXPECT_TRUE(mbr_partition_starts(view(unmarked), size).empty());
    auto short_read = mbr({{0x0C, 2048}});
    short_read.resize(511);
    EXPECT_TRUE(mbr_partition_starts(view(short_read), size).empty());
}

// Fills in just the signature, the count at 80 and the entry size at 84. The field for the array's
// own LBA and the checksums stay zero, so the tests below that expect entries at byte 1024 also
// show that neither is needed.
std::vector<std::uint8_t> gpt_header(std::uint32_t count, std::uint32_t entry_size) {
    std::vector<std::uint8_t> h(512, 0);
    std::memcpy(h.data(), "EFI PART", 8);
    put32(h, 80, count);
    put32(h, 84, entry_size);
    return h;
}

TEST(GptArrayShape, EntrySizeAndCountAreBounded) {
    struct Case {
        std::uint32_t count, size;
        std::uint64_t want_count, want_size;
    };
    // Fields run count, size, wanted count, wanted size. An entry size under 128 is raised to 128
    // (0 and 100 both become 128) and a larger one is kept, up to 0xFFFFFFFF. A count over 128 is
    // cut to 128, and 0 stays 0.
    const Case cases[] = {
        {128, 128, 128, 128}, {4, 0, 4, 128}, {4, 100, 4, 128}, {200, 128, 128, 128},
        {0, 128, 0, 128},     {2, 256, 2, 256}, {1, 0xFFFFFFFF, 1, 0xFFFFFFFF},
    };
    for (const auto& c : cases) {
        const auto shape = gpt_array_shape(view(gpt_header(c.count, c.size)));
        // Must be an ASSERT, since the lines after it dereference the result.
        ASSERT_TRUE(shape);
        EXPECT_EQ(shape->count, c.want_count) << c.count << "/" << c.size;
        EXPECT_EQ(shape->entry_size, c.want_size) << c.count << "/" << c.size;
    }
    auto bad = gpt_header(4, 128);
    bad[0] = 'X';
    EXPECT_FALSE(gpt_array_shape(view(bad)));
    auto cut = gpt_header(4, 128);
    // The entry size occupies bytes 84 to 87, so 87 bytes cut off its last byte and 88 are the
    // least that will do.
    cut.resize(87);
    EXPECT_FALSE(gpt_array_shape(view(cut)));
    cut.resize(88);
    EXPECT_TRUE(gpt_array_shape(view(cut)));
}

// A GPT entry with a non-empty type GUID and the given first LBA.
void put_gpt_entry(std::vector<std::uint8_t>& array, std::size_t at, std::uint64_t lba, bool used = true) {
    // One nonzero byte in the type GUID is enough to mark an entry as used. The LBA is written
    // either way, so an unused entry is skipped for its type and not for a missing start.
    if (used) array[at] = 0xA2;
    put64(array, at + 32, lba);
}

TEST(GptPartitionStarts, EntriesInOrderUntilTheBytesRunOut) {
    // Four slots: a good entry, one with an LBA but no type, one with a type but LBA 0, and one
    // that changes during the test. The middle two must never appear in the results.
    std::vector<std::uint8_t> array(4 * 128, 0);
    put_gpt_entry(array, 0, 2048);
    put_gpt_entry(array, 128, 4096, /*used=*/false);
    put_gpt_entry(array, 256, 0);
    put_gpt_entry(array, 384, 2048);  // a repeat
    // 10 MiB is 20480 sectors, so 20479 is the last LBA inside the source.
    const std::uint64_t size = 10 << 20;
    EXPECT_EQ(gpt_partition_starts(view(array), {4, 128}, size), (std::vector<std::uint64_t>{2048 * 512}));
    put_gpt_entry(array, 384, 20480);  // at the end of the source
    EXPECT_EQ(gpt_partition_starts(view(array), {4, 128}, size), (std::vector<std::uint64_t>{2048 * 512}));
    put_gpt_entry(array, 384, 20479);
    EXPECT_EQ(gpt_partition_starts(view(array), {4, 128}, size),
              (std::vector<std::uint64_t>{2048 * 512, 20479 * 512}));
    // The last entry needs 40 bytes; 39 are not enough.
    array.resize(384 + 39);
    EXPECT_EQ(gpt_partition_starts(view(array), {4, 128}, size), (std::vector<std::uint64_t>{2048 * 512}));
    // A huge LBA does not wrap into the source.
    std::vector<std::uint8_t> huge(128, 0);
    // Times 512 this is 2^64 + 512, which in 64 bits would wrap to 512 and look like a valid
    // start. The bound has to hold before the multiplication can overflow.
    put_gpt_entry(huge, 0, 0x0080000000000001ull);
    EXPECT_TRUE(gpt_partition_starts(view(huge), {1, 128}, size).empty());
}

// A whole disk image: MBR at 0, GPT header at 512, array at 1024.
struct Disk {
    std::vector<std::uint8_t> bytes;
    explicit Disk(std::uint64_t size) : bytes(size, 0) {}
    // Copies what fits and drops the rest, which lets a test cut a structure at the end of the
    // image. `at` must not exceed the image size, because the unsigned subtraction would wrap.
    void put(std::uint64_t at, const std::vector<std::uint8_t>& b) {
        std::memcpy(bytes.data() + at, b.data(), std::min<std::uint64_t>(b.size(), bytes.size() - at));
    }
};

TEST(VolumeCandidates, MbrAndGptNamingTheSamePartitionProbeItOnce) {
    Disk d(8 << 20);
    // LBA 2048 is named here and again in the GPT array but is expected once. The 0xEE entry adds
    // byte 512, where the GPT header lies, so that offset is a candidate too. The expected order
    // is offset 0, then the MBR entries, then the GPT entries not yet named.
    d.put(0, mbr({{0xEE, 1}, {0x0C, 2048}}));
    d.put(512, gpt_header(128, 128));
    std::vector<std::uint8_t> array(128 * 128, 0);
    put_gpt_entry(array, 0, 2048);
    put_gpt_entry(array, 128, 8192);
    d.put(1024, array);
    const auto src = memory_source(d.bytes);
    EXPECT_EQ(volume_candidates(src), (std::vector<std::uint64_t>{0, 512, 2048 * 512, 8192 * 512}));
}

TEST(VolumeCandidates, GptEntrySizesAndCounts) {
    struct Case {
        const char* what;
        std::uint32_t count, entry_size;
        std::size_t entries_written;
        std::uint64_t stride;
        std::size_t want_partitions;
    };
    // `stride` is where the test writes the entries, and it differs from `entry_size` in the first
    // case, where a stored 0 has to be read as 128.
    const Case cases[] = {
        {"entry size 0 reads 128-byte entries", 4, 0, 4, 128, 4},
        {"200 entries read as 128", 200, 128, 200, 128, 128},
        {"count 0 reads nothing", 0, 128, 4, 128, 0},
        {"big entries", 3, 512, 3, 512, 3},
        // 128 entries of 64 KiB: read entry by entry, the same entries.
        {"huge entry size", 128, 65536, 100, 65536, 100},
    };
    for (const auto& c : cases) {
        Disk d(16 << 20);
        d.put(512, gpt_header(c.count, c.entry_size));
        std::vector<std::uint8_t> array(c.entries_written * c.stride, 0);
        // The LBAs differ from entry to entry, because repeats would be merged and spoil the
        // count. The highest, 4096 + 199, is well inside the 32768 sectors of the image.
        for (std::size_t i = 0; i < c.entries_written; ++i) put_gpt_entry(array, i * c.stride, 4096 + i);
        d.put(1024, array);
        const auto src = memory_source(d.bytes);
        // The extra one is offset 0, which is a candidate whatever the tables say.
        EXPECT_EQ(volume_candidates(src).size(), 1 + c.want_partitions) << c.what;
    }
    // A hostile entry size of 4 GiB on a small source: only entries whose
    // first 40 bytes lie inside the source are looked at.
    Disk d(1 << 20);
    // With this size the second entry would start about 4 GiB into the image, far past its 1 MiB,
    // so the first is the only one left to read.
    d.put(512, gpt_header(128, 0xFFFFFFFF));
    std::vector<std::uint8_t> array(128, 0);
    put_gpt_entry(array, 0, 100);
    d.put(1024, array);
    const auto src = memory_source(d.bytes);
    EXPECT_EQ(volume_candidates(src), (std::vector<std::uint64_t>{0, 100 * 512}));
}

TEST(VolumeCandidates, SourcesSmallerThanTheTables) {
    // The sizes sit around the ends of the MBR sector and of the GPT header sector. Even an empty
    // source yields offset 0, so whoever probes the candidates has to cope with a short read.
    for (const std::size_t size : {0u, 100u, 511u, 512u, 600u, 1023u}) {
        const auto src = memory_source(std::vector<std::uint8_t>(size, 0));
        EXPECT_EQ(volume_candidates(src), (std::vector<std::uint64_t>{0})) << size;
    }
}

// Returns a fresh copy on each call, so a test can damage it without affecting the next case.
std::vector<std::uint8_t> real_boot() {
    return std::vector<std::uint8_t>(testing::kRealFat32BootSector, testing::kRealFat32BootSector + 512);
}

TEST(ClassifyBootSector, OneFieldDamagedPerCase) {
    struct Case {
        const char* what;
        std::size_t at;
        std::vector<std::uint8_t> value;
        BootKind kind;
    };
    // Each value overwrites the bytes at `at`, little-endian, and an empty value leaves the sector
    // as it is. Sector sizes 1024 and 4096 pass, while 256 and 8192 are out of range and 1536 is
    // in range but no power of two. The NTFS id wins although the FAT32 fields around it are still
    // intact.
    const Case cases[] = {
        {"real FAT32", 0, {}, BootKind::kFat32},
        {"no boot mark", 510, {0, 0}, BootKind::kNone},
        {"bytes per sector 0 (exFAT)", 11, {0, 0}, BootKind::kNone},
        {"bytes per sector 256", 11, {0x00, 0x01}, BootKind::kNone},
        {"bytes per sector 1024", 11, {0x00, 0x04}, BootKind::kFat32},
        {"bytes per sector 4096", 11, {0x00, 0x10}, BootKind::kFat32},
        {"bytes per sector 8192", 11, {0x00, 0x20}, BootKind::kNone},
        {"bytes per sector 1536", 11, {0x00, 0x06}, BootKind::kNone},
        {"sectors per cluster 0", 13, {0}, BootKind::kNone},
        {"sectors per cluster 3", 13, {3}, BootKind::kNone},
        {"sectors per cluster 128", 13, {128}, BootKind::kFat32},
        {"no FATs", 16, {0}, BootKind::kNone},
        {"sectors per FAT 0", 36, {0, 0, 0, 0}, BootKind::kNone},
        {"no FAT32 text, jump kept", 82, {'X', 'X', 'X', 'X', 'X'}, BootKind::kFat32},
        {"no jump, FAT32 text kept", 0, {0x00}, BootKind::kFat32},
        {"E9 jump", 0, {0xE9}, BootKind::kFat32},
        {"NTFS id", 3, {'N', 'T', 'F', 'S', ' ', ' ', ' ', ' '}, BootKind::kNtfs},
    };
    for (const auto& c : cases) {
        auto s = real_boot();
        std::copy(c.value.begin(), c.value.end(), s.begin() + static_cast<std::ptrdiff_t>(c.at));
        EXPECT_EQ(classify_boot_sector(view(s)), c.kind) << c.what;
    }
    // The table above shows that either the jump or the FAT32 text is enough. With both gone the
    // sector is refused.
    auto neither = real_boot();
    neither[0] = 0;
    std::memcpy(neither.data() + 82, "FAT16", 5);
    EXPECT_EQ(classify_boot_sector(view(neither)), BootKind::kNone);
    // NTFS needs no boot mark here; its reader checks the rest.
    auto ntfs = std::vector<std::uint8_t>(512, 0);
    std::memcpy(ntfs.data() + 3, "NTFS    ", 8);
    EXPECT_EQ(classify_boot_sector(view(ntfs)), BootKind::kNtfs);
    // The NTFS id is still there, but a sector one byte short is refused.
    ntfs.resize(511);
    EXPECT_EQ(classify_boot_sector(view(ntfs)), BootKind::kNone);
}

// The file's data is cluster 5, a chain of one, and its entry is in the root at cluster 2.
// `name11` is the raw directory form: eight characters for the name and three for the extension,
// padded with spaces and without a dot.
Fat32Image one_file_volume(const std::string& name11) {
    Fat32Image img;
    img.format();
    img.write_entries(2, 0, short_entry(name11, 0x20, 5, 5));
    img.set_fat(5, 0x0FFFFFFF);
    return img;
}

TEST(DiscoverVolumes, BareVolumeAtZero) {
    const auto vol = one_file_volume("BARE    TXT");
    const auto src = memory_source(vol.bytes);
    const auto es = discover_volumes(src);
    ASSERT_EQ(es.size(), 1u);
    EXPECT_EQ(es[0].name, "BARE.TXT");
    // The entry's offset is where its first cluster lies in the image.
    EXPECT_EQ(es[0].offset, vol.place(5));
}

TEST(DiscoverVolumes, PartitionsInTableOrderSkippingOnesPastTheEnd) {
    const auto a = one_file_volume("A       TXT");
    const auto b = one_file_volume("B       TXT");
    // A lies before B on the disk but after it in the table, so the results show which of the two
    // orders is followed.
    const std::uint64_t at_a = 2048 * 512, at_b = 4096 * 512;
    Disk d(at_b + b.bytes.size());
    // B listed first; the third entry points past the end of the image.
    d.put(0, mbr({{0x0C, 4096}, {0x0C, 2048}, {0x0C, 1u << 20}}));
    d.put(at_a, a.bytes);
    d.put(at_b, b.bytes);
    const auto src = memory_source(d.bytes);
    const auto es = discover_volumes(src);
    ASSERT_EQ(es.size(), 2u);
    EXPECT_EQ(es[0].name, "B.TXT");
    EXPECT_EQ(es[0].offset, at_b + b.place(5));
    EXPECT_EQ(es[1].name, "A.TXT");
    EXPECT_EQ(es[1].offset, at_a + a.place(5));
}

TEST(DiscoverVolumes, UnknownOrCutBootSectorsGiveNothing) {
    Disk d(4 << 20);
    // Two candidates have to be turned down: the partition, which is all zeros, and offset 0,
    // where this table sector has a boot mark but 0 bytes per sector.
    d.put(0, mbr({{0x07, 2048}}));
    const auto src = memory_source(d.bytes);
    EXPECT_TRUE(discover_volumes(src).empty());
    // A partition whose boot sector is cut by the end of the image.
    Disk cut((2048 * 512) + 300);
    cut.put(0, mbr({{0x0C, 2048}}));
    // `put` keeps 300 bytes of the boot sector, so the mark at 510 is lost.
    cut.put(2048 * 512, real_boot());
    const auto cut_src = memory_source(cut.bytes);
    EXPECT_TRUE(discover_volumes(cut_src).empty());
}

TEST(DiscoverVolumes, VolumesOverTheSameFoldersListEachDirectoryEntryOnce) {
    // A second boot sector one sector on, one reserved sector fewer: the
    // same FAT and data area, but its root is the first volume's folder D.
    // Reached as the first volume's /D and as the second's root, D's files
    // are listed once.
    Fat32Image v;
    v.format();
    v.set_fat(3, 0x0FFFFFFF);
    v.write_entries(2, 0, short_entry("D          ", 0x10, 3, 0));
    std::vector<std::uint8_t> files;
    // Ten entries of 32 bytes take 320 bytes, so they fit in one sector of D's cluster.
    for (int i = 0; i < 10; ++i) {
        const auto e = short_entry("F" + std::to_string(i) + "      BIN", 0x20, 10 + i, 100);
        files.insert(files.end(), e.begin(), e.end());
    }
    v.write_entries(3, 0, files);
    std::vector<std::uint8_t> second(v.bytes.begin(), v.bytes.begin() + 512);
    // Bytes 14 and 15 hold the reserved sector count. Starting one sector later with one reserved
    // sector fewer puts the FAT at the same place on the disk. The root cluster at 44 then becomes
    // 3, which is D.
    testing::put16(second, 14, static_cast<std::uint16_t>(v.reserved - 1));
    put32(second, 44, 3);

    Disk d(2048 * 512 + v.bytes.size());
    d.put(0, mbr({{0x0C, 2048}, {0x0C, 2049}}));
    d.put(2048 * 512, v.bytes);
    // Has to come after the first volume is copied, because this sector lies inside that volume's
    // reserved area and would be overwritten.
    d.put(2049 * 512, second);
    const auto src = memory_source(d.bytes);
    ASSERT_EQ(discover_volumes(src).size(), 20u) << "without claims each volume lists the files";
    RecordClaims claims;
    // The claims are shared by both volumes, and the first in the table gets there first. That is
    // why the files carry the folder "/D" and not the root, as the second volume would have named
    // it.
    const auto once = discover_volumes(src, WalkControl{nullptr, nullptr, nullptr, &claims});
    ASSERT_EQ(once.size(), 10u);
    for (const auto& e : once) EXPECT_EQ(e.folder, "/D");
}

}  // namespace
}  // namespace quarno::fs
