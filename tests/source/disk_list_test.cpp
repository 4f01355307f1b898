/*
 * Checks how disk records are built from two inputs: text with bar-separated fields, given to
 * parse_disk_list, and a fake /sys/block tree, read by list_disks. expect_disks compares the
 * resulting records with a table, row by row, and serialize_disk_info turns them into JSON for
 * exact text checks. The last test passes each listed device path to open_source, which ties the
 * numbers in the list to the devices that get opened. The fixtures point list_disks at their
 * folders through environment variables, so they must be alive while it runs.
 */
#include <gtest/gtest.h>

#include "source/device_source.hpp"
#include "source/disk_list.hpp"
#include "source_fixtures.hpp"

namespace quarno::source {
namespace {

struct Expected {
    std::string id, device_path, label, size_text;
    bool external;
};

// Order matters, since row i is compared with row i. The size check returns from this helper on a
// mismatch, which keeps the loop from indexing past the shorter list, but the calling test carries
// on.
void expect_disks(const std::vector<DiskInfo>& got, const std::vector<Expected>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].id, want[i].id);
        EXPECT_EQ(got[i].device_path, want[i].device_path);
        EXPECT_EQ(got[i].label, want[i].label);
        EXPECT_EQ(got[i].size_text, want[i].size_text);
        EXPECT_EQ(got[i].external, want[i].external);
    }
}

TEST(ParseDiskList, BuildsOneRecordPerLineOfFourFields) {
    const std::string out =
        "0|Samsung SSD 970 EVO Plus 500GB|500107862016|NVMe\n"
        "3||64023257088|USB\n"
        "1||1000204886016|SATA\n"
        "2|Disk|1000\n"                         // three fields: dropped
        "\n"
        "   \n"
        "4|WD|Blue|500107862016|SATA\n"         // a bar in the name shifts the fields
        "  5 |  Kingston  | +2000000000 | usb \n"
        "6|Empty size||UsB\n"
        "x7|Odd|-1|Fixed";                      // no final line feed; number used as text
    // Records keep the input order and are not sorted by number. Sizes are decimal gigabytes:
    // 500107862016 / 10^9 gives 500.1. In the "WD|Blue" line the third field is "Blue", which is
    // no number, so the size falls to 0.0 and the bus field no longer reads as USB. Blanks around
    // fields are trimmed, and the bus name matches in any letter case.
    expect_disks(parse_disk_list(out),
                 {
                     {"disk0", R"(\\.\PhysicalDrive0)", "Samsung SSD 970 EVO Plus 500GB (Disk 0)", "500.1 GB", false},
                     {"disk3", R"(\\.\PhysicalDrive3)", "Disco Externo (PhysicalDrive3)", "64.0 GB", true},
                     {"disk1", R"(\\.\PhysicalDrive1)", "Disco Interno (PhysicalDrive1)", "1000.2 GB", false},
                     {"disk4", R"(\\.\PhysicalDrive4)", "WD (Disk 4)", "0.0 GB", false},
                     {"disk5", R"(\\.\PhysicalDrive5)", "Kingston (Disk 5)", "2.0 GB", true},
                     {"disk6", R"(\\.\PhysicalDrive6)", "Empty size (Disk 6)", "0.0 GB", true},
                     {"diskx7", R"(\\.\PhysicalDrivex7)", "Odd (Disk x7)", "0.0 GB", false},
                 });
}

TEST(ParseDiskList, WindowsLineEndsGiveTheSameRecords) {
    const std::string lf = "0|A|1000000000|NVMe\n1||2000000000|USB\n";
    const std::string crlf = "0|A|1000000000|NVMe\r\n1||2000000000|USB\r\n";
    const auto a = parse_disk_list(lf);
    const auto b = parse_disk_list(crlf);
    ASSERT_EQ(a.size(), 2u);
    ASSERT_EQ(b.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ(serialize_disk_info(a[i]).dump(), serialize_disk_info(b[i]).dump());
    // The bus is the last field, so a carriage return left on it would stop "USB" from matching
    // and give the internal label instead.
    EXPECT_EQ(b[1].label, "Disco Externo (PhysicalDrive1)");
}

TEST(ParseDiskList, InvalidUtf8IsReplacedAndNothingFails) {
    const auto d = parse_disk_list("0|Disk \xFF\xFE|512|SATA\n");
    ASSERT_EQ(d.size(), 1u);
    // Each bad byte becomes its own U+FFFD, which is EF BF BD in UTF-8, so two bad bytes give two
    // replacements.
    EXPECT_EQ(d[0].label, "Disk \xEF\xBF\xBD\xEF\xBF\xBD (Disk 0)");
    EXPECT_TRUE(parse_disk_list("").empty());
    // One field and three empty fields both fall short of the four that a record needs.
    EXPECT_TRUE(parse_disk_list("garbage\n||\n").empty());
}

TEST(SerializeDiskInfo, KeepsTheDeclaredKeyOrder) {
    const auto d = parse_disk_list("0|Samsung \"Evo\"|500107862016|NVMe\n");
    ASSERT_EQ(d.size(), 1u);
    // The raw strings need the j delimiter because the label ends in a parenthesis followed by a
    // quote, which would close a plain raw string early.
    EXPECT_EQ(serialize_disk_info(d[0]).dump(),
              R"j({"id":"disk0","device_path":"\\\\.\\PhysicalDrive0","label":"Samsung \"Evo\" (Disk 0)",)j"
              R"j("size_text":"500.1 GB","external":false})j");
    const auto usb = parse_disk_list("2||1|usb\n");
    EXPECT_EQ(serialize_disk_info(usb[0]).dump(),
              R"j({"id":"disk2","device_path":"\\\\.\\PhysicalDrive2","label":"Disco Externo (PhysicalDrive2)",)j"
              R"j("size_text":"0.0 GB","external":true})j");
}

TEST(ListDisks, ReadsTheSysBlockTree) {
    test::FakeSys sys;
    // The loop, ram, zram and dm entries must be left out of the list and must not use up a disk
    // number.
    sys.add({"loop0", "2048", "512", std::nullopt});
    sys.add({"loop12", "2048", "512", std::nullopt});
    sys.add({"ram0", "8192", "512", std::nullopt});
    sys.add({"zram0", "8192", "4096", std::nullopt});
    sys.add({"dm-0", "8192", "512", std::nullopt});
    sys.add({"sdb", "120127488", "512", "Ultra Fit       ", true});
    // The size file counts 512-byte units whatever the logical block size is: 1953525168 * 512 =
    // 1000204886016, hence 1000.2 GB below, even with 4096 here.
    sys.add({"sda", "1953525168", "4096", std::nullopt});
    sys.add({"nvme0n1", "976773168", "512", "Samsung SSD 970 EVO Plus 500GB"});
    // Numbers follow the sorted names (nvme0n1, sda, sdb), not the order in which the disks were
    // added.
    expect_disks(list_disks(),
                 {
                     {"disk0", R"(\\.\PhysicalDrive0)", "Samsung SSD 970 EVO Plus 500GB (Disk 0)", "500.1 GB", false},
                     {"disk1", R"(\\.\PhysicalDrive1)", "Disco Interno (PhysicalDrive1)", "1000.2 GB", false},
                     {"disk2", R"(\\.\PhysicalDrive2)", "Ultra Fit (Disk 2)", "61.5 GB", true},
                 });
}

TEST(ListDisks, AMissingTreeGivesAnEmptyList) {
    test::TempDir dir;
    test::ScopedEnv env("QUARNO_SYS_BLOCK", (dir / "nowhere").string());
    EXPECT_TRUE(list_disks().empty());
}

TEST(ListDisks, TheListAndTheDriveNumbersAgree) {
    test::FakeSys sys;
    // Added in reverse on purpose, so that numbering by insertion would swap the two disks. The
    // sizes match the files written below: 32 * 512 = 16384 and 16 * 512 = 8192.
    sys.add({"sdb", "16", "512", "Second"});
    sys.add({"sda", "32", "512", "First"});
    test::write_file(sys.dev("sda"), std::string(16384, 'a'));
    test::write_file(sys.dev("sdb"), std::string(8192, 'b'));
    const auto disks = list_disks();
    ASSERT_EQ(disks.size(), 2u);
    for (std::size_t i = 0; i < disks.size(); ++i) {
        // Drive 0 has to open sda, filled with 'a', and drive 1 sdb, filled with 'b'; the first
        // byte and the size each tell them apart.
        auto src = open_source(disks[i].device_path);
        ASSERT_TRUE(src) << disks[i].device_path;
        const auto byte = read_at(**src, 0, 1).bytes;
        ASSERT_EQ(byte.size(), 1u);
        EXPECT_EQ(byte[0], i == 0 ? 'a' : 'b');
        EXPECT_EQ((*src)->size, i == 0 ? 16384u : 8192u);
    }
}

}  // namespace
}  // namespace quarno::source
