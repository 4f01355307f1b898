// The walk of a whole NTFS volume laid out in memory from real records:
// folder paths, the MFT found through its own run list, the block rules, and
// run lists or tables that point past the end of the volume or the source.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "fs/ntfs/ntfs.hpp"
#include "fs/ntfs_fixture.hpp"

namespace {

using namespace ntfs_fixture;
using quarno::ByteView;
using quarno::fs::ByteRun;
using quarno::fs::RecoveredEntry;
using quarno::fs::ntfs::ntfs_boot_geometry;
using quarno::fs::ntfs::ntfs_walk;

constexpr std::uint64_t kMiB = 1 << 20;

// With the defaults the MFT is 64 clusters of 4096 bytes, which gives 256 records of 1024 bytes
// from byte 16384 of the volume.
struct Layout {
    std::uint64_t start = 0;        // volume start on the source
    std::uint64_t cluster = 4096;   // 512-byte sectors
    std::vector<std::pair<std::int64_t, std::uint64_t>> mft = {{4, 64}};  // (cluster, count): 256 records
    std::uint64_t volume_sectors = 0;  // 0: up to the source's end
};

// A volume of 1024-byte records. Record 0 describes the MFT's stretches and
// record 5 is the root, as on a real volume.
class TestVolume {
public:
    // The order matters: the boot sector comes first, then `extents_`, then the records, because
    // `record` finds its place on the disk through `extents_`.
    TestVolume(Layout layout, std::uint64_t disk_size) : l_(std::move(layout)), disk_(disk_size, 0) {
        Bytes& boot = disk_;
        const std::size_t b = l_.start;
        boot[b] = 0xEB;
        std::memcpy(&boot[b + 3], "NTFS    ", 8);
        put(boot, b + 11, 512, 2);
        // The byte holds the plain number of sectors, 8 for 4096-byte clusters. Larger clusters
        // would need the power-of-two form that the geometry test covers.
        boot[b + 13] = static_cast<std::uint8_t>(l_.cluster / 512);
        // By default the last sector is left out of the count: a 2 MiB source gives 4095 sectors,
        // not 4096.
        const std::uint64_t sectors = l_.volume_sectors ? l_.volume_sectors : (disk_size - l_.start) / 512 - 1;
        put(boot, b + 40, sectors, 8);
        put(boot, b + 48, l_.mft.front().first, 8);
        // Read as a signed byte 0xF6 is -10, which stands for records of 2^10 = 1024 bytes. This
        // has to agree with `kRecordSize`, by which `record` places them.
        boot[b + 64] = 0xF6;
        boot[b + 510] = 0x55;
        boot[b + 511] = 0xAA;
        std::uint64_t clusters = 0;
        for (auto [lcn, n] : l_.mft) {
            // `pos` is where the stretch begins within the MFT, not on the disk. With stretches
            // {4, 16} and {300, 16} the second one has `pos` 65536.
            extents_.push_back({lcn, clusters * l_.cluster, n * l_.cluster});
            clusters += n;
        }
        Bytes runs;
        {
            // encode_runs takes an initializer list; build the list by hand.
            std::int64_t prev = 0;
            for (auto [lcn, n] : l_.mft) {
                // A run encoded on its own is written relative to cluster 0, so the difference
                // from the previous stretch is passed in: clusters 4 and 300 become 4 and 296.
                Bytes one = encode_runs({{lcn - prev, n}});
                // Each encoded list ends with a 0 byte. It is taken off here, or the joined list
                // would end after its first run, and a single 0 is added after the loop.
                one.pop_back();
                runs.insert(runs.end(), one.begin(), one.end());
                prev = lcn;
            }
            runs.push_back(0);
        }
        record(0, make_record(u"$MFT", 5, 1, nonresident_data_attr(runs, clusters * l_.cluster)).build());
        // The root names itself as its parent, so a path that reaches record 5 has arrived at the
        // top.
        record(5, make_record(u".", 5, 3, {}).build());
    }

    // Writes a record at its place in the MFT, across stretches if need be.
    void record(std::uint64_t n, const Bytes& rec) { write_mft(n * kRecordSize, rec); }

    void write_mft(std::uint64_t pos, const Bytes& bytes) {
        // Each byte is placed separately, since a record may continue in another stretch. `at`
        // throws if the place lies outside the source.
        for (std::size_t i = 0; i < bytes.size(); ++i) disk_.at(abs_of(pos + i)) = bytes[i];
    }

    std::uint64_t abs_of(std::uint64_t mft_pos) const {
        for (const auto& e : extents_) {
            // For record 66 of the default layout the position is 67584 and the result is 16384 +
            // 67584 = 83968, plus the volume start.
            if (mft_pos >= e.pos && mft_pos < e.pos + e.len) return l_.start + e.lcn * l_.cluster + (mft_pos - e.pos);
        }
        // Fatal assertions cannot be used in a function that returns a value, so the failure is
        // recorded and 0 is returned.
        ADD_FAILURE() << "position outside the MFT";
        return 0;
    }

    void data(std::uint64_t lcn, const Bytes& bytes) {
        // The cluster number counts from the volume start. The copy has no bounds check, so the
        // caller must choose clusters that lie within the source.
        std::copy(bytes.begin(), bytes.end(), disk_.begin() + l_.start + lcn * l_.cluster);
    }

    Bytes& disk() { return disk_; }

    std::vector<RecoveredEntry> walk() {
        // The source is made anew for each walk, so records written or damaged between two calls
        // take effect in the second.
        const auto src = memory_source(disk_);
        return ntfs_walk(src, l_.start);
    }

private:
    // `lcn` is a cluster number on the volume, while `pos` and `len` are bytes within the MFT.
    struct Ext {
        std::int64_t lcn;
        std::uint64_t pos;
        std::uint64_t len;
    };
    Layout l_;
    Bytes disk_;
    std::vector<Ext> extents_;
};

Bytes pattern(std::size_t n, std::uint8_t seed) {
    Bytes b(n);
    // The i >> 8 term breaks the repeat every 256 bytes: byte 0 is the seed, byte 256 the seed
    // plus 1 and byte 4096 the seed plus 16. Data read from the wrong sector or cluster therefore
    // does not match.
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 13 + (i >> 8));
    return b;
}

Bytes read_runs(const Bytes& disk, const std::vector<ByteRun>& runs) {
    Bytes out;
    // Runs must lie within `disk`, as nothing is checked here. The walk is expected to have cut
    // them at the source's end.
    for (const auto& r : runs) out.insert(out.end(), disk.begin() + r.offset, disk.begin() + r.offset + r.length);
    return out;
}

// The pointer leads into `entries` and is valid only as long as that vector lives unchanged. It is
// null if no entry has the name, and the first match is returned if several do.
const RecoveredEntry* by_name(const std::vector<RecoveredEntry>& entries, const std::string& name) {
    auto it = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.name == name; });
    return it == entries.end() ? nullptr : &*it;
}

std::vector<std::pair<std::string, std::string>> listing(const std::vector<RecoveredEntry>& entries) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& e : entries) out.emplace_back(e.folder, e.name);
    // Sorting makes the comparison independent of the order in which the walk reports the files.
    std::sort(out.begin(), out.end());
    return out;
}

constexpr std::uint8_t kInUse = 1;
// A directory in use has both flag bits set. The tests write 0 for a deleted file and 2 for a
// deleted directory.
constexpr std::uint8_t kDir = 3;

TEST(NtfsWalk, FoldersStatusesAndBytes) {
    Layout l;
    // With the volume 1 MiB into the source, a run that left out the volume start would read the
    // wrong bytes.
    l.start = kMiB;
    TestVolume v(l, 4 * kMiB);
    const Bytes note = pattern(700, 1);  // resident and across the record's first sector end
    const Bytes photo = pattern(9000, 2);
    const Bytes old = pattern(5000, 3);
    v.record(64, make_record(u"Docs", 5, kDir, {}).build());
    v.record(65, make_record(u"Fotos de família", 64, kDir, {}).build());
    v.record(66, make_record(u"note.txt", 65, kInUse, resident_data_attr(note)).build());
    // The second fragment lies before the first on disk. It supplies only the last 9000 - 8192 =
    // 808 bytes.
    v.record(67, make_record(u"photo.JPG", 5, kInUse, nonresident_data_attr(encode_runs({{300, 2}, {200, 1}}), 9000)).build());
    v.data(300, Bytes(photo.begin(), photo.begin() + 8192));
    v.data(200, Bytes(photo.begin() + 8192, photo.end()));
    v.record(68, make_record(u"old.doc", 64, 0, nonresident_data_attr(encode_runs({{400, 2}}), 5000)).build());
    v.data(400, old);
    // A file without data has no runs, so it must be missing from the listing below, and so must
    // the record whose name starts with a dollar sign.
    v.record(69, make_record(u"empty.txt", 64, kInUse, resident_data_attr({})).build());
    v.record(70, make_record(u"$Secret", 5, kInUse, resident_data_attr(Bytes(5, 1))).build());
    // Parent 900 is past the 256 records of this table. The path simply starts at the folder that
    // is known, giving "/Lost" for the file inside it, and "/" for the file whose own parent is
    // missing.
    v.record(71, make_record(u"Lost", 900, kDir, {}).build());
    v.record(72, make_record(u"orphan.txt", 71, kInUse, resident_data_attr(Bytes(3, 'o'))).build());
    v.record(73, make_record(u"far.txt", 901, kInUse, resident_data_attr(Bytes(3, 'f'))).build());
    // A deleted directory still gives its name to the path of the files in it, although
    // directories are not listed themselves.
    v.record(74, make_record(u"deleted dir", 5, 2, {}).build());
    v.record(75, make_record(u"in deleted dir.txt", 74, 0, resident_data_attr(Bytes(4, 'd'))).build());

    const auto entries = v.walk();
    EXPECT_EQ(listing(entries), (std::vector<std::pair<std::string, std::string>>{
                                    {"/", "far.txt"},
                                    {"/", "photo.JPG"},
                                    {"/Docs", "old.doc"},
                                    {"/Docs/Fotos de família", "note.txt"},
                                    {"/Lost", "orphan.txt"},
                                    {"/deleted dir", "in deleted dir.txt"},
                                }));

    const auto* n = by_name(entries, "note.txt");
    ASSERT_TRUE(n);
    EXPECT_EQ(n->status, "active");
    EXPECT_EQ(n->size, 700u);
    EXPECT_EQ(n->ext, "txt");
    EXPECT_EQ(n->source_layer, "NTFS");
    EXPECT_EQ(n->offset, n->runs.front().offset);
    EXPECT_GE(n->offset, v.abs_of(66 * kRecordSize));
    // The 700 bytes come back whole only if the two under the sector end are taken from the
    // update-sequence array.
    EXPECT_EQ(read_runs(v.disk(), n->runs), note);

    const auto* p = by_name(entries, "photo.JPG");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->ext, "jpg");
    EXPECT_THAT(p->runs, testing::ElementsAre(ByteRun{kMiB + 300 * 4096, 8192}, ByteRun{kMiB + 200 * 4096, 808}));
    EXPECT_EQ(read_runs(v.disk(), p->runs), photo);

    const auto* o = by_name(entries, "old.doc");
    ASSERT_TRUE(o);
    EXPECT_EQ(o->status, "deleted");
    EXPECT_EQ(read_runs(v.disk(), o->runs), old);
    EXPECT_EQ(by_name(entries, "in deleted dir.txt")->status, "deleted");
}

TEST(NtfsWalk, ParentChainsThatLoopEnd) {
    TestVolume v({}, 2 * kMiB);
    v.record(64, make_record(u"x", 65, kDir, {}).build());
    v.record(65, make_record(u"y", 64, kDir, {}).build());
    v.record(66, make_record(u"looped.txt", 64, kInUse, resident_data_attr(Bytes(3, 'a'))).build());
    v.record(67, make_record(u"self", 67, kDir, {}).build());
    v.record(68, make_record(u"under self.txt", 67, kInUse, resident_data_attr(Bytes(3, 'b'))).build());
    v.record(69, make_record(u"own parent.txt", 69, kInUse, resident_data_attr(Bytes(3, 'c'))).build());

    const auto entries = v.walk();
    ASSERT_EQ(entries.size(), 3u);
    const auto* looped = by_name(entries, "looped.txt");
    ASSERT_TRUE(looped);
    std::string expected;
    // The path is built from the file upwards: x, y, x, y and so on. After 32 lookups the topmost
    // part is y, which gives 16 times "/y/x".
    for (int i = 0; i < 16; ++i) expected += "/y/x";
    EXPECT_EQ(looped->folder, expected) << "32 lookups at most";
    // A folder that is its own parent counts once and ends the path. A file that names itself as
    // its parent is placed in the root.
    EXPECT_EQ(by_name(entries, "under self.txt")->folder, "/self");
    EXPECT_EQ(by_name(entries, "own parent.txt")->folder, "/");
}

// The MFT grew in two stretches; the second lies far from the first. The
// records there are found through the MFT's own run list, and a stale record
// left where a contiguous table would continue is not taken for them.
TEST(NtfsWalk, FragmentedMftIsReadThroughItsRunList) {
    Layout l;
    // Each stretch of 16 clusters holds 64 records, so record 100 is the 37th of the second
    // stretch and lies at 300 * 4096 + 36 * 1024.
    l.mft = {{4, 16}, {300, 16}};  // records 0-63 and 64-127
    TestVolume v(l, 4 * kMiB);
    v.record(20, make_record(u"Docs", 5, kDir, {}).build());
    v.record(21, make_record(u"first.txt", 20, kInUse, resident_data_attr(Bytes(10, '1'))).build());
    v.record(100, make_record(u"second.txt", 20, kInUse, resident_data_attr(Bytes(10, '2'))).build());
    // Where record 100 would lie if the table were one stretch.
    const Bytes stale = make_record(u"stale.txt", 5, kInUse, resident_data_attr(Bytes(10, 's'))).build();
    // The stale record is written straight to the disk, because `record` would follow the
    // stretches. Its place, byte 118784, is beyond the first stretch, which ends at cluster 20.
    std::copy(stale.begin(), stale.end(), v.disk().begin() + 4 * 4096 + 100 * kRecordSize);

    const auto entries = v.walk();
    EXPECT_EQ(listing(entries), (std::vector<std::pair<std::string, std::string>>{{"/Docs", "first.txt"},
                                                                                  {"/Docs", "second.txt"}}));
    EXPECT_EQ(read_runs(v.disk(), by_name(entries, "second.txt")->runs), Bytes(10, '2'));
}

// With 512-byte clusters a 1024-byte record can begin in one stretch of the
// MFT and end in another; its resident data is then read from both.
TEST(NtfsWalk, RecordSplitAcrossMftStretches) {
    Layout l;
    l.cluster = 512;
    // The first stretch holds 129 * 512 = 66048 bytes, which is 64 and a half records. Record 64
    // starts at 65536, so its first 512 bytes are in cluster 160 and the rest in cluster 2000.
    l.mft = {{32, 129}, {2000, 127}};  // record 64 starts in the first stretch and ends in the second
    TestVolume v(l, 2 * kMiB);
    const Bytes value = pattern(700, 9);
    v.record(64, make_record(u"split.txt", 5, kInUse, resident_data_attr(value)).build());
    const auto entries = v.walk();
    ASSERT_EQ(entries.size(), 1u);
    // The value needs at least a run before the sector end, one for the two bytes in the array and
    // one in the second stretch.
    EXPECT_GE(entries[0].runs.size(), 3u);
    EXPECT_EQ(read_runs(v.disk(), entries[0].runs), value);
}

TEST(NtfsWalk, DamagedMftRecordFallsBackToOneStretch) {
    TestVolume v({}, 2 * kMiB);
    v.record(30, make_record(u"kept.txt", 5, kInUse, resident_data_attr(Bytes(4, 'k'))).build());
    // Without a usable record 0 there is no run list, so the table is read as one stretch from the
    // cluster given in the boot sector. Record 30 is found that way.
    v.disk()[4 * 4096] = 'X';  // record 0's signature
    const auto entries = v.walk();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "kept.txt");
}

TEST(NtfsWalk, BlocksStopAfterOneWithoutRecords) {
    Layout l;
    l.mft = {{4, 192}};  // three blocks of 256 records
    TestVolume v(l, 4 * kMiB);
    v.record(255, make_record(u"block0.txt", 5, kInUse, resident_data_attr(Bytes(4, '0'))).build());
    // Record 600 belongs to block 2. While block 1, records 256 to 511, is empty, the walk ends
    // there and never reaches it.
    v.record(600, make_record(u"block2.txt", 5, kInUse, resident_data_attr(Bytes(4, '2'))).build());
    EXPECT_EQ(listing(v.walk()), (std::vector<std::pair<std::string, std::string>>{{"/", "block0.txt"}}));

    // One record in block 1 is enough to carry the walk on to block 2, so all three files appear.
    v.record(300, make_record(u"block1.txt", 5, kInUse, resident_data_attr(Bytes(4, '1'))).build());
    EXPECT_EQ(v.walk().size(), 3u);
}

TEST(NtfsWalk, AtMost64BlocksAreRead) {
    Layout l;
    l.mft = {{4, 65 * 64}};  // 65 blocks
    TestVolume v(l, 20 * kMiB);
    // Every block gets a record, so the walk cannot stop early at an empty one. Block 0 already
    // holds the MFT record and the root, which are not listed.
    for (std::uint64_t block = 1; block < 65; ++block) {
        v.record(block * 256, make_record(u"f" + std::u16string(1, char16_t(u'A' + block % 26)) + u".txt", 5,
                                          kInUse, resident_data_attr(Bytes(2, 'x'))).build());
    }
    // Block 64 is the 65th and is not read. The names repeat after 26 blocks, so the entries are
    // counted and not compared by name.
    EXPECT_EQ(v.walk().size(), 63u) << "blocks 1 to 63";
}

// The MFT's run list and a file's run list both claim clusters past the end:
// the walk reads what is there and cuts the runs at the end.
TEST(NtfsWalk, TablesAndRunsPastTheEnd) {
    Layout l;
    l.mft = {{4, 4096}};  // 16 MiB of table on a 1 MiB source
    // The volume claims 8 MiB on a source of 1 MiB, so it is the source's end that limits the
    // reads here, not the volume's.
    l.volume_sectors = 8 * kMiB / 512;
    TestVolume v(l, 1 * kMiB);
    const std::uint64_t last_cluster = kMiB / 4096 - 1;  // 255
    // Blocks 1 to 3 hold records; block 3 is cut by the source's end after
    // 240 records and block 4 would start past it.
    v.record(300, make_record(u"b1.txt", 5, kInUse, resident_data_attr(Bytes(2, '1'))).build());
    v.record(600, make_record(u"b2.txt", 5, kInUse, resident_data_attr(Bytes(2, '2'))).build());
    // Record 1007 starts at 16384 + 1007 * 1024 = 1047552 and ends exactly at 1 MiB. It is the
    // last whole record on the source.
    v.record(3 * 256 + 239, make_record(u"b3.txt", 5, kInUse, resident_data_attr(Bytes(2, '3'))).build());
    v.record(64, make_record(u"inside.bin", 5, kInUse, nonresident_data_attr(encode_runs({{100, 1}}), 4096)).build());
    // The second run starts in the last cluster and claims three, of which only one exists.
    v.record(65, make_record(u"crosses.bin", 5, kInUse,
                             nonresident_data_attr(encode_runs({{200, 1}, {static_cast<std::int64_t>(last_cluster), 3}}), 4 * 4096))
                     .build());
    // None of its clusters exist, so no run is left and the file is not listed.
    v.record(66, make_record(u"outside.bin", 5, kInUse, nonresident_data_attr(encode_runs({{5000, 1}}), 4096)).build());
    // The middle run is outside the source. The run after it is dropped as well, though its
    // cluster exists, because its bytes would otherwise move up into the place of the missing
    // ones.
    v.record(67, make_record(u"later.bin", 5, kInUse,
                             nonresident_data_attr(encode_runs({{150, 1}, {9000, 1}, {151, 1}}), 3 * 4096))
                     .build());
    const auto entries = v.walk();
    EXPECT_EQ(listing(entries), (std::vector<std::pair<std::string, std::string>>{
                                    {"/", "b1.txt"},
                                    {"/", "b2.txt"},
                                    {"/", "b3.txt"},
                                    {"/", "crosses.bin"},
                                    {"/", "inside.bin"},
                                    {"/", "later.bin"}}));
    EXPECT_THAT(by_name(entries, "crosses.bin")->runs,
                testing::ElementsAre(ByteRun{200 * 4096, 4096}, ByteRun{last_cluster * 4096, 4096}));
    EXPECT_EQ(by_name(entries, "crosses.bin")->size, 4u * 4096) << "the size stays what the record says";
    EXPECT_THAT(by_name(entries, "later.bin")->runs, testing::ElementsAre(ByteRun{150 * 4096, 4096}));
}

TEST(NtfsWalk, CrossLinkedFilesKeepTheirRunsUpToTheSharedClusters) {
    // Records that all name the same long run list (as a crafted volume
    // would, thousands of times): the first file keeps it, a later one keeps
    // its own runs up to the shared clusters and at least its first piece. A
    // deleted file is cut only by other deleted files: its clusters may
    // since belong to a live one.
    Layout l;
    TestVolume v(l, 8 * kMiB);
    const Bytes runs = encode_runs({{100, 1}, {102, 1}, {104, 1}});
    v.record(64, make_record(u"first.bin", 5, kInUse, nonresident_data_attr(runs, 3 * 4096)).build());
    v.record(65, make_record(u"copy.bin", 5, kInUse, nonresident_data_attr(runs, 3 * 4096)).build());
    // The run {103, 2} covers clusters 103 and 104, and 104 belongs to first.bin. The whole run
    // goes, and so does the one at 300 although nobody else claims it.
    v.record(66, make_record(u"own then shared.bin", 5, kInUse,
                             nonresident_data_attr(encode_runs({{200, 2}, {103, 2}, {300, 1}}), 5 * 4096)).build());
    v.record(67, make_record(u"deleted.bin", 5, 0, nonresident_data_attr(runs, 3 * 4096)).build());
    v.record(68, make_record(u"deleted copy.bin", 5, 0, nonresident_data_attr(runs, 3 * 4096)).build());
    const auto entries = v.walk();
    const auto runs_of = [&](const char* name) { return by_name(entries, name)->runs.size(); };
    EXPECT_EQ(runs_of("first.bin"), 3u);
    // All its clusters are taken, yet the first run stays, so the file is still listed.
    EXPECT_EQ(runs_of("copy.bin"), 1u);
    EXPECT_THAT(by_name(entries, "own then shared.bin")->runs, testing::ElementsAre(ByteRun{200 * 4096, 2 * 4096}));
    // Live files hold the same clusters but do not cut this one. The deleted copy after it is cut,
    // because this deleted file claimed them first.
    EXPECT_EQ(runs_of("deleted.bin"), 3u);
    EXPECT_EQ(runs_of("deleted copy.bin"), 1u);
}

TEST(NtfsWalk, RunsPastTheVolumeEndAreCutThere) {
    Layout l;
    l.start = kMiB;
    l.volume_sectors = kMiB / 512;  // a 1 MiB volume on a 3 MiB source
    TestVolume v(l, 3 * kMiB);
    // Cluster 256 is the first one past the volume. The source does have bytes there, but they are
    // not part of this volume, so the file is not listed.
    v.record(64, make_record(u"next volume.bin", 5, kInUse, nonresident_data_attr(encode_runs({{256, 1}}), 4096)).build());
    v.record(65, make_record(u"edge.bin", 5, kInUse, nonresident_data_attr(encode_runs({{255, 2}}), 8192)).build());
    const auto entries = v.walk();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "edge.bin");
    EXPECT_THAT(entries[0].runs, testing::ElementsAre(ByteRun{kMiB + 255 * 4096, 4096}));
}

TEST(NtfsWalk, UnusableVolumesGiveNothing) {
    {
        TestVolume v({}, 2 * kMiB);
        v.record(64, make_record(u"a.txt", 5, kInUse, resident_data_attr(Bytes(4, 'a'))).build());
        // This checks that the volume works before it is cut or cleared, so that the empty results
        // below are due to the change made in each case.
        ASSERT_EQ(v.walk().size(), 1u);
        Bytes shorter(v.disk().begin(), v.disk().begin() + 511);
        EXPECT_TRUE(ntfs_walk(memory_source(shorter), 0).empty()) << "boot sector cut";
        EXPECT_TRUE(ntfs_walk(memory_source(v.disk()), 2 * kMiB).empty()) << "start past the end";
        // The source ends exactly where the MFT would begin, so not even one record can be read.
        Bytes no_mft(v.disk().begin(), v.disk().begin() + 4 * 4096);
        EXPECT_TRUE(ntfs_walk(memory_source(no_mft), 0).empty()) << "MFT past the end";
        Bytes zeroed = v.disk();
        // 256 KiB is the whole table of the default layout. The boot sector stays valid, but
        // neither record 0 nor any other carries a signature.
        std::fill(zeroed.begin() + 4 * 4096, zeroed.begin() + 4 * 4096 + 256 * 1024, 0);
        EXPECT_TRUE(ntfs_walk(memory_source(zeroed), 0).empty()) << "unreadable MFT";
    }
}

// `width` bytes at offset `at` are replaced by `value`. A `record_size` of 0 marks a boot sector
// that must be rejected, and `cluster_size` is given only where the case changes it.
struct BootCase {
    const char* what;
    std::size_t at;
    std::uint64_t value;
    int width;
    std::uint64_t record_size;  // 0: rejected
    std::uint64_t cluster_size = 4096;
};

TEST(NtfsWalk, BootSectorGeometry) {
    TestVolume v({}, 64 * 1024);
    const Bytes boot(v.disk().begin(), v.disk().begin() + 512);
    // Sectors per cluster are a plain count up to 0x80 and a negative power of two in the higher
    // values tested: 0xF8 is -8, so 256 * 512 = 131072 bytes. The record size at offset 64 is a
    // count of clusters if positive and a power of two in bytes if negative. Sizes from 512 to
    // 4096 are accepted, so one 4096-byte cluster passes and two do not.
    const std::vector<BootCase> cases = {
        {"sound", 0, 0xEB, 1, 1024},
        {"OEM id", 3, 'M', 1, 0},
        {"OEM padding", 7, 0, 1, 0},
        {"bytes per sector 0", 11, 0, 2, 0},
        {"sectors per cluster 0", 13, 0, 1, 0},
        {"128 sectors per cluster, literal", 13, 0x80, 1, 1024, 65536},
        {"256 sectors per cluster as a power of two", 13, 0xF8, 1, 1024, 131072},
        {"4096 sectors per cluster as a power of two", 13, 0xF4, 1, 1024, 2097152},
        {"2^127 sectors per cluster", 13, 0x81, 1, 0},
        {"record of 2^-10 clusters", 64, 0xF6, 1, 1024},
        {"record of 4096 bytes", 64, 0xF4, 1, 4096},
        {"record of 512 bytes", 64, 0xF7, 1, 512},
        {"record of 8192 bytes", 64, 0xF3, 1, 0},
        {"record of 256 bytes", 64, 0xF8, 1, 0},
        {"record of one cluster", 64, 1, 1, 4096},
        {"record of two clusters", 64, 2, 1, 0},
        {"record of zero clusters", 64, 0, 1, 0},
        {"MFT cluster number that overflows", 48, 0xFFFFFFFFFFFFFFFFULL, 8, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes b = boot;
        put(b, c.at, c.value, c.width);
        auto geo = ntfs_boot_geometry(b);
        ASSERT_EQ(geo.has_value(), c.record_size != 0);
        if (!geo) continue;
        EXPECT_EQ(geo->record_size, c.record_size);
        EXPECT_EQ(geo->cluster_size, c.cluster_size);
        // The MFT stays at cluster 4, so its byte offset grows with the cluster size: 4 * 65536 =
        // 262144 for 128 sectors per cluster. That is past this small disk, but the geometry is
        // computed from the boot sector alone.
        EXPECT_EQ(geo->mft_offset, 4u * c.cluster_size);
    }
    EXPECT_FALSE(ntfs_boot_geometry(ByteView(boot.data(), 511)));
}

}  // namespace
