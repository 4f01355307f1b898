// The per-sector signature test of a raw block and its rule for Office files.
#include <gtest/gtest.h>

#include <string>

#include "engine/scan/scan_closure.hpp"
#include "engine/scan/scan_engine.hpp"
#include "engine/scan/scan_job.hpp"
#include "engine/scan_fixture.hpp"

namespace {

using namespace quarno::engine;
using quarno::carve::FileKind;
using quarno::carve::kind_bit;
using scan_fixture::Bytes;

// A ZIP local-file header followed by the name of its first member.
Bytes zip_header(const std::string& member) {
    // Fixed part of the header up to the compression method. The resize then zeroes the bytes up
    // to offset 26, where the two-byte little-endian name length and extra-field length go, so the
    // name itself starts at offset 30.
    Bytes z = {0x50, 0x4B, 0x03, 0x04, 0x14, 0x00, 0x00, 0x00, 0x08, 0x00};
    z.resize(26, 0);
    // Only the low byte of the length is stored, so a member name must stay under 256 characters.
    z.push_back(static_cast<std::uint8_t>(member.size()));
    z.push_back(0);
    z.push_back(0);
    z.push_back(0);
    z.insert(z.end(), member.begin(), member.end());
    // Pads the block past one 512-byte sector with a filler byte that cannot form a marker by
    // accident.
    z.resize(600, 0x33);
    return z;
}

TEST(ScanClosure, KindsFromTheSelection) {
    struct Case {
        ExtSelection exts;
        quarno::carve::KindMask mask;
        bool office_only;
    };
    // The Office rule holds when an Office type is selected and "zip" is not: docx with pdf keeps
    // it, while docx with zip drops it, since plain archives are then wanted too.
    const Case cases[] = {
        {std::nullopt, quarno::carve::kAllKinds, false},
        {std::set<std::string>{"xlsx"}, kind_bit(FileKind::Xlsx), true},
        {std::set<std::string>{"docx", "pdf"}, kind_bit(FileKind::Docx) | kind_bit(FileKind::Pdf), true},
        {std::set<std::string>{"docx", "zip"}, kind_bit(FileKind::Docx) | kind_bit(FileKind::Zip), false},
        {std::set<std::string>{"jpg"}, kind_bit(FileKind::Jpg), false},
        // Nothing the signature test knows: it looks for everything.
        {std::set<std::string>{"heic", "bin"}, quarno::carve::kAllKinds, false},
    };
    for (const Case& c : cases) {
        const KindChoice k = choose_kinds(c.exts);
        EXPECT_EQ(k.mask, c.mask) << exts_label(c.exts);
        EXPECT_EQ(k.office_only, c.office_only);
    }
}

TEST(ScanClosure, OfficeRuleLooksAtTheFirst4KiB) {
    struct Case {
        const char* what;
        Bytes block;
        quarno::carve::KindMask mask;
        bool office_only;
        bool hit;
    };
    Bytes late_marker = zip_header("photo1.jpg");
    // 4100 bytes leave room for the three marker bytes at 4096 to 4098, all outside the window.
    late_marker.resize(4100, 0x33);
    const std::string xl = "xl/";
    std::copy(xl.begin(), xl.end(), late_marker.begin() + 4096);  // just past the window
    Bytes edge_marker = zip_header("photo1.jpg");
    edge_marker.resize(4096, 0x33);
    // The marker fills bytes 4093 to 4095, so a window even one byte shorter would miss it.
    std::copy(xl.begin(), xl.end(), edge_marker.begin() + 4093);  // ends on the window's last byte
    const quarno::carve::KindMask xlsx = kind_bit(FileKind::Xlsx);
    // With only xlsx in the mask, a Word part still counts as a hit: the rule asks whether the
    // archive looks like Office, not which Office type it is.
    const Case cases[] = {
        {"workbook part", zip_header("xl/workbook.xml"), xlsx, true, true},
        {"document part", zip_header("word/document.xml"), xlsx, true, true},
        {"content types", zip_header("[Content_Types].xml"), xlsx, true, true},
        {"plain archive of photos", zip_header("photo1.jpg"), xlsx, true, false},
        {"marker past 4 KiB", late_marker, xlsx, true, false},
        {"marker at the window's end", edge_marker, xlsx, true, true},
        {"case matters", zip_header("XL/workbook.xml"), xlsx, true, false},
        {"zip selected", zip_header("photo1.jpg"), kind_bit(FileKind::Zip) | xlsx, false, true},
        {"no selection", zip_header("photo1.jpg"), quarno::carve::kAllKinds, false, true},
    };
    for (const Case& c : cases) {
        // The step is 512, yet the markers are sought up to 4 KiB from the position, so the window
        // reaches beyond the sector under test. The 600-byte blocks also show that a block shorter
        // than the window is accepted.
        const SectorTest test{c.block, 512, c.mask, c.office_only};
        const auto hit = engine_scan_closure(test, 0);
        EXPECT_EQ(hit.has_value(), c.hit) << c.what;
        if (hit) {
            // A hit is reported as Zip even when the mask holds only Xlsx.
            EXPECT_EQ(hit->kind, FileKind::Zip) << c.what;
        }
    }
}

TEST(ScanClosure, SweepGivesEveryHitInOrder) {
    // Hits scattered over many pool tasks, at the step's positions only.
    constexpr std::uint64_t kStep = 4096;
    Bytes block(8 << 20, 0);
    std::vector<std::uint64_t> placed;
    // Steps 3, 40, 77 and so on up to 2038 get a JPEG, which makes 56 hits among the 2048
    // positions.
    for (std::uint64_t pos = 3 * kStep; pos + 64 < block.size(); pos += 37 * kStep) {
        const Bytes jpg = scan_fixture::jpeg_of_length(64);
        std::copy(jpg.begin(), jpg.end(), block.begin() + static_cast<std::ptrdiff_t>(pos));
        placed.push_back(pos);
    }
    // Between steps: never tested.
    const Bytes jpg = scan_fixture::jpeg_of_length(64);
    // Step 5 holds no placed JPEG, so a hit at byte 20992 could only come from testing off the
    // step.
    std::copy(jpg.begin(), jpg.end(), block.begin() + 5 * kStep + 512);

    const SectorTest test{block, kStep, quarno::carve::kAllKinds, false};
    const std::uint64_t count = block.size() / kStep;
    quarno::PiecePool pool(3);
    const auto hits = scan_block_signatures(test, count, pool);
    // Must stop the test on a mismatch, because the loop below indexes `placed` by the number of
    // hits.
    ASSERT_EQ(hits.size(), placed.size());
    for (std::size_t i = 0; i < hits.size(); ++i) {
        // Hits carry byte positions, not step indexes, and must come back in ascending order
        // however the pool shared out the work.
        EXPECT_EQ(hits[i], (BlockHit{placed[i], FileKind::Jpg}));
    }
    // Indexes past the data give nothing instead of reading outside it.
    EXPECT_FALSE(engine_scan_closure(test, count).has_value());
    EXPECT_TRUE(scan_block_signatures(test, 0, pool).empty());
}

}  // namespace
