// Reading found files back by their records, and writing them into a folder.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "engine/extract.hpp"
#include "extract_fixtures.hpp"

namespace quarno::engine {
namespace {

using enginefiles_test::expected_pattern_bytes;
using enginefiles_test::files_below;
using enginefiles_test::make_entry;
using enginefiles_test::pattern_source;
using enginefiles_test::read_bytes;
using enginefiles_test::TempDir;
using fs::ByteRun;
namespace stdfs = std::filesystem;

// 3146505 bytes, not a multiple of 512, so the image ends in the middle of a sector.
constexpr std::uint64_t kImage = 3 * (1u << 20) + 777;  // a little over 3 MiB

// Only shortens, never pads, so a read that comes back too short still shows up as a difference.
std::vector<std::uint8_t> prefix(std::vector<std::uint8_t> v, std::uint64_t n) {
    if (v.size() > n) v.resize(n);
    return v;
}

// expected_size is written by hand beside the computed bytes, so a mistake in the fixture's own
// clipping would not go unnoticed.
struct ReadCase {
    const char* what;
    fs::RecoveredEntry entry;
    std::uint64_t cap;
    std::uint64_t expected_size;
};

TEST(ReadEntryBytes, TakesRunsInOrderUpToTheCapOrTheSourceEnd) {
    TempDir dir;
    const auto src = pattern_source(dir, kImage);
    // 25 runs of 4096 bytes, deliberately out of disk order.
    std::vector<ByteRun> runs;
    // The first run starts at 24 * 8192 + 100 = 196708 and the last at 100, with gaps of 4096
    // bytes between them. Together they hold 25 * 4096 = 102400 bytes.
    for (std::uint64_t i = 0; i < 25; ++i) runs.push_back({(24 - i) * 8192 + 100, 4096});

    // The result is bounded by the cap, the entry's size, the runs and the end of the source,
    // whichever is least. With size 100000 the last run gives only 100000 - 24 * 4096 = 1696
    // bytes. In the case with a middle run beyond the end, that run adds nothing and the next
    // still counts: 4000 + 0 + 1000 = 5000. A claimed size of 2^63 must not drive an allocation,
    // since the cap is 4096.
    const std::vector<ReadCase> cases = {
        {"cap of two runs", make_entry("a.bin", "/", 100000, 0, runs), 8192, 8192},
        {"cap inside a run", make_entry("a.bin", "/", 100000, 0, runs), 5000, 5000},
        {"cap above size", make_entry("a.bin", "/", 100000, 0, runs), 1u << 20, 100000},
        {"runs shorter than size", make_entry("a.bin", "/", 200000, 0, runs), 1u << 20, 102400},
        {"no runs", make_entry("a.bin", "/", 10000, 12345), 8192, 8192},
        {"no runs, small file", make_entry("a.bin", "/", 10, 4095), 8192, 10},
        {"no runs, near the end", make_entry("a.bin", "/", 10000, kImage - 300), 8192, 300},
        {"no runs, at the end", make_entry("a.bin", "/", 10000, kImage), 8192, 0},
        {"no runs, beyond the end", make_entry("a.bin", "/", 10000, kImage + 5000), 8192, 0},
        {"size 0", make_entry("a.bin", "/", 0, 512), 8192, 0},
        {"a claimed size of 2^63", make_entry("a.bin", "/", 1ull << 63, 0), 4096, 4096},
        {"middle run beyond the end",
         make_entry("a.bin", "/", 12000, 0, {{0, 4000}, {kImage + 10, 4000}, {kImage - 1000, 4000}}), 1u << 20,
         5000},
        {"zero-length runs", make_entry("a.bin", "/", 300, 0, {{7, 0}, {9, 100}, {11, 0}, {13, 200}}), 8192, 300},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.what);
        const auto got = read_entry_bytes(*src, c.entry, c.cap);
        EXPECT_EQ(got.size(), c.expected_size);
        EXPECT_EQ(got, prefix(expected_pattern_bytes(c.entry, kImage), std::min(c.entry.size, c.cap)));
    }
}

// A source whose every read fails: the handle is a folder, which the system
// refuses to read. Bytes still come back, as zeros.
source::DeviceSource unreadable_source(const TempDir& dir, std::uint64_t size) {
    const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) std::abort();
    source::DeviceSource src;
    src.handle = platform::FileHandle(fd);
    // The runs used with this source must lie below this size; otherwise they would be cut as past
    // the end and no read would fail.
    src.size = size;
    src.sector_size = 512;
    return src;
}

TEST(ReadEntryBytes, UnreadableSectorsComeBackAsZeros) {
    TempDir dir;
    const auto src = unreadable_source(dir, 1u << 20);
    // The runs add up to 3000 + 2000 = 5000 bytes, so failed reads keep their full length and
    // later data would keep its place.
    const auto got = read_entry_bytes(src, make_entry("a.pdf", "/", 5000, 0, {{1000, 3000}, {9000, 2000}}), 8192);
    EXPECT_EQ(got, std::vector<std::uint8_t>(5000, 0));
}

// Member order matters: src and out are built from dir, so dir must be declared first. It is also
// destroyed last, which keeps the folder in place while the source is open.
class RecoverTest : public ::testing::Test {
protected:
    TempDir dir;
    source::SourcePtr src = pattern_source(dir, kImage);
    stdfs::path out = dir / "out";

    // Compares with the full bytes of the runs and does not trim them to e.size, so entries passed
    // here must not have runs longer than their size. A failed ASSERT leaves only this helper, not
    // the calling test.
    void expect_recovered(const fs::RecoveredEntry& e, const stdfs::path& expected_path) {
        auto path = recover_entry_to_folder(*src, e, out);
        ASSERT_TRUE(path) << path.error().report();
        EXPECT_EQ(*path, expected_path);
        EXPECT_EQ(read_bytes(*path), expected_pattern_bytes(e, kImage));
    }
};

// The run lengths add up to the entry's size exactly: 1052673 + 5000 + 1044482 = 2102155. The last
// run starts one byte before the 1 MiB mark.
TEST_F(RecoverTest, CopiesRunsByteForByteAcrossChunkBoundaries) {
    // Unaligned runs, out of disk order, one of them longer than a chunk.
    const auto e = make_entry("video.mp4", "/DCIM/100", 2 * (1u << 20) + 5000 + 3,
                              0, {{1900000, (1u << 20) + 4097}, {17, 5000}, {1048575, (1u << 20) - 4094}});
    expect_recovered(e, out / "DCIM/100/video.mp4");
}

TEST_F(RecoverTest, WithoutRunsCopiesSizeBytesFromOffset) {
    // The offset is one byte short of a sector boundary and the size one byte over 2 MiB, so
    // neither end is aligned.
    const auto e = make_entry("doc.pdf", "/", (1u << 20) * 2 + 1, 511);
    expect_recovered(e, out / "doc.pdf");
}

TEST_F(RecoverTest, RunsPastTheSourceEndAreCutAndStillCountAsWritten) {
    // The first run ends exactly at the end of the source and the second lies wholly beyond it, so
    // 4000 of the claimed 12000 bytes are written.
    const auto e = make_entry("cut.jpg", "/", 12000, 0, {{kImage - 4000, 4000}, {kImage + 4096, 8000}});
    expect_recovered(e, out / "cut.jpg");
    EXPECT_EQ(stdfs::file_size(out / "cut.jpg"), 4000u);

    // Its length differs from its size, so a second recovery writes it again.
    enginefiles_test::write_bytes(out / "cut.jpg", std::vector<std::uint8_t>(4000, 'X'));
    expect_recovered(e, out / "cut.jpg");
}

TEST_F(RecoverTest, AFileAlreadyCompleteIsLeftAlone) {
    const auto e = make_entry("same.bin", "/d", 5000, 4096);
    // Has the entry's length but not its content. Completeness is judged by length alone, and any
    // write would replace the M bytes with the pattern.
    const std::vector<std::uint8_t> marker(5000, 'M');
    enginefiles_test::write_bytes(out / "d/same.bin", marker);
    auto path = recover_entry_to_folder(*src, e, out);
    ASSERT_TRUE(path) << path.error().report();
    EXPECT_EQ(*path, out / "d/same.bin");
    EXPECT_EQ(read_bytes(*path), marker);  // neither read nor written

    // A longer leftover is truncated to the real file.
    enginefiles_test::write_bytes(out / "d/same.bin", std::vector<std::uint8_t>(9000, 'M'));
    // If the file were not truncated, the old bytes from 5000 to 8999 would remain and the
    // comparison would fail.
    expect_recovered(e, out / "d/same.bin");
}

TEST_F(RecoverTest, UnreadableSectorsAreWrittenAsZeros) {
    const auto bad = unreadable_source(dir, 1u << 20);
    // A failed read is not a failed recovery: the path is returned and the file has its full 1000
    // + 2000 bytes.
    auto path = recover_entry_to_folder(bad, make_entry("z.bin", "/", 3000, 0, {{100, 1000}, {5000, 2000}}), out);
    ASSERT_TRUE(path) << path.error().report();
    EXPECT_EQ(read_bytes(*path), std::vector<std::uint8_t>(3000, 0));
}

struct PathCase {
    std::string folder;
    std::string name;
    std::string expected;  // relative to the output folder
};

// Folders are split at "/", and empty, "." and ".." parts are dropped, so "/a/../../b" becomes
// "a/b". A name is a single part, so its slashes turn into "_". Backslashes, colons and control
// bytes are replaced one for one: "C:\" gives "C__". Parts made only of dots and spaces have their
// dots replaced, and an empty name becomes "_". Names that Windows reserves for devices get a
// leading "_", but only on a whole match before the extension: "console" stays.
TEST(RecoverPaths, NamesFromDisksNeverLeaveTheOutputFolder) {
    const std::vector<PathCase> cases = {
        {"/", "a.txt", "a.txt"},
        {"/DCIM/100", "IMG_0001.JPG", "DCIM/100/IMG_0001.JPG"},
        {"", "x", "x"},
        {"/", "a/b.txt", "a_b.txt"},
        {"/", "../../etc/passwd", ".._.._etc_passwd"},
        {"../../etc", "passwd", "etc/passwd"},
        {"/a/../../b", "f", "a/b/f"},
        {"//./x//y/.", "f", "x/y/f"},
        {"/abs/path", "f", "abs/path/f"},
        {"C:\\Windows\\System32", "x.dll", "C__Windows_System32/x.dll"},
        {"/\\..\\..", "f", "_.._../f"},
        {"/a:b", "c:d.txt", "a_b/c_d.txt"},
        {"/sub", "..", "sub/__"},
        {"/sub", ".", "sub/_"},
        {"/sub", "", "sub/_"},
        {"/...", ". .", "___/_ _"},
        {"/", std::string("a\x01" "b\nc\x7f", 6), "a_b_c_"},
        {std::string("/x\0y", 4), std::string("n\0../../z", 9), "x_y/n_.._.._z"},
        {"/", "NUL.txt", "_NUL.txt"},
        {"/com1", "lpt9", "_com1/_lpt9"},
        {"/ok", "ação é.pdf", "ok/ação é.pdf"},
        {"/console", "con-x.txt", "console/con-x.txt"},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE("folder \"" + c.folder + "\" name \"" + c.name + "\"");
        // A fresh folder for each row, with the output two levels down: a path that climbed one or
        // two levels would still land inside the sandbox, where the file listing finds it.
        TempDir sandbox;
        const auto src = pattern_source(sandbox, 8192, "img");
        const stdfs::path out = sandbox / "deep/out";
        auto path = recover_entry_to_folder(*src, make_entry(c.name, c.folder, 100, 50), out);
        ASSERT_TRUE(path) << path.error().report();
        EXPECT_EQ(*path, out / c.expected);
        // Nothing but the image and the one recovered file exists anywhere.
        EXPECT_EQ(files_below(sandbox.path()), (std::vector<std::string>{"deep/out/" + c.expected, "img"}));
    }
}

TEST_F(RecoverTest, FolderCreationFailureIsReturnedWithTheSystemMessage) {
    // Also creates the output folder itself, so the failure comes from "DCIM" and not from a
    // missing parent.
    enginefiles_test::write_text(out / "DCIM", "a file where a folder should be");
    auto path = recover_entry_to_folder(*src, make_entry("a.jpg", "/DCIM/100", 10, 0), out);
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().message(), "Not a directory (os error 20)");
}

TEST_F(RecoverTest, FileCreationFailureIsReturnedWithTheSystemMessage) {
    // A folder already holds the file's name, so opening it for writing is what fails.
    stdfs::create_directories(out / "a.jpg");
    auto path = recover_entry_to_folder(*src, make_entry("a.jpg", "/", 10, 0), out);
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().message(), "Is a directory (os error 21)");
}

TEST(RecoverFullDisk, AWriteThatFailsIsReturnedNotReportedAsWritten) {
    // /dev/full takes the create and fails every write with ENOSPC.
    if (!stdfs::exists("/dev/full")) GTEST_SKIP() << "SKIP: no /dev/full";
    TempDir dir;
    const auto src = pattern_source(dir, 1u << 20);
    // The output folder "/dev" and the name "full" resolve to /dev/full. Its length is not 70000,
    // so it is not taken for a file already recovered.
    auto path = recover_entry_to_folder(*src, make_entry("full", "/", 70000, 0), "/dev");
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().message(), "No space left on device (os error 28)");
}

TEST(RecoverFullDisk, OnASmallFilesystemThePartialFileStaysAndTheErrorIsReturned) {
    TempDir dir;
    // Declared after dir so that it is unmounted before dir removes the tree.
    enginefiles_test::SmallTmpfs tiny(dir / "tiny", "size=64k");
    if (!tiny.mounted()) GTEST_SKIP() << "SKIP: cannot mount a tmpfs here";
    const auto src = pattern_source(dir, 3u << 20);
    // 2 MiB cannot fit in 64 KiB, so the disk fills while the file is being written and not when
    // it is created.
    const auto e = make_entry("big.bin", "/x", 2u << 20, 0);
    auto path = recover_entry_to_folder(*src, e, dir / "tiny");
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().message(), "No space left on device (os error 28)");
    ASSERT_TRUE(stdfs::exists(dir / "tiny/x/big.bin"));
    // The partial file is shorter than the entry, so a later recovery would not take it for
    // complete.
    EXPECT_LT(stdfs::file_size(dir / "tiny/x/big.bin"), e.size);
}

}  // namespace
}  // namespace quarno::engine
