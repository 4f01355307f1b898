// Reading found files back by their records, and writing them into a folder.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "engine/recovery/extract.hpp"
#include "engine/recovery/folder_recovery.hpp"
#include "core/text.hpp"
#include "engine/extract_fixtures.hpp"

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

// That is 3,146,505 bytes, not a multiple of 512, so the image ends inside a sector and the cases
// near its end cover a short last stretch. The tests place runs relative to this value, and the
// expected bytes are worked out with it as the limit.
constexpr std::uint64_t kImage = 3 * (1u << 20) + 777;  // a little over 3 MiB

// Shortens but never pads: an expectation that is already too short stays short, and the
// comparison then fails on length.
std::vector<std::uint8_t> prefix(std::vector<std::uint8_t> v, std::uint64_t n) {
    if (v.size() > n) v.resize(n);
    return v;
}

// The expected size is worked out by hand for each case, so it checks the length apart from the
// fixture helper that supplies the expected bytes.
struct ReadCase {
    const char* what;
    fs::RecoveredEntry entry;
    std::uint64_t cap;
    std::uint64_t expected_size;
};

// The length returned is the smallest of three things: the entry's size, the cap, and what its
// runs (or the stretch from its offset) can supply from the source.
TEST(ReadEntryBytes, TakesRunsInOrderUpToTheCapOrTheSourceEnd) {
    TempDir dir;
    const auto src = pattern_source(dir, kImage);
    // 25 runs of 4096 bytes, deliberately out of disk order.
    std::vector<ByteRun> runs;
    // Run 0 starts at 196708 and run 24 at 100, with 4096 unused bytes between neighbours. List
    // order is file order, so sorting the runs by position would scramble the file. Together they
    // hold 102400 bytes, which is the limit in the "runs shorter than size" case.
    for (std::uint64_t i = 0; i < 25; ++i) runs.push_back({(24 - i) * 8192 + 100, 4096});

    // Worked examples: a cap of 5000 takes the whole first run and 904 bytes of the second; a size
    // of 100000 takes 24 runs and 1696 bytes of the last. In the case with a middle run beyond the
    // end, the runs give 4000, 0 and 1000 bytes, so a run outside the source is passed over and
    // does not stop the ones after it.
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
        // The helper is not told the cap, so its bytes are cut here to the smaller of size and
        // cap.
        EXPECT_EQ(got, prefix(expected_pattern_bytes(c.entry, kImage), std::min(c.entry.size, c.cap)));
    }
}

// A source whose every read fails: the handle is a folder, which the system
// refuses to read. Bytes still come back, as zeros.
source::DeviceSource unreadable_source(const TempDir& dir, std::uint64_t size) {
    // Opening a folder read-only succeeds and only the later read fails (EISDIR on Linux), which
    // gives a valid descriptor with failing reads.
    const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    // ASSERT macros need a function returning void, so a failed open ends the program here.
    if (fd < 0) std::abort();
    source::DeviceSource src;
    src.handle = platform::FileHandle(fd);
    // The claimed size must reach past the runs the tests use. Otherwise they would be cut at the
    // source's end and come back short, and the zero filling would not be exercised.
    src.size = size;
    src.sector_size = 512;
    return src;
}

TEST(ReadEntryBytes, UnreadableSectorsComeBackAsZeros) {
    TempDir dir;
    const auto src = unreadable_source(dir, 1u << 20);
    // The runs hold 3000 + 2000 bytes, exactly the entry's size and below the cap, so all 5000
    // bytes must be present although no read succeeds.
    const auto got = read_entry_bytes(src, make_entry("a.pdf", "/", 5000, 0, {{1000, 3000}, {9000, 2000}}), 8192);
    EXPECT_EQ(got, std::vector<std::uint8_t>(5000, 0));
}

// Each test gets a new fixture and so a new folder. The order of the members matters: src and out
// are initialised from dir, and dir is destroyed after them. The out folder is not created here;
// tests that need something in it beforehand create it themselves.
class RecoverTest : public ::testing::Test {
protected:
    TempDir dir;
    source::SourcePtr src = pattern_source(dir, kImage);
    stdfs::path out = dir / "out";

    // A failed ASSERT leaves only this helper, not the test that called it, so lines after the
    // call still run.
    void expect_recovered(const fs::RecoveredEntry& e, const stdfs::path& expected_path) {
        auto path = recover_entry_to_folder(*src, e, out);
        ASSERT_TRUE(path) << path.error().report();
        EXPECT_EQ(*path, expected_path);
        EXPECT_EQ(read_bytes(*path), expected_pattern_bytes(e, kImage));
    }
};

// The runs are 1052673, 5000 and 1044482 bytes long, which add up to the entry's 2102155. The last
// starts one byte below 1 MiB, so neither the source positions nor the joins between runs fall on
// round boundaries.
TEST_F(RecoverTest, CopiesRunsByteForByteAcrossChunkBoundaries) {
    // Unaligned runs, out of disk order, one of them longer than a chunk.
    const auto e = make_entry("video.mp4", "/DCIM/100", 2 * (1u << 20) + 5000 + 3,
                              0, {{1900000, (1u << 20) + 4097}, {17, 5000}, {1048575, (1u << 20) - 4094}});
    expect_recovered(e, out / "DCIM/100/video.mp4");
}

TEST_F(RecoverTest, WithoutRunsCopiesSizeBytesFromOffset) {
    // Starts on the last byte of the first 512-byte sector and is one byte longer than 2 MiB, so
    // both ends are unaligned. It ends at 2097664, well inside the image.
    const auto e = make_entry("doc.pdf", "/", (1u << 20) * 2 + 1, 511);
    expect_recovered(e, out / "doc.pdf");
}

TEST_F(RecoverTest, AFileTheSourceCannotGiveWholeKeepsItsReadablePartOnce) {
    // The first run ends exactly at the end of the image and gives its 4000 bytes; the second
    // starts 4096 bytes past it and gives nothing. That leaves 4000 of 12000.
    const auto e = make_entry("cut.jpg", "/", 12000, 0, {{kImage - 4000, 4000}, {kImage + 4096, 8000}});
    const EntryLength length = entry_length(*src, e);
    EXPECT_FALSE(length.complete());
    EXPECT_EQ(incomplete_entry_text(length), "Arquivo incompleto na origem: só 4000 de 12000 bytes puderam ser lidos");
    const auto readable = expected_pattern_bytes(e, kImage);
    ASSERT_EQ(readable.size(), 4000u);

    // What a folder holds at the entry's name before a run, and where the
    // entry's readable part then is.
    std::vector<std::uint8_t> other = readable;
    // The flip changes the byte whatever its value was. The length stays the same, so only
    // comparing contents can tell this file from an earlier copy.
    other[100] ^= 0xFF;
    // The longer file has 12000 bytes, the size the entry claims. For a complete entry that length
    // would be enough to accept the file; for an incomplete one it must not be, since such a copy
    // holds only the 4000 readable bytes. The expected lists are compared in order, and "cut
    // (2).jpg" comes first because a space sorts before a dot.
    const struct {
        const char* what;
        std::optional<std::vector<std::uint8_t>> before;
        const char* lands_at;
        std::vector<std::string> files_after;
    } cases[] = {
        {"nothing", std::nullopt, "cut.jpg", {"cut.jpg"}},
        {"an earlier run's copy: left alone", readable, "cut.jpg", {"cut.jpg"}},
        {"other bytes of the same length", other, "cut (2).jpg", {"cut (2).jpg", "cut.jpg"}},
        {"a longer file", std::vector<std::uint8_t>(12000, 'x'), "cut (2).jpg", {"cut (2).jpg", "cut.jpg"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this, files left by the previous case would occupy the names and shift the
        // numbering.
        stdfs::remove_all(out);
        if (c.before) enginefiles_test::write_bytes(out / "cut.jpg", *c.before);
        // Twice: the second run finds the first run's copy.
        for (int run = 0; run < 2; ++run) {
            // A new FolderRecovery for each pass carries no memory over, so the second pass can
            // recognise the copy only from what is on disk.
            auto path = FolderRecovery(out).recover(*src, e);
            ASSERT_TRUE(path) << path.error().report();
            EXPECT_EQ(*path, out / c.lands_at);
            EXPECT_EQ(read_bytes(*path), readable);
        }
        if (c.before) {
            EXPECT_EQ(read_bytes(out / "cut.jpg"), *c.before);
        }
        // Also shows that the second pass added no further copy and that nothing else was left
        // behind.
        EXPECT_EQ(files_below(out), c.files_after);
    }
}

// A complete entry is matched to an existing file by name and length alone. The contents are not
// compared, unlike for an entry the source can give only in part.
TEST_F(RecoverTest, AFileOfTheEntrysSizeFromAnEarlierRecoveryIsLeftAlone) {
    const auto e = make_entry("same.bin", "/d", 5000, 4096);
    // Has the entry's length but other contents, so any rewriting of the file would show.
    const std::vector<std::uint8_t> marker(5000, 'M');
    enginefiles_test::write_bytes(out / "d/same.bin", marker);
    auto path = recover_entry_to_folder(*src, e, out);
    ASSERT_TRUE(path) << path.error().report();
    EXPECT_EQ(*path, out / "d/same.bin");
    EXPECT_EQ(read_bytes(*path), marker);  // neither read nor written

    // A file of another length is somebody else's: kept whole, and the
    // entry goes beside it.
    const std::vector<std::uint8_t> longer(9000, 'L');
    enginefiles_test::write_bytes(out / "d/same.bin", longer);
    expect_recovered(e, out / "d/same (2).bin");
    EXPECT_EQ(read_bytes(out / "d/same.bin"), longer);
}

TEST_F(RecoverTest, FilesOfOneNameInOneFolderAreAllKept) {
    // A live photo.jpg and two deleted ones, the first two of equal size: each
    // gets its own file, none is skipped as "already there" or overwritten.
    const std::vector<fs::RecoveredEntry> entries = {
        make_entry("photo.jpg", "/DCIM", 7000, 0),
        make_entry("photo.jpg", "/DCIM", 7000, 100000, {}, "deleted"),
        make_entry("photo.jpg", "/DCIM", 3000, 200000, {}, "deleted"),
        make_entry("Makefile", "/DCIM", 10, 300000),
        make_entry("Makefile", "/DCIM", 20, 300100),
    };
    // Paired with the entries by index. The number goes before the extension, or at the end when
    // there is none, and follows the order of recovery.
    const std::vector<std::string> names = {"photo.jpg", "photo (2).jpg", "photo (3).jpg", "Makefile",
                                            "Makefile (2)"};
    // One object must serve the whole selection, because it keeps apart the files it has already
    // handed out. With a new object for each entry, the second 7000-byte photo.jpg would be taken
    // for the first, as name and length agree.
    FolderRecovery run(out);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        auto path = run.recover(*src, entries[i]);
        ASSERT_TRUE(path) << path.error().report();
        EXPECT_EQ(*path, out / "DCIM" / names[i]);
    }
    for (std::size_t i = 0; i < entries.size(); ++i)
        EXPECT_EQ(read_bytes(out / "DCIM" / names[i]), expected_pattern_bytes(entries[i], kImage)) << names[i];

    // The same selection again: every file is complete, so nothing new is
    // written and each entry finds its own copy.
    FolderRecovery again(out);
    // The order must be the same as before: the two 7000-byte photos can be told apart by length
    // no better than the first time.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        auto path = again.recover(*src, entries[i]);
        ASSERT_TRUE(path) << path.error().report();
        EXPECT_EQ(*path, out / "DCIM" / names[i]);
    }
    EXPECT_EQ(files_below(out).size(), entries.size());
}

// The numbering depends on what the folder already holds, not on whether an entry is live or
// deleted.
TEST_F(RecoverTest, AFileRecoveredAloneIsFoundAgainWhenItsFolderIsRecoveredWhole) {
    const auto a = make_entry("foto.jpg", "/", 7000, 0);
    const auto b = make_entry("foto.jpg", "/", 3000, 100000, {}, "deleted");
    auto first = FolderRecovery(out).recover(*src, b);
    ASSERT_TRUE(first) << first.error().report();
    EXPECT_EQ(*first, out / "foto.jpg");

    // Later, everything: the live one takes the next name, the deleted one
    // finds its own copy instead of being written a second time.
    FolderRecovery all(out);
    // The live entry is 7000 bytes and the existing foto.jpg 3000, so the lengths rule out a match
    // and it moves on to "foto (2).jpg". The deleted entry then matches foto.jpg. The different
    // sizes are what make this work.
    for (const auto& [entry, name] : {std::pair{a, "foto (2).jpg"}, std::pair{b, "foto.jpg"}}) {
        auto path = all.recover(*src, entry);
        ASSERT_TRUE(path) << path.error().report();
        EXPECT_EQ(*path, out / name);
        EXPECT_EQ(read_bytes(*path), expected_pattern_bytes(entry, kImage));
    }
    EXPECT_EQ(files_below(out).size(), 2u);
}

TEST_F(RecoverTest, ANameTakenByAFolderALinkOrAFileTakesAFreeName) {
    const stdfs::path outside = dir / "outside";
    stdfs::create_directories(outside);
    stdfs::create_directories(out / "a.jpg");  // a folder where a file goes
    enginefiles_test::write_text(out / "DCIM", "a file where a folder goes");
    // A check that follows links reports a dangling one as absent, so the name would look free,
    // and creating the file through it would make victim.txt in the outside folder.
    stdfs::create_symlink(outside / "victim.txt", out / "link.txt");  // dangling
    stdfs::create_symlink(outside, out / "Docs");                     // a link where a folder goes

    // The number goes on the part of the path that is blocked: a file called DCIM gives "DCIM
    // (2)/100/x.jpg", with the levels below unchanged.
    const std::vector<std::pair<fs::RecoveredEntry, std::string>> cases = {
        {make_entry("a.jpg", "/", 10, 0), "a (2).jpg"},
        {make_entry("x.jpg", "/DCIM/100", 10, 0), "DCIM (2)/100/x.jpg"},
        {make_entry("link.txt", "/", 10, 0), "link (2).txt"},
        {make_entry("y.pdf", "/Docs", 10, 0), "Docs (2)/y.pdf"},
    };
    FolderRecovery run(out);
    for (const auto& [entry, expected] : cases) {
        SCOPED_TRACE(expected);
        auto path = run.recover(*src, entry);
        ASSERT_TRUE(path) << path.error().report();
        EXPECT_EQ(*path, out / expected);
        EXPECT_EQ(read_bytes(*path), expected_pattern_bytes(entry, kImage));
    }
    // Catches both ways out: victim.txt created through the dangling link, and y.pdf written
    // through Docs.
    EXPECT_TRUE(stdfs::is_empty(outside));
    EXPECT_EQ(enginefiles_test::read_text(out / "DCIM"), "a file where a folder goes");
}

TEST_F(RecoverTest, ALinkToADeviceIsNeverOpened) {
    // Following it would pour the file into /dev/full and fail; the entry
    // goes beside the link instead.
    if (!stdfs::exists("/dev/full")) GTEST_SKIP() << "SKIP: no /dev/full";
    stdfs::create_directories(out);
    stdfs::create_symlink("/dev/full", out / "full");
    // The 70000 bytes must arrive in a regular file next to the link; the name has no extension,
    // so the number ends it.
    expect_recovered(make_entry("full", "/", 70000, 0), out / "full (2)");
}

// A failed read inside the source keeps its place as zeros and the recovery succeeds with the full
// length. This differs from runs past the end of the source, which make the file shorter.
TEST_F(RecoverTest, UnreadableSectorsAreWrittenAsZeros) {
    const auto bad = unreadable_source(dir, 1u << 20);
    auto path = recover_entry_to_folder(bad, make_entry("z.bin", "/", 3000, 0, {{100, 1000}, {5000, 2000}}), out);
    ASSERT_TRUE(path) << path.error().report();
    EXPECT_EQ(read_bytes(*path), std::vector<std::uint8_t>(3000, 0));
}

struct PathCase {
    std::string folder;
    std::string name;
    std::string expected;  // relative to the output folder
};

// Folder text is split at "/" and its empty, "." and ".." parts are dropped, not resolved:
// "/a/../../b" becomes a/b. A name is always one part, so its slashes turn into underscores:
// "../../etc/passwd" becomes ".._.._etc_passwd".
TEST(RecoverPaths, NamesFromDisksNeverLeaveTheOutputFolder) {
    // Device names get a leading underscore only when the whole stem matches, so NUL.txt changes
    // but con-x.txt does not. Strings with a zero byte are built with an explicit length, as a
    // plain literal would stop at that byte. Some literals are split in two because a hex escape
    // would otherwise swallow the "b" that follows it.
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
        // C1 controls and bidirectional overrides and isolates, like C0 ones.
        {"/c1\xC2\x85x", "a\xC2\x9B" "b.txt", "c1_x/a_b.txt"},
        {"/", "fatura\xE2\x80\xAEgpj.exe", "fatura_gpj.exe"},
        {"/\xE2\x81\xA6x\xE2\x81\xA9", "\xE2\x80\xAAy\xE2\x80\xAC.txt", "_x_/_y_.txt"},
        {"/", "\xC2\xA0nbsp \xE2\x80\x8B.txt", "\xC2\xA0nbsp \xE2\x80\x8B.txt"},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE("folder \"" + c.folder + "\" name \"" + c.name + "\"");
        // A new sandbox for each case, so that the listing at the end can be compared exactly.
        TempDir sandbox;
        const auto src = pattern_source(sandbox, 8192, "img");
        // Two levels down, so that a path climbing one or two levels still lands inside the
        // sandbox and shows up in the listing.
        const stdfs::path out = sandbox / "deep/out";
        auto path = recover_entry_to_folder(*src, make_entry(c.name, c.folder, 100, 50), out);
        ASSERT_TRUE(path) << path.error().report();
        EXPECT_EQ(*path, out / c.expected);
        // Nothing but the image and the one recovered file exists anywhere.
        EXPECT_EQ(files_below(sandbox.path()), (std::vector<std::string>{"deep/out/" + c.expected, "img"}));
    }
}

TEST(RecoverReadOnly, CreationFailuresAreReturnedWithTheSystemMessage) {
    TempDir dir;
    const auto src = pattern_source(dir, 1u << 20);
    enginefiles_test::SmallTmpfs ro(dir / "ro", "size=64k");
    if (!ro.mounted()) GTEST_SKIP() << "SKIP: cannot mount a tmpfs here";
    // Must be made while the mount is still writable; the remount below then freezes it.
    stdfs::create_directories(dir / "ro/DCIM");
    ASSERT_EQ(::mount("tmpfs", (dir / "ro").c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=64k"), 0);

    // Novo does not exist, so this fails when creating the folder. DCIM does exist, so the entry
    // after it gets as far as creating the file. Both steps must pass on the system's error.
    auto folder = recover_entry_to_folder(*src, make_entry("a.jpg", "/Novo", 10, 0), dir / "ro");
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().message(), "Read-only file system (os error 30)");
    auto file = recover_entry_to_folder(*src, make_entry("a.jpg", "/DCIM", 10, 0), dir / "ro");
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().message(), "Read-only file system (os error 30)");
}

TEST(RecoverFullDisk, AWriteThatFailsIsReturnedNotReportedAsWritten) {
    TempDir dir;
    enginefiles_test::SmallTmpfs tiny(dir / "tiny", "size=16k");
    if (!tiny.mounted()) GTEST_SKIP() << "SKIP: cannot mount a tmpfs here";
    // The image lies outside the small mount, so it takes none of the 16 KiB and the full disk
    // affects only the output.
    const auto src = pattern_source(dir, 1u << 20);
    auto path = recover_entry_to_folder(*src, make_entry("full", "/", 70000, 0), dir / "tiny");
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().message(), "No space left on device (os error 28)");
}

TEST(RecoverFullDisk, OnASmallFilesystemThePartialFileStaysAndTheErrorIsReturned) {
    TempDir dir;
    enginefiles_test::SmallTmpfs tiny(dir / "tiny", "size=64k");
    if (!tiny.mounted()) GTEST_SKIP() << "SKIP: cannot mount a tmpfs here";
    // The source is larger than the 2 MiB entry, so the only thing that can cut the file short is
    // the 64 KiB mount.
    const auto src = pattern_source(dir, 3u << 20);
    const auto e = make_entry("big.bin", "/x", 2u << 20, 0);
    auto path = recover_entry_to_folder(*src, e, dir / "tiny");
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().message(), "No space left on device (os error 28)");
    ASSERT_TRUE(stdfs::exists(dir / "tiny/x/big.bin"));
    // Only an upper bound is checked, since how much fits before the disk is full depends on the
    // filesystem.
    EXPECT_LT(stdfs::file_size(dir / "tiny/x/big.bin"), e.size);
}

// Linux filesystems commonly limit one name to 255 bytes. With ".jpg" kept, 251 bytes remain, room
// for 83 whole characters of 3 bytes; " (2)" takes 4 more and leaves room for 82.
TEST(RecoverLongNames, NamesTooLongForTheDiskAreCutAtACharacterKeepingTheExtension) {
    TempDir dir;
    const auto src = pattern_source(dir, 1u << 20);
    std::string japanese;  // 104 characters of 3 bytes: 316 bytes with ".jpg"
    for (int i = 0; i < 104; ++i) japanese += "\xE5\x86\x99";
    const std::string folder = "/" + std::string(300, 'd') + "/" + japanese;
    const std::vector<fs::RecoveredEntry> entries = {
        make_entry(japanese + ".jpg", folder, 100, 0),
        make_entry(japanese + ".jpg", folder, 200, 1000),   // same long name, another file
        make_entry(japanese + "X.jpg", folder, 300, 2000),  // differs only past the cut
        make_entry(std::string(400, 'n'), "/", 10, 3000),   // no extension at all
    };
    // A shared run is needed here: the first three entries shorten to the same name and must be
    // numbered against each other.
    FolderRecovery run(dir / "out");
    std::vector<stdfs::path> paths;
    for (const auto& e : entries) {
        auto path = run.recover(*src, e);
        ASSERT_TRUE(path) << path.error().report();
        EXPECT_EQ(read_bytes(*path), expected_pattern_bytes(e, 1u << 20));
        paths.push_back(*path);
    }
    for (const auto& p : paths) {
        // Taken relative to the output folder so that only names made by the recovery are checked,
        // folders as well as files.
        for (const auto& part : stdfs::relative(p, dir / "out")) {
            const std::string s = part.string();
            EXPECT_LE(s.size(), 255u) << s;
            // A cut within the three bytes of a character would leave invalid UTF-8, which the
            // conversion would alter.
            EXPECT_EQ(utf8_lossy(s), s) << "cut inside a character: " << s;
        }
    }
    const auto ends_with = [](const stdfs::path& p, const std::string& tail) {
        return p.filename().string().ends_with(tail);
    };
    // Each tail includes a whole last character, so these checks cover the cut, the number and the
    // extension together. The third entry gets (3) because its "X" lies past the cut.
    EXPECT_TRUE(ends_with(paths[0], "\xE5\x86\x99.jpg"));
    EXPECT_TRUE(ends_with(paths[1], "\xE5\x86\x99 (2).jpg"));
    EXPECT_TRUE(ends_with(paths[2], "\xE5\x86\x99 (3).jpg"));
    // A shortened folder must come out the same for each entry, so that later files join it and do
    // not start a numbered folder of their own.
    EXPECT_EQ(paths[0].parent_path(), paths[2].parent_path());
    // Single-byte characters allow the cut to use all 255 bytes.
    EXPECT_EQ(paths[3].filename(), std::string(255, 'n'));
}

TEST(RecoverLongNames, ManyEntriesInADeepFolderOfLongNamesAreAllWritten) {
    TempDir dir;
    const auto src = pattern_source(dir, 1u << 20);
    std::string folder;
    for (int level = 0; level < 4; ++level) folder += "/" + std::string(280, static_cast<char>('a' + level));
    FolderRecovery run(dir / "out");
    for (int i = 0; i < 500; ++i) {
        // The counter stands after 260 letters, past the cut, so all 500 names shorten to the same
        // one. The sizes are all 7 as well, so neither name nor length separates the entries, only
        // the run's knowledge of the files it has already written.
        auto path = run.recover(*src, make_entry(std::string(260, 'f') + std::to_string(i) + ".txt", folder, 7,
                                                 static_cast<std::uint64_t>(i) * 100));
        ASSERT_TRUE(path) << i << ": " << path.error().report();
    }
    // An overwritten file, or one wrongly taken as already recovered, would make the count lower
    // than 500.
    EXPECT_EQ(files_below(dir / "out").size(), 500u);
}

}  // namespace
}  // namespace quarno::engine
