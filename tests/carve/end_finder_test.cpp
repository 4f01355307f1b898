// The carved-file end finders on small hand-made files of every kind: where
// each walk ends, whether it calls the file complete, truncated or invalid,
// and which kind a ZIP archive turns out to be.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "end_fixtures.hpp"

namespace quarno::carve {
namespace {

using namespace testing;

// One row of a test table: the bytes of a source, the kind it is measured as, the window to
// measure in, and the expected outcome. The length counts from the start of the file, not of the
// source, so the same row holds at both bases.
struct Case {
    std::string name;
    Bytes bytes;
    FileKind kind;
    Run run;
    CarveStatus status;
    std::uint64_t length;  // checked unless invalid
    // Can differ from kind: an archive measured as Zip may come back as Docx or Xlsx.
    FileKind result_kind;
};

constexpr auto C = CarveStatus::Complete;
constexpr auto T = CarveStatus::Truncated;
constexpr auto I = CarveStatus::Invalid;

// Cuts a fixture short to imitate data that breaks off. n must not exceed b.size(), since nothing
// here checks it.
Bytes head(const Bytes& b, std::size_t n) { return Bytes(b.begin(), b.begin() + std::ptrdiff_t(n)); }

// Each case runs twice: with the file at the start of the source and behind
// 777 bytes of other data, so the walks must work relative to the window.
void run_cases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        for (const std::uint64_t base : {std::uint64_t(0), std::uint64_t(777)}) {
            SCOPED_TRACE(c.name + " at base " + std::to_string(base));
            // With the filler in front, a walk that read from offset 0 of the source would meet
            // 0xEE bytes instead of the file's header.
            Bytes image(base, 0xEE);
            put(image, c.bytes);
            // The row is const and shared by both passes, so the base goes into a copy. The
            // leading 0 in the tables' run values is therefore always overwritten.
            Run run = c.run;
            run.base = base;
            const Measured m = measure(image, c.kind, run);
            // Comparing names instead of enum values makes a failure print readable words, and the
            // std::string forces a comparison by content.
            EXPECT_EQ(status_name(m.end.status), std::string(status_name(c.status)));
            // An invalid result promises no length or kind, so the 0 and the kind in such rows are
            // only placeholders.
            if (c.status != CarveStatus::Invalid) {
                EXPECT_EQ(m.end.length, c.length);
                EXPECT_EQ(file_kind_name(m.end.kind), file_kind_name(c.result_kind));
                EXPECT_LE(m.end.length, m.limit);
            }
            // Checked for invalid results as well: the reported prefix may not reach past the
            // limit whatever the verdict is.
            EXPECT_LE(m.prefix, m.limit);
        }
    }
}

TEST(EndFinderJpeg, MarkerWalkAndEntropyScan) {
    const Bytes plain = jpeg(scan_data(1000));
    ASSERT_EQ(plain.size(), 1158u);

    // Stuffed bytes, restart markers and fill bytes inside the scan data.
    Bytes tricky_scan = scan_data(300, 1);
    // In scan data FF 00 stands for a literal FF byte, so it must not be taken for a marker that
    // ends the scan.
    put(tricky_scan, {0xFF, 0x00});
    put(tricky_scan, scan_data(300, 2));
    // Restart markers D0 to D7 sit inside the scan and carry no length field. Reading one as a
    // segment would make the walk jump by two random scan bytes.
    put(tricky_scan, {0xFF, 0xD3});
    put(tricky_scan, scan_data(100, 3));
    // Several FF bytes in a row are fill; the 00 after the last one still means stuffing, so the
    // scan has to continue.
    put(tricky_scan, {0xFF, 0xFF, 0xFF, 0x00});
    put(tricky_scan, scan_data(100, 4));
    const Bytes tricky = jpeg(tricky_scan);

    // Two scans (a progressive image): a table segment and a second SOS after the first scan.
    Bytes progressive = head(plain, plain.size() - 2);
    // The end marker was cut off above, so this segment follows the first scan directly. The walk
    // has to go from scanning back to reading segments, then scan again after the second SOS.
    put_segment(progressive, 0xC4, 20);
    put_segment(progressive, 0xDA, 10);
    put(progressive, scan_data(500, 9));
    put(progressive, {0xFF, 0xD9});

    // Fill bytes and markers without length before the first segment.
    Bytes fill = {0xFF, 0xD8, 0xFF, 0xFF, 0xFF, 0x01};
    // The plain file's own start marker is skipped, because the new one is already in place.
    // Before the first real segment the walk now meets two fill bytes and the marker FF 01, which
    // has no length field.
    put(fill, Bytes(plain.begin() + 2, plain.end()));

    // A long APP1 segment that the data stops inside.
    Bytes big_app = {0xFF, 0xD8};
    // The segment spans far more than the 300 and 600 bytes kept below, so both cuts fall inside
    // it and only the amount of data differs.
    put_segment(big_app, 0xE1, 2000);
    put(big_app, Bytes(plain.begin() + 2, plain.end()));

    // Segments that break off: a non-marker byte, a 0x00 marker, a length below 2.
    auto broken = [](std::size_t app, Bytes tail) {
        Bytes b = {0xFF, 0xD8};
        // The segment takes 4 bytes of marker and length plus app bytes, so the bad tail starts at
        // 2 + 4 + app: offset 20 for 14, and 606 for 600.
        put_segment(b, 0xE0, app);
        put(b, tail);
        put(b, zeros(100));
        return b;
    };

    // When the walk breaks before the scan, the verdict depends on how much was read: 20 or 300
    // bytes are invalid, while 600 or 606 count as truncated. For a broken segment the length
    // stops at the last good one; for data or a cap that runs out it is the limit itself.
    run_cases({
        {"complete, followed by zeros", cat({plain, zeros(500)}), FileKind::Jpg, {}, C, 1158, FileKind::Jpg},
        {"ends exactly where the source ends", plain, FileKind::Jpg, {}, C, 1158, FileKind::Jpg},
        {"stuffed, restart and fill bytes in the scan", cat({tricky, zeros(10)}), FileKind::Jpg, {}, C,
         tricky.size(), FileKind::Jpg},
        {"two scans", cat({progressive, zeros(10)}), FileKind::Jpg, {}, C, progressive.size(), FileKind::Jpg},
        {"fill bytes and RST-like markers between segments", cat({fill, zeros(10)}), FileKind::Jpg, {}, C,
         fill.size(), FileKind::Jpg},
        {"data stops 300 bytes in, inside the markers", head(big_app, 300), FileKind::Jpg, {}, I, 0, FileKind::Jpg},
        {"data stops 600 bytes in, inside the markers", head(big_app, 600), FileKind::Jpg, {}, T, 600,
         FileKind::Jpg},
        {"data stops inside the scan", head(jpeg(scan_data(5000)), 3000), FileKind::Jpg, {}, T, 3000,
         FileKind::Jpg},
        {"a cap inside the scan", cat({jpeg(scan_data(5000)), zeros(10)}), FileKind::Jpg, {0, 2500, true}, T, 2500,
         FileKind::Jpg},
        {"non-marker byte early", broken(14, {0x12, 0x34}), FileKind::Jpg, {}, I, 0, FileKind::Jpg},
        {"non-marker byte after 606 bytes", broken(600, {0x12, 0x34}), FileKind::Jpg, {}, T, 606, FileKind::Jpg},
        {"0x00 marker after 606 bytes", broken(600, {0xFF, 0x00}), FileKind::Jpg, {}, T, 606, FileKind::Jpg},
        {"segment length 1 after 606 bytes", broken(600, {0xFF, 0xE2, 0x00, 0x01}), FileKind::Jpg, {}, T, 606,
         FileKind::Jpg},
        {"three bytes only", Bytes{0xFF, 0xD8, 0xFF}, FileKind::Jpg, {}, I, 0, FileKind::Jpg},
        {"jpg not wanted", plain, FileKind::Jpg, {0, UINT64_MAX, false, kind_bit(FileKind::Png)}, I, 0,
         FileKind::Jpg},
    });
}

TEST(EndFinderPng, ChunkWalk) {
    const Bytes plain = png(100);
    // 8 bytes of signature, 25 of IHDR, 12 + 100 of IDAT and 12 of IEND. The chunks before IEND
    // thus end at 145, the length that the broken cases below expect.
    ASSERT_EQ(plain.size(), 157u);

    Bytes digit = png_head();
    put_chunk(digit, "IDAT", 100);
    // Chunk types consist of letters only, so the walk stops in front of this chunk and the valid
    // IEND behind it is not reached.
    put_chunk(digit, "ID4T", 10);
    put_chunk(digit, "IEND", 0);

    Bytes huge = png_head();
    put_chunk(huge, "IDAT", 100);
    // PNG limits a chunk length to 2^31 - 1, so this is the smallest value out of range. It has to
    // be rejected as malformed, not followed as a jump past the data.
    put_be32(huge, 0x80000000u);
    put(huge, "IDAT");
    put(huge, zeros(20));

    Bytes iend_cut = png_head();
    put_chunk(iend_cut, "IDAT", 100);
    // An IEND of length 5 needs 8 + 5 + 4 = 17 bytes, but only 14 follow. A walk that assumed an
    // empty IEND would see its 12 bytes present and wrongly report a complete file.
    put_be32(iend_cut, 5);
    put(iend_cut, "IEND");
    put(iend_cut, zeros(6));  // 12 bytes of header and data are there, the rest is not

    Bytes bad_ihdr = plain;
    // Byte 11 is the low byte of the big-endian length that follows the 8-byte signature, so the
    // IHDR length changes from 13 to 14.
    bad_ihdr[11] = 14;

    // A fault in a later chunk keeps the good chunks before it as a truncated file, whereas a bad
    // IHDR or fewer than 20 bytes leaves nothing to keep. If the data simply runs out, the length
    // is the limit.
    run_cases({
        {"complete, followed by zeros", cat({plain, zeros(50)}), FileKind::Png, {}, C, 157, FileKind::Png},
        {"ends exactly where the source ends", plain, FileKind::Png, {}, C, 157, FileKind::Png},
        {"IEND beyond the limit", png(2000), FileKind::Png, {0, 1000, true}, T, 1000, FileKind::Png},
        {"chunk type holding a digit", digit, FileKind::Png, {}, T, 145, FileKind::Png},
        {"chunk length of 2^31", huge, FileKind::Png, {}, T, 145, FileKind::Png},
        {"IEND cut by the end of the data", iend_cut, FileKind::Png, {}, T, iend_cut.size(), FileKind::Png},
        {"data ends between chunks", head(plain, 145), FileKind::Png, {}, T, 145, FileKind::Png},
        {"IHDR length is not 13", bad_ihdr, FileKind::Png, {}, I, 0, FileKind::Png},
        {"fewer than 20 bytes", head(plain, 19), FileKind::Png, {}, I, 0, FileKind::Png},
    });
}

TEST(EndFinderPdf, LastEndOfFileMarker) {
    const Bytes body = pdf_body();
    const std::uint64_t b = body.size();
    // The zeros keep the marker away from the end of the source; the cases about the very end of
    // the data build their bytes without this helper.
    auto doc = [&](std::string_view after) { return cat({body, text(after), zeros(100)}); };

    // Begins with xref, one of the words that show another revision follows an end marker.
    const std::string second_rev = "xref\n0 1\ntrailer\n<< /Prev 9 >>\nstartxref\n300\n%%EOF\n";

    // A marker ends the file unless what follows it looks like more PDF: xref, trailer, startxref,
    // a new header, or an object header with single spaces. The line end after the marker counts
    // too, so CR LF adds 2. Text that only resembles a continuation leaves the end at the earlier
    // marker, and the file still counts as complete. Without any marker, 64 bytes are invalid and
    // 65 are truncated.
    run_cases({
        {"marker and LF", doc("%%EOF\n"), FileKind::Pdf, {}, C, b + 6, FileKind::Pdf},
        {"marker and CR LF", doc("%%EOF\r\n"), FileKind::Pdf, {}, C, b + 7, FileKind::Pdf},
        {"marker and CR", doc("%%EOF\r"), FileKind::Pdf, {}, C, b + 6, FileKind::Pdf},
        {"marker alone", doc("%%EOF"), FileKind::Pdf, {}, C, b + 5, FileKind::Pdf},
        {"marker at the very end of the data", cat({body, text("%%EOF")}), FileKind::Pdf, {}, C, b + 5,
         FileKind::Pdf},
        {"two revisions", doc("%%EOF\n" + second_rev), FileKind::Pdf, {}, C, b + 6 + second_rev.size(),
         FileKind::Pdf},
        {"incremental update starting with an object", doc("%%EOF\n1 0 obj\n<<>>\nendobj\n%%EOF\n"),
         FileKind::Pdf, {}, C, b + 6 + 26, FileKind::Pdf},
        {"object header after CR LF", doc("%%EOF\r\n12 0 obj\n%%EOF"), FileKind::Pdf, {}, C, b + 7 + 14,
         FileKind::Pdf},
        {"trailer follows", doc("%%EOF\ntrailer\n%%EOF\n"), FileKind::Pdf, {}, C, b + 6 + 14, FileKind::Pdf},
        {"startxref follows", doc("%%EOF\nstartxref\n1\n%%EOF\n"), FileKind::Pdf, {}, C, b + 6 + 18, FileKind::Pdf},
        {"another header follows", doc("%%EOF\n%PDF-1.5\n%%EOF\n"), FileKind::Pdf, {}, C, b + 6 + 15,
         FileKind::Pdf},
        {"digits only", doc("%%EOF\n12345\n"), FileKind::Pdf, {}, C, b + 6, FileKind::Pdf},
        {"object header without obj", doc("%%EOF\n12 0 ob"), FileKind::Pdf, {}, C, b + 6, FileKind::Pdf},
        {"two spaces in the object header", doc("%%EOF\n12  0 obj\n%%EOF\n"), FileKind::Pdf, {}, C, b + 6,
         FileKind::Pdf},
        {"a word cut by the end of the data", cat({body, text("%%EOF\nxre")}), FileKind::Pdf, {}, C, b + 6,
         FileKind::Pdf},
        {"no marker", body, FileKind::Pdf, {}, T, b, FileKind::Pdf},
        {"no marker, 64 bytes", head(body, 64), FileKind::Pdf, {}, I, 0, FileKind::Pdf},
        {"no marker, 65 bytes", head(body, 65), FileKind::Pdf, {}, T, 65, FileKind::Pdf},
        {"marker beyond the cap", doc("%%EOF\n"), FileKind::Pdf, {0, 150, true}, T, 150, FileKind::Pdf},
    });
}

TEST(EndFinderZip, EndRecordAndOfficeKinds) {
    const std::vector<ZipEntry> plain_entries = {{"a.txt", Bytes(100, 'a')}, {"b/c.bin", Bytes(50, 1)}};
    const Bytes commented = zip(plain_entries, {"0123456789"});
    // The end record has 22 fixed bytes and the comment adds 10, so the record starts 32 bytes
    // before the end.
    const std::uint64_t commented_record = commented.size() - 32;

    const std::vector<ZipEntry> docx_entries = {
        {"[Content_Types].xml", text("<Types/>")}, {"_rels/.rels", text("<R/>")}, {"word/document.xml", text("<w/>")}};
    const std::vector<ZipEntry> xlsx_entries = {
        {"[Content_Types].xml", text("<Types/>")}, {"xl/workbook.xml", text("<wb/>")},
        {"xl/worksheets/sheet1.xml", text("<s/>")}};
    // The xl entry comes first, yet Docx is expected, so the result does not simply follow the
    // order of the entries.
    const std::vector<ZipEntry> both_entries = {{"xl/workbook.xml", text("<wb/>")},
                                                {"word/document.xml", text("<w/>")}};
    // Names too short to tell: "word" without the slash, "xl" alone.
    const std::vector<ZipEntry> short_names = {{"word", text("x")}, {"xl", text("y")}};
    const Bytes docx = zip(docx_entries);
    const Bytes xlsx = zip(xlsx_entries);
    const Bytes both = zip(both_entries);

    // A zip stored inside a zip: the inner end record does not point back at
    // a central directory ending where it starts (offsets are the inner
    // archive's), so the search goes on to the outer one.
    const Bytes nested = zip({{"inner.zip", zip(docx_entries)}, {"z.txt", text("zz")}});

    // Holds the same entries as docx, but the table expects plain Zip: with ZIP64 marks the end is
    // accepted and the entry names do not refine the kind.
    const Bytes zip64 = zip(docx_entries, {"", true});

    Bytes no_record = zip(plain_entries);
    // Without a comment the end record is exactly 22 bytes, so this removes it and leaves the
    // central directory whole.
    no_record.resize(no_record.size() - 22);

    // Drops 6 of the 10 comment bytes. The record itself is intact but announces more than the
    // data holds, so the result must be truncated.
    const Bytes short_comment = head(commented, commented.size() - 6);

    // The wanted mask applies to the kind the archive turns out to be, not to the kind asked for.
    // A docx measured as Zip passes with only_docx and is invalid with only_zip.
    constexpr KindMask only_zip = kind_bit(FileKind::Zip);
    constexpr KindMask only_docx = kind_bit(FileKind::Docx);
    constexpr KindMask only_xlsx = kind_bit(FileKind::Xlsx);

    // The kind is refined only once a usable end record is found, so the docx cut at 100 bytes
    // stays Zip. Truncated archives take the whole available length, except that 64 bytes without
    // a record are too few and become invalid.
    run_cases({
        {"comment of 10 bytes: ends 32 bytes after the record", cat({commented, zeros(100)}), FileKind::Zip, {}, C,
         commented_record + 32, FileKind::Zip},
        {"ends exactly where the source ends", commented, FileKind::Zip, {}, C, commented.size(), FileKind::Zip},
        {"plain zip with only zip wanted", commented, FileKind::Zip, {0, UINT64_MAX, false, only_zip}, C,
         commented.size(), FileKind::Zip},
        {"docx", docx, FileKind::Zip, {}, C, docx.size(), FileKind::Docx},
        {"docx asked as zip, only zip wanted", docx, FileKind::Zip, {0, UINT64_MAX, false, only_zip}, I, 0,
         FileKind::Zip},
        {"docx with only docx wanted", docx, FileKind::Zip, {0, UINT64_MAX, false, only_docx}, C, docx.size(),
         FileKind::Docx},
        {"docx with only xlsx wanted", docx, FileKind::Zip, {0, UINT64_MAX, false, only_xlsx}, I, 0,
         FileKind::Zip},
        {"plain zip with only docx wanted", commented, FileKind::Zip, {0, UINT64_MAX, false, only_docx}, I, 0,
         FileKind::Zip},
        {"xlsx", xlsx, FileKind::Zip, {}, C, xlsx.size(), FileKind::Xlsx},
        {"xlsx asked as xlsx", xlsx, FileKind::Xlsx, {0, UINT64_MAX, false, only_xlsx}, C, xlsx.size(),
         FileKind::Xlsx},
        {"entries of both kinds", both, FileKind::Zip, {}, C, both.size(), FileKind::Docx},
        {"names too short to tell", zip(short_names), FileKind::Zip, {}, C, zip(short_names).size(),
         FileKind::Zip},
        {"zip inside a zip", nested, FileKind::Zip, {}, C, nested.size(), FileKind::Zip},
        {"ZIP64-marked record: accepted, not refined", cat({zip64, zeros(30)}), FileKind::Zip, {}, C, zip64.size(),
         FileKind::Zip},
        {"no end record", no_record, FileKind::Zip, {}, T, no_record.size(), FileKind::Zip},
        {"no end record, 64 bytes", head(no_record, 64), FileKind::Zip, {}, I, 0, FileKind::Zip},
        {"comment cut by the end of the data", short_comment, FileKind::Zip, {}, T, short_comment.size(),
         FileKind::Zip},
        {"record cut by the end of the data", head(commented, commented_record + 10), FileKind::Zip, {}, T,
         commented_record + 10, FileKind::Zip},
        {"docx cut by a cap", docx, FileKind::Zip, {0, 100, true}, T, 100, FileKind::Zip},
    });
}

TEST(EndFinderXml, TextRunEndingInTag) {
    const std::string doc = "<?xml version=\"1.0\"?>\n<root><a>b</a></root>";
    const std::uint64_t n = doc.size();
    Bytes long_doc = text("<?xml version=\"1.0\"?>\n<r>");
    while (long_doc.size() < 3000) put(long_doc, "<item>value</item>\n");
    // The cap of 998 keeps this closing tag out of reach. The window then ends with the first 4
    // bytes of an item that starts at 994, so that item has no '>' inside it.
    put(long_doc, "</r>\n");

    // The end is the last '>' in the text run, plus one LF if it follows directly; words after
    // that are dropped. A result shorter than 16 bytes is invalid: the first short document has
    // 12, the other exactly 16.
    run_cases({
        {"followed by zeros: after the last '>' and its LF", cat({text(doc + "\n"), zeros(50)}), FileKind::Xml, {},
         C, n + 1, FileKind::Xml},
        {"no LF after the last '>'", cat({text(doc), zeros(50)}), FileKind::Xml, {}, C, n, FileKind::Xml},
        {"text after the last tag is dropped", cat({text(doc + "\n trailing words"), zeros(5)}), FileKind::Xml, {},
         C, n + 1, FileKind::Xml},
        {"ends where the source ends", text(doc + "\n"), FileKind::Xml, {}, C, n + 1, FileKind::Xml},
        {"shorter than 16 bytes", cat({text("<?xml?><a/>\n"), zeros(50)}), FileKind::Xml, {}, I, 0, FileKind::Xml},
        {"exactly 16 bytes", cat({text("<?xml?><abcdef/>"), zeros(50)}), FileKind::Xml, {}, C, 16, FileKind::Xml},
        {"no '>' at all", cat({text("<?xml version"), zeros(50)}), FileKind::Xml, {}, I, 0, FileKind::Xml},
        // Items of 19 bytes from 25 on: the last '>' before 998 closes the item at 975..993.
        {"cut by the cap: truncated at the last tag before it", long_doc, FileKind::Xml, {0, 998, true}, T, 994,
         FileKind::Xml},
        {"xml not wanted", text(doc), FileKind::Xml, {0, UINT64_MAX, false, kind_bit(FileKind::Txt)}, I, 0,
         FileKind::Xml},
    });
}

TEST(EndFinderTxt, TextRun) {
    // Repeats whole 19-byte lines until there are enough, then cuts to exactly n bytes, so the run
    // may end in the middle of a word.
    auto prose = [](std::size_t n) {
        Bytes b;
        while (b.size() < n) put(b, "some words of text\n");
        b.resize(n);
        return b;
    };
    // A text run needs at least 256 bytes. The accented row adds 3 control characters and 5 bytes
    // of UTF-8 to 300, giving 308. The last two rows differ only in the flag: a run that fills a
    // window capped by the maximum size may go on beyond it and is truncated, while the same limit
    // as the end of the data makes it complete.
    run_cases({
        {"255 bytes", cat({prose(255), zeros(10)}), FileKind::Txt, {}, I, 0, FileKind::Txt},
        {"256 bytes", cat({prose(256), zeros(10)}), FileKind::Txt, {}, C, 256, FileKind::Txt},
        {"stops at a control byte", cat({prose(400), Bytes{0x07}, prose(400)}), FileKind::Txt, {}, C, 400,
         FileKind::Txt},
        {"stops at DEL", cat({prose(400), Bytes{0x7F}, prose(400)}), FileKind::Txt, {}, C, 400, FileKind::Txt},
        {"UTF-8 and TAB, CR, LF are text", cat({prose(300), text("\t\r\n\xC3\xA7\xC3\xA3o"), zeros(1)}),
         FileKind::Txt, {}, C, 308, FileKind::Txt},
        {"runs to the end of the source", prose(300), FileKind::Txt, {}, C, 300, FileKind::Txt},
        {"reaches a window limited by the maximum size", prose(1000), FileKind::Txt, {0, 500, true}, T, 500,
         FileKind::Txt},
        {"a limit that is where the data ends", prose(1000), FileKind::Txt, {0, 500, false}, C, 500,
         FileKind::Txt},
    });
}

TEST(EndFinderMp4, TopLevelBoxes) {
    Bytes movie = ftyp();
    put_box(movie, "moov", 100);
    put_box(movie, "mdat", 1000);
    // ftyp takes 24 bytes, moov 8 + 100 and mdat 8 + 1000. The offset after moov, 24 + 108 = 132,
    // is where the broken cases below stop.
    ASSERT_EQ(movie.size(), 1140u);

    Bytes no_moov = ftyp();
    // Without moov the boxes are well formed but hold no index of the movie, so the verdict rests
    // on how the walk ends.
    put_box(no_moov, "free", 20);
    put_box(no_moov, "mdat", 1000);

    Bytes open_mdat = ftyp();
    put_box(open_mdat, "moov", 100);
    // Size 0 means that the box runs to the end of the file, so the walk can only take the limit
    // as its end.
    put_be32(open_mdat, 0);
    put(open_mdat, "mdat");
    put_fill(open_mdat, 500, 0x44);

    Bytes large = ftyp();
    put_box(large, "moov", 100);
    put_be32(large, 1);
    put(large, "mdat");
    // A 32-bit size of 1 moves the real size into 8 bytes after the type. It includes the 16-byte
    // header, hence 1000 + 16.
    put_be64(large, 1016);
    put_fill(large, 1000, 0x44);

    Bytes large_zero = ftyp();
    put_box(large_zero, "moov", 100);
    put_be32(large_zero, 1);
    put(large_zero, "mdat");
    // Adding a size of 0 would leave the walk at the same box forever, so it has to stop at 132.
    put_be64(large_zero, 0);
    put_fill(large_zero, 100, 0x44);

    Bytes small_box = ftyp();
    put_box(small_box, "moov", 100);
    // A box size counts its own 8-byte header, so 4 is impossible and the walk must not step by
    // it.
    put_be32(small_box, 4);
    put(small_box, "free");
    put(small_box, zeros(40));

    Bytes moov_first;
    // A valid box, but not one accepted at the start of a file.
    put_box(moov_first, "moov", 100);
    put(moov_first, zeros(20));

    Bytes unknown_first;
    put_box(unknown_first, "abcd", 100);

    // Zeros after the boxes end the walk: with moov seen the file is complete, without it
    // truncated at the same point. Boxes that end exactly with the data are complete even without
    // moov. An unacceptable first box is invalid, while a fault further on keeps the boxes before
    // it.
    run_cases({
        {"ftyp, moov, mdat, then zeros", cat({movie, zeros(64)}), FileKind::Mp4, {}, C, 1140, FileKind::Mp4},
        {"without moov: truncated where the zeros begin", cat({no_moov, zeros(64)}), FileKind::Mp4, {}, T,
         no_moov.size(), FileKind::Mp4},
        {"boxes end exactly where the data ends", no_moov, FileKind::Mp4, {}, C, no_moov.size(), FileKind::Mp4},
        {"mdat of size 0 runs to the limit", open_mdat, FileKind::Mp4, {}, C, open_mdat.size(), FileKind::Mp4},
        {"mdat of size 0 cut by the cap", open_mdat, FileKind::Mp4, {0, 400, true}, T, 400, FileKind::Mp4},
        {"64-bit box size", cat({large, zeros(64)}), FileKind::Mp4, {}, C, large.size(), FileKind::Mp4},
        {"64-bit box size of 0 does not loop", large_zero, FileKind::Mp4, {}, T, 132, FileKind::Mp4},
        {"box size below 8 after the first", small_box, FileKind::Mp4, {}, T, 132, FileKind::Mp4},
        {"box beyond the limit", cat({movie, zeros(64)}), FileKind::Mp4, {0, 1000, true}, T, 1000, FileKind::Mp4},
        {"moov as the first box", moov_first, FileKind::Mp4, {}, I, 0, FileKind::Mp4},
        {"unknown first box", unknown_first, FileKind::Mp4, {}, I, 0, FileKind::Mp4},
        {"fewer than 8 bytes", head(movie, 7), FileKind::Mp4, {}, I, 0, FileKind::Mp4},
    });
}

TEST(EndFinderMp3, Frames) {
    const Bytes three = mp3_frames(3);
    // Each unpadded frame is 417 bytes, so three make 1251.
    ASSERT_EQ(three.size(), 1251u);

    Bytes padded = mp3_frames(2);
    put(padded, {0xFF, 0xFB, 0x92, 0x00});  // padding bit: 418 bytes
    // With the 4 header bytes this makes 418. A walk that ignored the padding bit would end one
    // byte short of the expected 2 * 417 + 418 = 1252.
    put_fill(padded, 414, 0x55);

    // Three frames in a row are required, and an ID3v2 tag does not make up for a missing one. The
    // tag adds 10 + 100 bytes, and its footer 10 more; a trailing ID3v1 tag adds 128. In the cut
    // cases 1351 lies 100 bytes into the fourth frame, and the length is the limit rather than the
    // last whole frame.
    run_cases({
        {"two frames", cat({mp3_frames(2), zeros(200)}), FileKind::Mp3, {}, I, 0, FileKind::Mp3},
        {"three frames", cat({three, zeros(200)}), FileKind::Mp3, {}, C, 1251, FileKind::Mp3},
        {"three frames, the last one padded", cat({padded, zeros(200)}), FileKind::Mp3, {}, C, 1252,
         FileKind::Mp3},
        {"frames end where the source ends", three, FileKind::Mp3, {}, C, 1251, FileKind::Mp3},
        {"trailing ID3v1 tag", cat({three, id3v1(), zeros(50)}), FileKind::Mp3, {}, C, 1379, FileKind::Mp3},
        {"ID3v1 tag ending the source", cat({three, id3v1()}), FileKind::Mp3, {}, C, 1379, FileKind::Mp3},
        {"ID3v2 tag", cat({id3v2(100, false), three, zeros(50)}), FileKind::Mp3, {}, C, 110 + 1251, FileKind::Mp3},
        {"ID3v2 tag with footer", cat({id3v2(100, true), three, zeros(50)}), FileKind::Mp3, {}, C, 120 + 1251,
         FileKind::Mp3},
        {"ID3v2 tag and two frames", cat({id3v2(100, true), mp3_frames(2), zeros(50)}), FileKind::Mp3, {}, I, 0,
         FileKind::Mp3},
        {"ID3v2 tag running past the data", cat({id3v2(100, false)}), FileKind::Mp3, {}, I, 0, FileKind::Mp3},
        {"frames cut by the cap", mp3_frames(5), FileKind::Mp3, {0, 1351, true}, T, 1351, FileKind::Mp3},
        {"data ends inside the fourth frame", head(mp3_frames(5), 1351), FileKind::Mp3, {}, T, 1351,
         FileKind::Mp3},
        {"fewer than 10 bytes", Bytes{0xFF, 0xFB, 0x90, 0x00, 0, 0, 0, 0, 0}, FileKind::Mp3, {}, I, 0,
         FileKind::Mp3},
    });
}

TEST(EndFinderRar, BlockWalk) {
    const Bytes v5 = rar5(100);
    ASSERT_EQ(v5.size(), 154u);
    const Bytes v5_two_blocks = cat({kRar5Marker, rar5_block(1), rar5_block(2, 100, 20)});
    // The offset after two good blocks, which is where a bad third header must leave the length.
    ASSERT_EQ(v5_two_blocks.size(), 146u);

    Bytes bad_vint = kRar5Marker;
    put(bad_vint, {0, 0, 0, 0});
    // The top bit of each byte in a RAR 5 integer says that another follows. Eleven such bytes
    // exceed the ten that a 64-bit value can need, so reading must give up.
    put_fill(bad_vint, 11, 0x80);
    put(bad_vint, zeros(20));

    Bytes bad_vint_later = v5_two_blocks;
    put(bad_vint_later, {0, 0, 0, 0});
    // The same endless integer after two good blocks. Unlike an unknown header type there, it
    // makes the whole file invalid instead of truncated at 146.
    put_fill(bad_vint_later, 11, 0xFF);
    put(bad_vint_later, zeros(20));

    Bytes zero_header = kRar5Marker;
    // Four checksum bytes, then a header size of 0, which could not even hold the type field that
    // must follow.
    put(zero_header, {0, 0, 0, 0, 0x00, 0x01, 0x00});
    put(zero_header, zeros(20));

    const Bytes old = rar_old(100);
    // The 7-byte marker and a 13-byte block end at 20, the file block with its data at 160, and a
    // 7-byte end block at 167.
    ASSERT_EQ(old.size(), 167u);
    const Bytes old_bad_type = cat({kRarOldMarker, rar_old_block(0x73, 13), rar_old_block(0x7C, 7), zeros(20)});
    const Bytes old_bad_first = cat({kRarOldMarker, rar_old_block(0x70, 13), zeros(20)});
    // The hand-written header has type 0x74 and the little-endian size 6, one less than the 7
    // bytes that every older block header occupies.
    const Bytes old_small_head = cat({kRarOldMarker, rar_old_block(0x73, 13), Bytes{0, 0, 0x74, 0, 0, 6, 0},
                                      zeros(20)});

    // Only an end-of-archive block makes an archive complete; data that stops cleanly between
    // blocks is still truncated. An unknown type or bad size in the first block is invalid, while
    // after a good block the length falls back to the end of that block, 146 for RAR 5 and 20 for
    // the older format. A data area that crosses the cap yields the cap, and a bare marker is
    // invalid.
    run_cases({
        {"RAR 5 ending with its end-of-archive block", cat({v5, zeros(100)}), FileKind::Rar, {}, C, 154,
         FileKind::Rar},
        {"RAR 5 ending where the source ends", v5, FileKind::Rar, {}, C, 154, FileKind::Rar},
        {"RAR 5, header type 7 after two good blocks", cat({v5_two_blocks, rar5_block(7), kRar5End}), FileKind::Rar,
         {}, T, 146, FileKind::Rar},
        {"RAR 5, header type 7 first", cat({kRar5Marker, rar5_block(7), kRar5End}), FileKind::Rar, {}, I, 0,
         FileKind::Rar},
        {"RAR 5, header size 0 first", zero_header, FileKind::Rar, {}, I, 0, FileKind::Rar},
        {"RAR 5, data ends after two blocks", v5_two_blocks, FileKind::Rar, {}, T, 146, FileKind::Rar},
        {"RAR 5, data area beyond the limit", v5, FileKind::Rar, {0, 100, true}, T, 100, FileKind::Rar},
        {"RAR 5, size integer longer than ten bytes", bad_vint, FileKind::Rar, {}, I, 0, FileKind::Rar},
        {"RAR 5, broken integer after good blocks", bad_vint_later, FileKind::Rar, {}, I, 0, FileKind::Rar},
        {"older RAR", cat({old, zeros(100)}), FileKind::Rar, {}, C, 167, FileKind::Rar},
        {"older RAR, unknown block type after a good block", old_bad_type, FileKind::Rar, {}, T, 20,
         FileKind::Rar},
        {"older RAR, unknown first block", old_bad_first, FileKind::Rar, {}, I, 0, FileKind::Rar},
        {"older RAR, header size below 7", old_small_head, FileKind::Rar, {}, T, 20, FileKind::Rar},
        {"older RAR, data beyond the limit", old, FileKind::Rar, {0, 120, true}, T, 120, FileKind::Rar},
        {"older RAR, data ends after the file block", head(old, 160), FileKind::Rar, {}, T, 160, FileKind::Rar},
        {"seven bytes", kRarOldMarker, FileKind::Rar, {}, I, 0, FileKind::Rar},
    });
}

}  // namespace
}  // namespace quarno::carve
