// MFT file records: fix-ups, names, resident and non-resident data, and the
// damage a record may carry. Every case starts from a record mkntfs wrote.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "fs/ntfs/ntfs.hpp"
#include "fs/ntfs_fixture.hpp"

namespace {

using namespace ntfs_fixture;
using quarno::ByteView;
using quarno::fs::ByteRun;
using quarno::fs::ntfs::ntfs_decode_runs;
using quarno::fs::ntfs::ntfs_parse_record;
using quarno::fs::ntfs::ntfs_scan_raw_records;

// Used as a volume start or base other than 0, so an expected run offset is right only if that
// start was added to the cluster's position.
constexpr std::uint64_t kMiB = 1 << 20;

// The bytes the runs point at, taken from `disk` (a source that starts at
// byte 0).
Bytes read_runs(const Bytes& disk, const std::vector<ByteRun>& runs) {
    // The bytes are joined in run order, which is file order, even where a later run lies earlier
    // on the disk.
    Bytes out;
    for (const auto& r : runs) {
        EXPECT_LE(r.offset + r.length, disk.size());
        // EXPECT_LE reports a run past the end but does not stop the function, so the loop must
        // end here before the iterators leave the vector. What was gathered so far is returned,
        // and the caller's comparison fails too.
        if (r.offset + r.length > disk.size()) break;
        out.insert(out.end(), disk.begin() + r.offset, disk.begin() + r.offset + r.length);
    }
    return out;
}

TEST(NtfsRecord, RealRecordsAsMkntfsWroteThem) {
    Bytes resident = real_resident_record();
    // The last argument is the record's own place on the source. Resident data lies inside the
    // record, so its run is that place plus the value's offset, and the volume start plays no part
    // in it.
    auto small = ntfs_parse_record(resident, 0, kClusterSize, 0x14000);
    ASSERT_TRUE(small);
    EXPECT_EQ(small->name, "small.txt");
    EXPECT_EQ(small->parent, 5u);
    EXPECT_EQ(small->size, 12u);
    EXPECT_THAT(small->runs, testing::ElementsAre(ByteRun{0x14000 + kResidentValueOffset, 12}));
    EXPECT_FALSE(small->directory);
    EXPECT_FALSE(small->deleted);
    EXPECT_TRUE(small->resident);

    Bytes nonresident = real_nonresident_record();
    auto big = ntfs_parse_record(nonresident, kMiB, kClusterSize, 0x14400);
    ASSERT_TRUE(big);
    EXPECT_EQ(big->name, "big.bin");
    EXPECT_EQ(big->size, 5000u);
    // For non-resident data the second argument, the volume start, is added to cluster 0x169 times
    // the cluster size. The run's length is the file's 5000 bytes, not a whole number of clusters.
    EXPECT_THAT(big->runs, testing::ElementsAre(ByteRun{kMiB + 0x169 * kClusterSize, 5000}));
    EXPECT_FALSE(big->resident);
}

// Resident data that covers a sector end: on the source the sector end holds
// the sequence number, so the runs must send those two bytes to the
// update-sequence array, where the real ones are kept.
TEST(NtfsRecord, ResidentDataAcrossASectorEndReadsBackExactly) {
    Bytes value(700);
    // The step of 7 makes neighbouring bytes differ, so a run that is off by a byte or two changes
    // what is read back.
    for (std::size_t i = 0; i < value.size(); ++i) value[i] = static_cast<std::uint8_t>(i * 7 + 1);
    const Bytes on_disk = make_record(u"note.txt", 5, 1, resident_data_attr(value)).build();
    const std::uint64_t record_offset = 3 * 4096;
    // The record is put at byte 12288 behind filler, so runs that left out the record's offset
    // would read 0xEE bytes instead of the value.
    Bytes disk(record_offset, 0xEE);
    disk.insert(disk.end(), on_disk.begin(), on_disk.end());

    // The parser writes the restored sector ends into the buffer it is given. It gets a copy,
    // while `disk` keeps the sequence number at each sector end, as a real source would.
    Bytes copy = on_disk;
    auto rec = ntfs_parse_record(copy, 0, kClusterSize, record_offset);
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->size, 700u);
    // One run reaches up to byte 510 of the record, one covers the two bytes kept in the
    // update-sequence array, and one goes on from byte 512. Their lengths add up to 700.
    EXPECT_EQ(rec->runs.size(), 3u);
    EXPECT_EQ(read_runs(disk, rec->runs), value);
}

// The two flags tell whether bytes 510 and 1022 hold their original words after parsing. Where a
// flag is false, the end must stay exactly as the damage left it.
struct FixupCase {
    const char* what;
    std::function<void(Bytes&)> damage;
    bool first_fixed;
    bool second_fixed;
};

TEST(NtfsRecord, FixupsRestoreMatchingSectorEndsOnly) {
    // The original bytes at both sector ends are made distinct so that a
    // restored end is visible.
    Record r = Record::split(real_resident_record());
    Bytes filler(560, 0);
    for (std::size_t i = 0; i < filler.size(); ++i) filler[i] = static_cast<std::uint8_t>(0x30 + i % 64);
    r.attrs.push_back(resident_data_attr(filler));  // a second data stream: it only fills the record
    const Bytes base = r.build();
    // The array starts at 0x30 with the sequence number. The words at 0x32 and 0x34 are the ones
    // that belong at bytes 510 and 1022, and they are read before any damage so they can serve as
    // expected values.
    const std::uint16_t original_first = get16(base, 0x32);
    const std::uint16_t original_second = get16(base, 0x34);
    ASSERT_NE(original_first, 0x0004);
    ASSERT_NE(original_second, 0x0004);

    // Offset 4 of a record holds the array's position and offset 6 its count, which includes the
    // sequence number: two strides need a count of 3. A count of 2 therefore restores byte 510 and
    // leaves 1022 alone. An array at 1020 would need 1020 + 6 = 1026 bytes, so nothing is restored
    // from it, while a count of 40 still restores both strides that exist.
    const std::vector<FixupCase> cases = {
        {"both ends hold the sequence number", [](Bytes&) {}, true, true},
        {"second end torn", [](Bytes& b) { put(b, 1022, 0xBEEF, 2); }, true, false},
        {"first end torn", [](Bytes& b) { put(b, 510, 0xBEEF, 2); }, false, true},
        {"array count 1 (no words)", [](Bytes& b) { put(b, 6, 1, 2); }, false, false},
        {"array count 2 covers the first stride only", [](Bytes& b) { put(b, 6, 2, 2); }, true, false},
        {"array past the record's end", [](Bytes& b) { put(b, 4, 1020, 2); }, false, false},
        {"array count larger than the record", [](Bytes& b) { put(b, 6, 40, 2); }, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both the damage and the parser change the record, so each case starts from a fresh copy.
        Bytes rec = base;
        c.damage(rec);
        // These are read after the damage and before the parse. For the torn second end,
        // `before_second` is 0xBEEF, and the same value must still be there afterwards.
        const std::uint16_t before_first = get16(rec, 510);
        const std::uint16_t before_second = get16(rec, 1022);
        auto parsed = ntfs_parse_record(rec, 0, kClusterSize, 0);
        ASSERT_TRUE(parsed) << "a fix-up problem never rejects the record";
        EXPECT_EQ(parsed->name, "small.txt");
        EXPECT_EQ(get16(rec, 510), c.first_fixed ? original_first : before_first);
        EXPECT_EQ(get16(rec, 1022), c.second_fixed ? original_second : before_second);
    }
}

TEST(NtfsRecord, FixupStrideIsAlways512EvenIn4096ByteRecords) {
    Record r = Record::split(real_resident_record());
    r.attrs.push_back(resident_data_attr(Bytes(3500, 0x5A)));  // up to byte 3948
    // A 4096-byte record has eight strides of 512 bytes, so its array needs eight words after the
    // sequence number.
    Bytes rec = r.build(4096);
    auto parsed = ntfs_parse_record(rec, 0, kClusterSize, 0);
    ASSERT_TRUE(parsed);
    // The loop visits 510, 1022 and so on up to 3582, the seven sector ends that lie inside the
    // 0x5A filler. The next one, 4094, is past byte 3948 and is checked on its own.
    for (std::size_t end = 510; end < 3948; end += 512) EXPECT_EQ(get16(rec, end), 0x5A5A) << end;
    // Nothing was stored at byte 4094, so its original word is 0. Reading 0 shows that the
    // sequence number there was replaced.
    EXPECT_EQ(get16(rec, 4094), 0) << "the eighth stride is restored too";
}

// A file-name attribute whose name length runs 8 units past its own end,
// into whatever follows it in the record.
Bytes overrunning(Bytes attr) {
    // Offset 20 holds the value's offset, and byte 64 of the value is the name length in UTF-16
    // units. For "bad.txt" 7 becomes 15, which takes 66 + 30 = 96 value bytes where only 80 exist.
    // The attribute's own length fields stay as they were.
    attr[get16(attr, 20) + 64] += 8;
    return attr;
}

// An empty `expected` means that the whole record gives no result, not that its name is blank.
struct NameCase {
    const char* what;
    std::vector<Bytes> names;  // file-name attributes in record order
    std::optional<std::string> expected;
};

TEST(NtfsRecord, NameChoice) {
    // The last argument of `file_name_attr` is the name's namespace: 0 for POSIX, 1 for a long
    // name, 2 for DOS and 3 for one that serves as both. The first usable name is kept, except
    // that a DOS name gives way to a later one of another kind. Names become UTF-8: the pair D83D
    // DE00 turns into one four-byte character, while a lone D83D turns into U+FFFD.
    const std::vector<NameCase> cases = {
        {"DOS name first, long name second", {file_name_attr(u"RELATO~1.PDF", 5, 2), file_name_attr(u"Relatório anual.pdf", 5, 1)}, "Relatório anual.pdf"},
        {"long name first, DOS name second", {file_name_attr(u"Relatório anual.pdf", 5, 1), file_name_attr(u"RELATO~1.PDF", 5, 2)}, "Relatório anual.pdf"},
        {"POSIX name kept before a DOS one", {file_name_attr(u"a:b.txt", 5, 0), file_name_attr(u"AB~1.TXT", 5, 2)}, "a:b.txt"},
        {"two DOS names: the first stays", {file_name_attr(u"ONE~1.TXT", 5, 2), file_name_attr(u"TWO~1.TXT", 5, 2)}, "ONE~1.TXT"},
        {"two long names: the first stays", {file_name_attr(u"one.txt", 5, 1), file_name_attr(u"two.txt", 5, 1)}, "one.txt"},
        {"only a DOS name", {file_name_attr(u"PHOTO~1.JPG", 5, 2)}, "PHOTO~1.JPG"},
        {"an empty name is passed over", {file_name_attr(u"", 5, 1), file_name_attr(u"late.txt", 5, 1)}, "late.txt"},
        {"a name running past its attribute is passed over", {overrunning(file_name_attr(u"bad.txt", 5, 1)), file_name_attr(u"late.txt", 5, 1)}, "late.txt"},
        {"surrogate pair", {file_name_attr(u"f\U0001F600.png", 5, 1)}, "f\xF0\x9F\x98\x80.png"},
        {"unpaired surrogate", {file_name_attr(std::u16string(u"x") + char16_t(0xD83D) + u".txt", 5, 1)}, "x\xEF\xBF\xBD.txt"},
        {"metadata file", {file_name_attr(u"$Bitmap", 5, 3)}, std::nullopt},
        {"no name at all", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Record r = Record::split(real_resident_record());
        Bytes data = r.attrs.back();
        // Only the first attribute is kept from the real record. The case's names follow it and
        // the data attribute goes back to the end, so the cases differ in their names alone.
        r.attrs = {r.attrs[0]};
        for (const auto& n : c.names) r.attrs.push_back(n);
        r.attrs.push_back(data);
        Bytes rec = r.build();
        auto parsed = ntfs_parse_record(rec, 0, kClusterSize, 0);
        // A case without an expected name must skip the checks below, because there is no parsed
        // record to look into.
        if (!c.expected) {
            EXPECT_FALSE(parsed);
            continue;
        }
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->name, *c.expected);
    }
}

TEST(NtfsRecord, TheChosenNameBringsItsOwnParent) {
    Record r = make_record(u"ignored", 5, 1, {});
    // The two names carry different parents, 40 and 41. Taking the long name together with the
    // short name's parent would put the file in the wrong folder, so both must come from the same
    // attribute.
    r.attrs = {r.attrs[0], file_name_attr(u"SHORT~1.TXT", 40, 2), file_name_attr(u"long name.txt", 41, 1)};
    Bytes rec = r.build();
    auto parsed = ntfs_parse_record(rec, 0, kClusterSize, 0);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->parent, 41u);
}

// `size` and `runs` are compared only where `parsed` is true. The rejected cases carry zeros just
// to fill the fields.
struct DamageCase {
    const char* what;
    std::function<void(Bytes&)> damage;
    bool parsed;
    std::uint64_t size;
    std::size_t runs;
};

TEST(NtfsRecord, DamagedFieldsShortenTheResult) {
    const Bytes base = real_nonresident_record();
    const std::size_t data = kNonResidentDataAttr;
    const std::size_t name = find_attr(base, 0x30);
    // Damage that hides the name leaves nothing to report, so the record is rejected. Damage that
    // touches only the data attribute keeps the record and its name, with size 0 and no runs. A
    // first attribute at 1010 fails because its 16-byte header would end at 1026, past 1024. A
    // name of 255 units needs 510 bytes, which together with what precedes it cannot fit in a
    // record cut to 512. Byte 9 of an attribute is its name length, so setting it turns the file's
    // data into a named stream.
    const std::vector<DamageCase> cases = {
        {"sound", [](Bytes&) {}, true, 5000, 1},
        {"signature", [](Bytes& b) { b[0] = 'B'; }, false, 0, 0},
        {"record shorter than 48 bytes", [](Bytes& b) { b.resize(47); }, false, 0, 0},
        {"first attribute within 16 bytes of the end", [](Bytes& b) { put(b, 20, 1010, 2); }, false, 0, 0},
        {"first attribute past the end", [](Bytes& b) { put(b, 20, 0xFFFF, 2); }, false, 0, 0},
        {"name attribute length below 16 ends the walk", [name](Bytes& b) { put(b, name + 4, 8, 4); }, false, 0, 0},
        {"name attribute runs past the end", [name](Bytes& b) { put(b, name + 4, 0x10000, 4); }, false, 0, 0},
        {"name value too short", [name](Bytes& b) { put(b, name + 16, 65, 4); }, false, 0, 0},
        {"name value outside the record", [name](Bytes& b) { put(b, name + 20, 0xFF00, 2); }, false, 0, 0},
        {"name longer than the record", [name](Bytes& b) { b[name + 0x18 + 64] = 255; b.resize(0x200); }, false, 0, 0},
        {"name runs past its attribute, not the record", [name](Bytes& b) { b[name + 0x18 + 64] = 40; }, false, 0, 0},
        {"name marked non-resident", [name](Bytes& b) { b[name + 8] = 1; }, false, 0, 0},
        {"data attribute length past the end", [data](Bytes& b) { put(b, data + 4, 0x1000, 4); }, true, 0, 0},
        {"data run-list offset at the attribute's end", [data](Bytes& b) { put(b, data + 32, 0x48, 2); }, true, 0, 0},
        {"named data stream is not the file", [data](Bytes& b) { b[data + 9] = 4; }, true, 0, 0},
        {"end marker right after the name", [name](Bytes& b) { put(b, name + get32(b, name + 4), 0xFFFFFFFF, 4); }, true, 0, 0},
        {"record cut inside the data attribute's header", [data](Bytes& b) { b.resize(data + 40); }, true, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes rec = base;
        c.damage(rec);
        auto parsed = ntfs_parse_record(rec, 0, kClusterSize, 0);
        // This has to be a fatal check, since the lines after it read the parsed record whenever
        // the case expects one.
        ASSERT_EQ(parsed.has_value(), c.parsed);
        if (!parsed) continue;
        EXPECT_EQ(parsed->name, "big.bin");
        EXPECT_EQ(parsed->size, c.size);
        EXPECT_EQ(parsed->runs.size(), c.runs);
    }
}

TEST(NtfsRecord, ResidentDataOutsideTheRecordIsIgnored) {
    Bytes rec = real_resident_record();
    const std::size_t data = find_attr(rec, 0x80);
    // The length alone is now 1024, as large as the record, so wherever the value starts it ends
    // outside. The value is dropped whole, not trimmed to the bytes that fit, while the name is
    // still reported.
    put(rec, data + 16, 0x400, 4);  // value length reaching past the record
    auto parsed = ntfs_parse_record(rec, 0, kClusterSize, 0);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->size, 0u);
    EXPECT_TRUE(parsed->runs.empty());
}

TEST(NtfsRecord, FlagsGiveDeletedAndDirectory) {
    // Bit 0 of the flags means in use and bit 1 means directory, so the values 0 to 3 cover both
    // bits in every combination. `deleted` is the absence of bit 0: a value of 2 is a deleted
    // directory.
    for (std::uint8_t flags : {0, 1, 2, 3}) {
        Bytes rec = real_resident_record();
        rec[22] = flags;
        auto parsed = ntfs_parse_record(rec, 0, kClusterSize, 0);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->deleted, (flags & 1) == 0);
        EXPECT_EQ(parsed->directory, (flags & 2) != 0);
    }
}

TEST(NtfsRecord, ALaterDataAttributeReplacesAnEarlierOne) {
    Record r = make_record(u"twice.bin", 5, 1, resident_data_attr(Bytes(10, 1)));
    // Size, runs and the resident flag must all come from this second attribute. If the 10-byte
    // resident run were kept in front, the file's bytes would no longer match its size of 9000.
    r.attrs.push_back(nonresident_data_attr(encode_runs({{0x40, 3}}), 9000));
    Bytes rec = r.build();
    auto parsed = ntfs_parse_record(rec, 0, kClusterSize, 0);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->size, 9000u);
    EXPECT_THAT(parsed->runs, testing::ElementsAre(ByteRun{0x40 * kClusterSize, 9000}));
    EXPECT_FALSE(parsed->resident);
}

// `area` is the raw run list as stored in an attribute, and `expected` holds byte positions on the
// source with the volume start already added.
struct RunCase {
    const char* what;
    Bytes area;
    std::uint64_t real_size;
    std::vector<ByteRun> expected;
};

TEST(NtfsRuns, DecodeTable) {
    // A run starts with a header byte whose low half is the width of the length field and whose
    // high half is the width of the offset field, both little-endian. The offset is signed and
    // counts from the previous run's cluster. In 21 18 34 56 the length is 0x18 clusters and the
    // cluster is 0x5634. In the second case F0 FF is -16, so 0x100 is followed by 0xF0.
    const std::uint64_t cs = kClusterSize;
    const std::uint64_t base = kMiB;
    // Sparse runs have no offset field and use up size without giving a run: with 5 clusters owed,
    // a hole of 2 leaves 3 of the next run's 4. A bad field ends the list but keeps the runs
    // before it, as when 0x10 - 0x80 falls below cluster 0. A length too large to count in bytes
    // is still usable, because the owed size caps it at 5000.
    const std::vector<RunCase> cases = {
        {"one run", {0x21, 0x18, 0x34, 0x56, 0x00}, 90000, {{base + 0x5634 * cs, 90000}}},
        {"negative delta moves back", {0x21, 0x10, 0x00, 0x01, 0x21, 0x10, 0xF0, 0xFF, 0x00}, 32 * cs,
         {{base + 0x100 * cs, 16 * cs}, {base + 0xF0 * cs, 16 * cs}}},
        {"sparse first run", {0x01, 0x02, 0x11, 0x04, 0x20, 0x00}, 5 * cs, {{base + 0x20 * cs, 3 * cs}}},
        {"sparse run covering what is owed ends", {0x11, 0x01, 0x20, 0x01, 0x08, 0x11, 0x01, 0x30, 0x00}, 4 * cs,
         {{base + 0x20 * cs, cs}}},
        {"sparse run at the area's end", {0x11, 0x01, 0x20, 0x01, 0x02}, 8 * cs, {{base + 0x20 * cs, cs}}},
        {"last run capped by the size", {0x11, 0x08, 0x10, 0x00}, 100, {{base + 0x10 * cs, 100}}},
        {"run filling the area without an end byte", {0x11, 0x02, 0x10}, 3 * cs, {{base + 0x10 * cs, 2 * cs}}},
        {"length field of 0 bytes", {0x10, 0x05, 0x00}, cs, {}},
        {"length field of 9 bytes", {0x09, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0x00}, cs, {}},
        {"offset field of 9 bytes", {0x91, 0x01, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0x00}, cs, {}},
        {"fields past the area's end keep earlier runs", {0x11, 0x01, 0x10, 0x31, 0x01, 0x00}, 4 * cs,
         {{base + 0x10 * cs, cs}}},
        {"cluster number below 0", {0x11, 0x01, 0x10, 0x11, 0x01, 0x80, 0x00}, 4 * cs, {{base + 0x10 * cs, cs}}},
        {"cluster number whose offset overflows",
         {0x81, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x00}, cs, {}},
        {"length whose byte count overflows", {0x18, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x10, 0x00}, 5000,
         {{base + 0x10 * cs, 5000}}},
        {"empty area", {}, cs, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ntfs_decode_runs(c.area, c.real_size, base, cs), c.expected);
    }
}

TEST(NtfsRuns, FragmentedFileInARecord) {
    // Four fragments, the third one before the first on disk.
    Bytes rec = make_record(u"frag.bin", 5, 1, nonresident_data_attr(encode_runs({{0x300, 2}, {0x500, 1}, {0x80, 4}, {0x90000, 1}}), 7 * kClusterSize + 10)).build();
    auto parsed = ntfs_parse_record(rec, 0, kClusterSize, 0);
    ASSERT_TRUE(parsed);
    // The runs stay in file order although the third lies first on disk. The first three hold 2 +
    // 1 + 4 = 7 clusters, so the last one is left with 10 bytes.
    EXPECT_EQ(parsed->runs, (std::vector<ByteRun>{{0x300 * kClusterSize, 2 * kClusterSize},
                                                  {0x500 * kClusterSize, kClusterSize},
                                                  {0x80 * kClusterSize, 4 * kClusterSize},
                                                  {0x90000 * kClusterSize, 10}}));
}

TEST(NtfsRawScan, FindsLooseRecordsInBlockOrder) {
    // The filler holds no record signature, so only the placed records can be found.
    Bytes block(8192, 0xAB);
    auto place = [&](std::size_t at, const Bytes& rec) {
        // The copy stops at the block's end, which lets the last record be placed so that only its
        // first 512 bytes fit.
        std::copy_n(rec.begin(), std::min(rec.size(), block.size() - at), block.begin() + at);
    };
    // Byte 512 is not a multiple of the record size, so the scan has to try every sector and not
    // just every 1024 bytes.
    place(512, real_resident_record());
    Bytes deleted = real_nonresident_record();
    deleted[22] = 0;
    place(3072, deleted);
    Bytes directory = real_resident_record();
    // Flags of 3 make this a directory in use. It parses, but the scan does not list it.
    directory[22] = 3;
    place(5120, directory);
    Bytes low_attr = real_resident_record();
    // A first attribute at byte 40 is below the lowest offset the scan accepts, which is 48.
    put(low_attr, 20, 40, 2);
    place(6144, low_attr);
    place(7168 + 512, real_resident_record());  // cut by the block's end

    const std::uint64_t block_offset = 0x200000;
    auto entries = ntfs_scan_raw_records(block, block_offset, kMiB, kClusterSize);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "small.txt");
    // A loose record has no table in which to look up its parent, so every entry gets this fixed
    // folder.
    EXPECT_EQ(entries[0].folder, "/_NTFS_MFT");
    EXPECT_EQ(entries[0].ext, "txt");
    EXPECT_EQ(entries[0].status, "active");
    EXPECT_EQ(entries[0].source_layer, "NTFS");
    EXPECT_EQ(entries[0].offset, block_offset + 512 + kResidentValueOffset);
    EXPECT_THAT(entries[0].runs, testing::ElementsAre(ByteRun{block_offset + 512 + kResidentValueOffset, 12}));
    EXPECT_TRUE(entries[0].resident);
    EXPECT_EQ(entries[1].name, "big.bin");
    EXPECT_EQ(entries[1].status, "deleted");
    // Non-resident data is placed from the volume start given as the third argument, while the
    // resident entry above is placed from the block's own offset.
    EXPECT_EQ(entries[1].offset, kMiB + 0x169 * kClusterSize);
    EXPECT_EQ(entries[1].size, 5000u);
    EXPECT_EQ(entries[1].id, 0u);
    EXPECT_FALSE(entries[1].modified);
    EXPECT_FALSE(entries[1].resident);

    // The view begins at the sound record placed at 512 but is one byte short of 1024, so there is
    // no whole record to report.
    EXPECT_TRUE(ntfs_scan_raw_records(ByteView(block.data() + 512, 1023), 0, 0, kClusterSize).empty());
}

TEST(NtfsRawScan, FirstAttributeOffsetBounds) {
    // The accepted range is 48 to 128 with both ends included, and each limit is tested together
    // with the value just outside it.
    for (auto [first, found] : {std::pair{47, false}, {48, true}, {128, true}, {129, false}}) {
        // The attributes are moved to that offset (at 48 they cover the
        // update-sequence array, which only leaves the sector ends as they are).
        Record r = Record::split(real_resident_record());
        Bytes built = r.build();
        Bytes moved(kRecordSize, 0);
        std::copy(built.begin(), built.begin() + 0x38, moved.begin());
        // Offset 24 holds the number of bytes in use. Taking off the 0x38 bytes before the first
        // attribute leaves the length of the attributes that have to be moved.
        const std::size_t len = get32(built, 24) - 0x38;
        std::copy(built.begin() + 0x38, built.begin() + 0x38 + len, moved.begin() + first);
        put(moved, 20, first, 2);
        // The sector ends are copied from the built record so that they still hold its sequence
        // number. The records then differ only in where their attributes start.
        put(moved, 510, get16(built, 510), 2);
        put(moved, 1022, get16(built, 1022), 2);
        auto entries = ntfs_scan_raw_records(moved, 0, 0, kClusterSize);
        EXPECT_EQ(entries.size(), found ? 1u : 0u) << first;
    }
}

}  // namespace
