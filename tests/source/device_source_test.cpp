/*
 * Checks how a disk or image is opened and how bytes are read from it in whole sectors, including
 * what comes back when sectors fail. The read tests write a file whose bytes follow from their
 * offset, open it through open_source, and compare results with the same pattern computed for that
 * range. A PreadHook records the reads and injects failures; it is created after the source is
 * opened, so the recorded calls are those of the read under test. WarningCapture collects the log
 * lines those failures cause. The drive tests use a fake set of disks instead, so that a
 * Windows-style drive path leads to an ordinary file.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "core/log.hpp"
#include "core/piece_pool.hpp"
#include "source/device_source.hpp"
#include "source_fixtures.hpp"

// ---------------------------------------------------------------------------
namespace quarno::source {
namespace {

using test::pattern;
using test::pread_hook::Call;
using test::pread_hook::PreadHook;
using test::WarningCapture;

// The fixture keeps the opened source in src_ and hands out a reference to it. The next call to
// source() replaces src_, so a reference from an earlier call must not be used after it.
class ReadAtTest : public ::testing::Test {
protected:
    // A source over a pattern file of `size` bytes read in `sector`-byte sectors.
    const DeviceSource& source(std::uint64_t size, std::uint64_t sector = 512) {
        const auto path = dir_ / ("img" + std::to_string(size));
        test::write_pattern_file(path, size);
        auto opened = open_source(path.string());
        EXPECT_TRUE(opened) << opened.error().report();
        src_ = std::move(*opened);
        // open_source gives an image file 512-byte sectors, so another size has to be written over
        // the opened object before any read. That lets a plain file stand for a disk with
        // 4096-byte sectors.
        auto* mutable_src = const_cast<DeviceSource*>(src_.get());
        mutable_src->sector_size = sector;
        return *src_;
    }

    test::TempDir dir_;
    SourcePtr src_;
};

// A recorded call is an offset and a length. Bytes 513 to 522 lie in the sector at 512, so one
// read of 512 bytes is enough. Bytes 1000 to 1099 cross 1024, so the span grows to 512 up to 1536,
// still as a single read.
TEST_F(ReadAtTest, ReadsTheSectorAlignedSpanOnceAndReturnsOnlyTheAskedBytes) {
    const DeviceSource& src = source(4096);
    PreadHook hook;
    const ReadResult r = read_at(src, 513, 10);
    EXPECT_EQ(r.bytes, pattern(513, 10));
    EXPECT_EQ(r.unreadable_sectors, 0u);
    EXPECT_EQ(hook.calls(), (std::vector<Call>{{512, 512}}));

    hook.clear_calls();
    EXPECT_EQ(read_at(src, 1000, 100).bytes, pattern(1000, 100));  // crosses a sector boundary
    EXPECT_EQ(hook.calls(), (std::vector<Call>{{512, 1024}}));

    hook.clear_calls();
    EXPECT_EQ(read_at(src, 1024, 512).bytes, pattern(1024, 512));  // already aligned
    EXPECT_EQ(hook.calls(), (std::vector<Call>{{1024, 512}}));
}

TEST_F(ReadAtTest, AlignsToTheSourceSectorSize) {
    const DeviceSource& src = source(16384, 4096);
    PreadHook hook;
    EXPECT_EQ(read_at(src, 5000, 10).bytes, pattern(5000, 10));
    EXPECT_EQ(hook.calls(), (std::vector<Call>{{4096, 4096}}));
}

TEST_F(ReadAtTest, StopsAtTheEndOfAnImageThatIsNotWholeSectors) {
    const DeviceSource& src = source(1000);
    EXPECT_EQ(src.size, 1000u);
    // 900 + 500 passes the end at 1000, so the answer is cut to 100 bytes. The missing part of the
    // last sector does not count as unreadable.
    const ReadResult tail = read_at(src, 900, 500);
    EXPECT_EQ(tail.bytes, pattern(900, 100));
    EXPECT_EQ(tail.unreadable_sectors, 0u);
    EXPECT_EQ(read_at(src, 999, 1).bytes, pattern(999, 1));
    EXPECT_EQ(read_at(src, 0, UINT64_MAX).bytes, pattern(0, 1000));  // no overflow on a huge length
    EXPECT_EQ(read_at(src, 512, 10000).bytes, pattern(512, 488));      // aligned start, partial last sector
}

TEST_F(ReadAtTest, ABadPartialLastSectorIsZeroedUpToTheEnd) {
    const DeviceSource& src = source(1000);
    PreadHook hook;
    // Byte 990 is in the last sector, which starts at 512 and has just 488 bytes in this image.
    // Each of the three offsets below asks for a range that touches it.
    hook.fail_range(990, 991);
    WarningCapture warnings;
    for (std::uint64_t offset : {0, 512, 600}) {
        const ReadResult r = read_at(src, offset, 1000);
        ASSERT_EQ(r.bytes.size(), 1000 - offset) << offset;
        EXPECT_EQ(r.unreadable_sectors, 1u) << offset;
        if (offset < 512) {
            EXPECT_EQ(std::vector<std::uint8_t>(r.bytes.begin(), r.bytes.begin() + 512), pattern(0, 512));
        }
        EXPECT_EQ(r.bytes.back(), 0) << offset;
        // The index is where image byte 512 falls in the result: 512 for offset 0, and 0 for
        // offset 512. For offset 600 it is also 0, as the first byte returned is already inside
        // the bad sector.
        EXPECT_EQ(r.bytes[512 - std::min<std::uint64_t>(offset, 512)], 0) << offset;
    }
    const auto lines = warnings.lines();
    // Three reads give three warnings: a sector already reported is reported again by the next
    // read. The offset in the text is the start of the sector, 0x200, and not the offset asked
    // for.
    ASSERT_EQ(lines.size(), 3u);
    for (const auto& l : lines) EXPECT_EQ(l, "warning|quarno::source|setor ilegível em offset 0x200; preenchido com zeros");
}

TEST_F(ReadAtTest, NothingAtOrPastTheEndOrForLengthZero) {
    const DeviceSource& src = source(1024);
    PreadHook hook;
    // UINT64_MAX + 1 would wrap to 0, so an offset past the end must be recognised without relying
    // on that sum.
    for (auto [offset, length] : std::vector<std::pair<std::uint64_t, std::uint64_t>>{
             {1024, 10}, {1025, 10}, {UINT64_MAX, 1}, {0, 0}, {100, 0}}) {
        const ReadResult r = read_at(src, offset, length);
        EXPECT_TRUE(r.bytes.empty()) << offset << "+" << length;
        EXPECT_EQ(r.unreadable_sectors, 0u);
    }
    EXPECT_TRUE(hook.calls().empty()) << "nothing should have been read";
}

TEST_F(ReadAtTest, ABadSectorComesBackAsZerosCountedAndWarned) {
    const DeviceSource& src = source(4096);
    PreadHook hook;
    hook.fail_range(1024 + 10, 1024 + 11);  // one byte inside the third sector
    WarningCapture warnings;

    const ReadResult r = read_at(src, 0, 4096);
    auto expected = pattern(0, 4096);
    // The one failing byte costs its whole sector, 1024 up to 1536; the sectors on both sides keep
    // their data.
    std::fill(expected.begin() + 1024, expected.begin() + 1536, 0);
    EXPECT_EQ(r.bytes, expected);
    EXPECT_EQ(r.unreadable_sectors, 1u);
    EXPECT_EQ(warnings.lines(), std::vector<std::string>{
                                    "warning|quarno::source|setor ilegível em offset 0x400; preenchido com zeros"});
    // One whole-span read, then the span again sector by sector.
    const auto calls = hook.calls();
    // One read of the full span plus 4096 / 512 = 8 single sectors makes 9 calls. The retry is
    // what narrows the failure down to one sector.
    ASSERT_EQ(calls.size(), 9u);
    EXPECT_EQ(calls[0], (Call{0, 4096}));
    for (std::size_t i = 1; i < calls.size(); ++i) EXPECT_EQ(calls[i], (Call{(i - 1) * 512, 512}));
}

TEST_F(ReadAtTest, AnAlignedSpanZeroesTheWholeBadSectorEvenOutsideTheAskedBytes) {
    const DeviceSource& src = source(4096);
    PreadHook hook;
    hook.fail_range(1000, 1001);  // in sector [512, 1024), but outside bytes 513..522
    const ReadResult r = read_at(src, 513, 10);
    // The sector is the smallest unit retried, so the asked bytes are zeroed although the failing
    // byte is not among them.
    EXPECT_EQ(r.bytes, std::vector<std::uint8_t>(10, 0));
    EXPECT_EQ(r.unreadable_sectors, 1u);
}

TEST_F(ReadAtTest, SeveralBadSectorsEachCountAndWarnWithTheirOwnOffset) {
    const DeviceSource& src = source(64 * 1024, 4096);
    PreadHook hook;
    hook.fail_range(4096, 4097);
    hook.fail_range(40000, 50000);  // sectors 0x9000, 0xa000, 0xb000, 0xc000
    WarningCapture warnings;
    const ReadResult r = read_at(src, 100, 60000);
    // One sector for the first range and four for the second. 40000 falls in the sector at 0x9000
    // (36864) and 49999 in the one at 0xc000 (49152).
    EXPECT_EQ(r.unreadable_sectors, 5u);
    ASSERT_EQ(r.bytes.size(), 60000u);
    const auto lines = warnings.lines();
    const std::vector<std::string> offsets = {"0x1000", "0x9000", "0xa000", "0xb000", "0xc000"};
    ASSERT_EQ(lines.size(), offsets.size());
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(lines[i], "warning|quarno::source|setor ilegível em offset " + offsets[i] + "; preenchido com zeros");
    // Good sectors between the bad ones keep their bytes.
    EXPECT_EQ(std::vector<std::uint8_t>(r.bytes.begin() + 8192 - 100, r.bytes.begin() + 8192 - 100 + 4096),
              pattern(8192, 4096));
    // The read began at 100, so image byte n is at index n - 100. Byte 4096 opens the bad sector,
    // and 4095 is the last good byte before it.
    EXPECT_EQ(r.bytes[4096 - 100], 0);
    EXPECT_EQ(r.bytes[4095 - 100], test::pattern_byte(4095));
}

TEST_F(ReadAtTest, NoWarningWhenTheLoggerDoesNotAdmitWarnings) {
    const DeviceSource& src = source(2048);
    PreadHook hook;
    hook.fail_range(0, 1);
    std::ostringstream out;
    auto logger = log::target(log::kSourceTarget);
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
    // The sink writes to the local stream, while the logger may be used by later tests. Both the
    // sink and the level must be put back before this function ends.
    logger->sinks().push_back(sink);
    const auto old = logger->level();
    logger->set_level(spdlog::level::err);
    // The count must not depend on the log level. EXPECT lets the clean-up below run even when
    // this check fails, where ASSERT would return at once.
    EXPECT_EQ(read_at(src, 0, 2048).unreadable_sectors, 1u);
    logger->set_level(old);
    logger->sinks().pop_back();
    EXPECT_EQ(out.str(), "");
}

TEST_F(ReadAtTest, RetriesInterruptedAndShortReads) {
    const DeviceSource& src = source(8192);
    PreadHook hook;
    hook.interrupt_next(3);
    hook.limit_read(100);
    const ReadResult r = read_at(src, 10, 8000);
    EXPECT_EQ(r.bytes, pattern(10, 8000));
    EXPECT_EQ(r.unreadable_sectors, 0u);
    // Bytes 10 to 8009 widen to the span 0 to 8192, and at 100 bytes a call that takes at least 82
    // calls. A short read must go on from where it stopped and must not be taken for a bad sector.
    EXPECT_GT(hook.calls().size(), 80u);
}

TEST_F(ReadAtTest, ReadExactAtZeroFillsPastTheEndOfTheFile) {
    const DeviceSource& src = source(700);
    // The filler is not zero, so zeros found later were written by the call and not left over.
    std::vector<std::uint8_t> buf(1024, 0xAA);
    ASSERT_TRUE(read_exact_at(src.handle, buf.data(), buf.size(), 512));
    // The file has 700 - 512 = 188 bytes from this offset on; the rest of the buffer is past its
    // end.
    EXPECT_EQ(std::vector<std::uint8_t>(buf.begin(), buf.begin() + 188), pattern(512, 188));
    EXPECT_EQ(std::vector<std::uint8_t>(buf.begin() + 188, buf.end()), std::vector<std::uint8_t>(1024 - 188, 0));

    PreadHook hook;
    hook.fail_range(0, 1);
    // Unlike read_at, this call reports a failed read to its caller as an error, with no zeros in
    // place of the data.
    const Status s = read_exact_at(src.handle, buf.data(), 512, 0);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), "Input/output error (os error 5)");
}

// A read split into pieces on several threads gives what one read gives:
// the bytes, the zero-filled sectors and their warnings in offset order.
TEST_F(ReadAtTest, APiecedReadOnSeveralThreadsGivesWhatOneReadGives) {
    // A row gives the image, the range asked for, the piece size and the failing byte ranges,
    // whose ends are exclusive.
    struct Case {
        const char* what;
        std::uint64_t size, sector, offset, length;
        std::size_t piece;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> bad;
    };
    const std::vector<Case> cases = {
        {"aligned, no bad sector", 64 << 10, 512, 4096, 40 << 10, 8192, {}},
        {"bad sectors in three pieces", 64 << 10, 512, 0, 64 << 10, 8192, {{1000, 1001}, {20000, 30000}, {60000, 60001}}},
        {"4 KiB sectors", 64 << 10, 4096, 8192, 48 << 10, 16384, {{9000, 9001}, {40000, 40001}}},
        {"the image ends inside a sector", 50000, 512, 0, 60000, 8192, {{49900, 49901}}},
        {"not sector-aligned: one read", 64 << 10, 512, 100, 30000, 8192, {{5000, 5001}}},
        {"a piece that is not whole sectors: one read", 64 << 10, 4096, 0, 64 << 10, 6000, {{5000, 5001}}},
        {"one piece", 64 << 10, 512, 0, 4096, 8192, {{0, 1}}},
        {"past the end", 4096, 512, 8192, 512, 8192, {}},
    };
    quarno::PiecePool pool(3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const DeviceSource& src = source(c.size, c.sector);
        // The hook lives for one round of the loop, so the failures of one case do not reach the
        // next.
        PreadHook hook;
        for (const auto& [b, e] : c.bad) hook.fail_range(b, e);

        // Different fillers make a byte that one of the two reads failed to write show up as a
        // difference.
        std::vector<std::uint8_t> one(c.length, 0xAA), pieced(c.length, 0xBB);
        ReadInto a, b;
        std::vector<std::string> warned_once, warned_pieced;
        {
            WarningCapture w;
            a = read_at_into(src, c.offset, one);
            warned_once = w.lines();
        }
        {
            WarningCapture w;
            PiecedRead read(src, c.offset, pieced, c.piece);
            // Pieces may be read at the same time and end in any order. finish() comes after
            // run(), because the totals and the ordered warnings need the outcome of every piece.
            pool.run(read.pieces(), [&](std::size_t i) { read.read_piece(i); });
            b = read.finish();
            warned_pieced = w.lines();
        }
        EXPECT_EQ(b.bytes, a.bytes);
        EXPECT_EQ(b.unreadable_sectors, a.unreadable_sectors);
        EXPECT_EQ(warned_pieced, warned_once);
        // Beyond the reported count the buffers may still hold their different fillers, as when
        // 60000 bytes are asked of a 50000-byte image. Both are cut to the bytes read before they
        // are compared.
        one.resize(a.bytes);
        pieced.resize(b.bytes);
        EXPECT_EQ(pieced, one);
    }
}

// ---------------------------------------------------------------------------

TEST(PhysicalDriveNumber, StripsThePrefixesInOrder) {
    const std::vector<std::pair<std::string, std::optional<std::uint32_t>>> cases = {
        {R"(\\.\PhysicalDrive3)", 3},
        {R"(\\.\physicaldrive3)", 3},
        {R"(\\.\PhysicalDrive0)", 0},
        {R"(\\.\PhysicalDrive+5)", 5},
        {R"(\\.\PhysicalDrive007)", 7},
        {R"(\\.\PhysicalDrive4294967295)", 4294967295u},
        {R"(\\.\PhysicalDrive\\.\PhysicalDrive2)", 2},
        {R"(\\.\PhysicalDrive\\.\physicaldrive\\.\physicaldrive8)", 8},
        // The lower-case form goes first only after the other: this order is not undone.
        {R"(\\.\physicaldrive\\.\PhysicalDrive8)", std::nullopt},
        {R"(\\.\PHYSICALDRIVE3)", std::nullopt},
        {R"(\\.\C:)", std::nullopt},
        {R"(\\.\PhysicalDrive)", std::nullopt},
        {R"(\\.\PhysicalDrive+)", std::nullopt},
        {R"(\\.\PhysicalDrive-1)", std::nullopt},
        {R"(\\.\PhysicalDrive 3)", std::nullopt},
        {R"(\\.\PhysicalDrive3 )", std::nullopt},
        {R"(\\.\PhysicalDrive4294967296)", std::nullopt},
        {R"(\\.\PhysicalDrive0x1)", std::nullopt},
        {"3", 3},
    };
    for (const auto& [path, number] : cases) EXPECT_EQ(physical_drive_number(path), number) << path;
}

// Blanks around the whole reply are trimmed, but a blank next to the bar makes it invalid, as does
// a second bar. Sector sizes below 512, including 0, are raised to 512. A size one above
// UINT64_MAX is refused, not wrapped.
TEST(ParseDiskGeometry, SectorSizeAndSizeAroundOneBar) {
    struct Case {
        std::string reply;
        std::optional<std::pair<std::uint64_t, std::uint64_t>> expected;
    };
    const std::vector<Case> cases = {
        {"512|500107862016", std::pair{512, 500107862016}},
        {"4096|8001563222016\r\n", std::pair{4096, 8001563222016}},
        {"256|1000", std::pair{512, 1000}},
        {"0|1000", std::pair{512, 1000}},
        {"  \t512|0 \n", std::pair{512, 0}},
        {"+512|+1024", std::pair{512, 1024}},
        {"512|18446744073709551615", std::pair{512, UINT64_MAX}},
        {"512|18446744073709551616", std::nullopt},
        {"512|", std::nullopt},
        {"|1000", std::nullopt},
        {"5121000", std::nullopt},
        {"512|1000|1", std::nullopt},
        {"512 |1000", std::nullopt},
        {"512| 1000", std::nullopt},
        {"abc|1000", std::nullopt},
        {"\xFF" "512|1000", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto g = parse_disk_geometry(c.reply);
        // Stops on a mismatch, so inside the branch below the expected value is known to be
        // present.
        ASSERT_EQ(g.has_value(), c.expected.has_value()) << "'" << c.reply << "'";
        if (g) {
            EXPECT_EQ(g->sector_size, c.expected->first) << c.reply;
            EXPECT_EQ(g->size, c.expected->second) << c.reply;
        }
    }
}

// ---------------------------------------------------------------------------

TEST(OpenSource, AFileIsMeasuredWithFiveHundredTwelveByteSectors) {
    test::TempDir dir;
    test::write_pattern_file(dir / "disk.img", 3000);
    auto src = open_source((dir / "disk.img").string());
    ASSERT_TRUE(src) << src.error().report();
    // The size is the exact file length, not rounded to sectors: 3000 bytes are five sectors and
    // 440 bytes more.
    EXPECT_EQ((*src)->size, 3000u);
    EXPECT_EQ((*src)->sector_size, 512u);
    EXPECT_FALSE((*src)->is_device);
    EXPECT_TRUE((*src)->handle.valid());
}

TEST(OpenSource, AnEmptyFileOpensWithSizeZero) {
    test::TempDir dir;
    test::write_file(dir / "empty.img", "");
    auto src = open_source((dir / "empty.img").string());
    ASSERT_TRUE(src) << src.error().report();
    EXPECT_EQ((*src)->size, 0u);
    EXPECT_EQ((*src)->sector_size, 512u);
    // With size 0 even offset 0 is at the end, so a read gives nothing and does not fail.
    EXPECT_TRUE(read_at(**src, 0, 512).bytes.empty());
}

TEST(OpenSource, ADirectoryOrAMissingPathFailsWithTheSystemMessage) {
    test::TempDir dir;
    auto d = open_source(dir.path().string());
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().message(), "Is a directory (os error 21)");
    auto missing = open_source((dir / "nope.img").string());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "No such file or directory (os error 2)");
    // The system's text is the error itself, with no further cause below it.
    EXPECT_TRUE(missing.error().causes().empty());
}

// Each test gets its own FakeSys. A disk is added with its name, its size in units of 512 bytes
// and its sector size; std::nullopt leaves a value out.
class PhysicalDriveTest : public ::testing::Test {
protected:
    test::FakeSys sys_;
};

TEST_F(PhysicalDriveTest, OpensTheDevNodeWithTheDiskQuerysSizeAndSectorSize) {
    // This entry comes before sda, yet drive 0 below must turn out to be sda: loop devices do not
    // take a number.
    sys_.add({"loop0", "2048", "512", std::nullopt});
    sys_.add({"sda", "64", "4096", "QEMU HARDDISK"});  // 64 × 512 = 32768 bytes
    sys_.add({"zram0", "8", "4096", std::nullopt});
    test::write_pattern_file(sys_.dev("sda"), 20000);  // the node is shorter than the disk's size

    for (const std::string path : {R"(\\.\PhysicalDrive0)", R"(\\.\physicaldrive0)"}) {
        auto src = open_source(path);
        ASSERT_TRUE(src) << path << ": " << src.error().report();
        EXPECT_TRUE((*src)->is_device);
        // The size comes from the disk query, 64 × 512, and neither from the 20000 bytes of the
        // node nor from 64 units of the 4096-byte sector.
        EXPECT_EQ((*src)->size, 32768u);
        EXPECT_EQ((*src)->sector_size, 4096u);
        EXPECT_EQ(read_at(**src, 5000, 100).bytes, pattern(5000, 100));
        // Bytes past the node's end read as zeros up to the queried size.
        const auto tail = read_at(**src, 19990, 1000);
        // 19990 + 1000 is still below 32768, so the read is not shortened: 10 bytes come from the
        // node and 990 are zeros.
        ASSERT_EQ(tail.bytes.size(), 1000u);
        EXPECT_EQ(std::vector<std::uint8_t>(tail.bytes.begin(), tail.bytes.begin() + 10), pattern(19990, 10));
        EXPECT_EQ(tail.bytes[10], 0);
        // Zeros past the end of the node are padding, so they do not count as unreadable sectors.
        EXPECT_EQ(tail.unreadable_sectors, 0u);
    }
}

TEST_F(PhysicalDriveTest, ASectorSizeBelowFiveHundredTwelveIsRaised) {
    sys_.add({"sda", "16", "256", std::nullopt});
    test::write_pattern_file(sys_.dev("sda"), 8192);
    auto src = open_source(R"(\\.\PhysicalDrive0)");
    ASSERT_TRUE(src) << src.error().report();
    EXPECT_EQ((*src)->sector_size, 512u);
    // Raising the sector size leaves the size alone: 16 units of 512 bytes are 8192.
    EXPECT_EQ((*src)->size, 8192u);
}

// A disk whose query fails still opens, since its node exists. One missing value discards the
// other too: sdb has a valid size of 16 units but comes out as 0, with the default sector size.
TEST_F(PhysicalDriveTest, AnUnanswerableQueryOpensWithSizeZero) {
    sys_.add({"sda", std::nullopt, "512", std::nullopt});            // no size file
    sys_.add({"sdb", "16", std::nullopt, std::nullopt});             // no sector size
    sys_.add({"sdc", "many", "512", std::nullopt});                  // size not a number
    for (const char* name : {"sda", "sdb", "sdc"}) test::write_pattern_file(sys_.dev(name), 4096);
    // The three disks are numbered in name order, so 0, 1 and 2 are sda, sdb and sdc.
    for (int n = 0; n < 3; ++n) {
        auto src = open_source(R"(\\.\PhysicalDrive)" + std::to_string(n));
        ASSERT_TRUE(src) << n << ": " << src.error().report();
        EXPECT_TRUE((*src)->is_device);
        EXPECT_EQ((*src)->size, 0u) << n;
        EXPECT_EQ((*src)->sector_size, 512u) << n;
    }
}

TEST_F(PhysicalDriveTest, ANumberWithNoDiskOrNoNumberFailsToOpen) {
    sys_.add({"sda", "16", "512", std::nullopt});
    test::write_pattern_file(sys_.dev("sda"), 8192);
    // With a single disk present, 9 and 1 are valid numbers without a disk, and the other two
    // paths yield no number. Both kinds must end in the same system error.
    for (const char* path : {R"(\\.\PhysicalDrive9)", R"(\\.\PhysicalDrive1)", R"(\\.\PHYSICALDRIVE0)", R"(\\.\C:)"}) {
        auto src = open_source(path);
        ASSERT_FALSE(src) << path;
        EXPECT_EQ(src.error().message(), "No such file or directory (os error 2)") << path;
    }
}

}  // namespace
}  // namespace quarno::source
