// The end finders on structures that straddle the window's 1 MiB growth step:
// a marker split across two reads must still be found, and a walk that reads
// past the first step must not lose its place.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <numeric>
#include <thread>
#include <optional>
#include <random>
#include <string>

#include "carve/end_walk.hpp"
#include "carve/text_run.hpp"
#include "carve/zip_records.hpp"
#include "core/piece_pool.hpp"
#include "end_fixtures.hpp"

namespace quarno::carve {
namespace {

using namespace testing;

constexpr std::uint64_t kStep = source::kWindowGrowStep;
static_assert(kStep == MiB);

// Bytes of `fill` that bring `b` to exactly `size` bytes.
void pad_to(Bytes& b, std::uint64_t size, std::uint8_t fill) {
    ASSERT_LE(b.size(), size);
    b.resize(size, fill);
}

void expect(const Bytes& bytes, FileKind kind, CarveStatus status, std::uint64_t length,
            FileKind result_kind, const Run& run = {}) {
    for (const std::uint64_t base : {std::uint64_t(0), std::uint64_t(4093)}) {
        SCOPED_TRACE("base " + std::to_string(base));
        Bytes image(base, 0xEE);
        put(image, bytes);
        Run r = run;
        r.base = base;
        const Measured m = measure(image, kind, r);
        EXPECT_EQ(status_name(m.end.status), std::string(status_name(status)));
        if (status != CarveStatus::Invalid) {
            EXPECT_EQ(m.end.length, length);
        }
        EXPECT_EQ(file_kind_name(m.end.kind), file_kind_name(result_kind));
        EXPECT_LE(m.prefix, m.limit);
    }
}

// SOI up to the start of the scan data (156 bytes).
Bytes jpeg_head() {
    Bytes b = jpeg({});
    b.resize(b.size() - 2);
    return b;
}

TEST(EndFinderGrowth, JpegStuffedByteSplitAcrossReads) {
    Bytes b = jpeg_head();
    put(b, scan_data(kStep - 1 - b.size()));
    ASSERT_EQ(b.size(), kStep - 1);
    put(b, {0xFF, 0x00});  // 0xFF is the last byte of the first read
    put(b, scan_data(1000, 3));
    put(b, {0xFF, 0xD9});
    expect(cat({b, zeros(100)}), FileKind::Jpg, CarveStatus::Complete, b.size(), FileKind::Jpg);
}

TEST(EndFinderGrowth, JpegEndMarkerSplitAcrossReads) {
    Bytes b = jpeg_head();
    put(b, scan_data(kStep - 1 - b.size()));
    put(b, {0xFF, 0xD9});
    expect(cat({b, zeros(100)}), FileKind::Jpg, CarveStatus::Complete, kStep + 1, FileKind::Jpg);
    // The end marker is also the last thing the source holds.
    expect(b, FileKind::Jpg, CarveStatus::Complete, kStep + 1, FileKind::Jpg);
}

TEST(EndFinderGrowth, JpegSegmentHeaderSplitAcrossReads) {
    // An APP segment pushes the next marker's length field over the step.
    Bytes b = {0xFF, 0xD8};
    put_segment(b, 0xE1, 60000);
    while (b.size() + 60004 < kStep - 2) put_segment(b, 0xE2, 60000);
    put_segment(b, 0xE3, kStep - 2 - b.size() - 4);
    ASSERT_EQ(b.size(), kStep - 2);
    put_segment(b, 0xDB, 65);  // FF DB at the end of the first read, its length after it
    put_segment(b, 0xDA, 10);
    put(b, scan_data(500));
    put(b, {0xFF, 0xD9});
    expect(cat({b, zeros(10)}), FileKind::Jpg, CarveStatus::Complete, b.size(), FileKind::Jpg);
}

TEST(EndFinderGrowth, PngChunkHeaderSplitAcrossReads) {
    Bytes b = png_head();
    put_chunk(b, "IDAT", kStep - 6 - b.size() - 12);
    ASSERT_EQ(b.size(), kStep - 6);
    put_chunk(b, "IDAT", 5000);
    put_chunk(b, "IEND", 0);
    expect(cat({b, zeros(10)}), FileKind::Png, CarveStatus::Complete, b.size(), FileKind::Png);
}

TEST(EndFinderGrowth, PdfMarkerSplitAcrossReads) {
    for (std::uint64_t split = 1; split <= 4; ++split) {
        SCOPED_TRACE("marker bytes before the step: " + std::to_string(split));
        Bytes b = pdf_body();
        pad_to(b, kStep - split, ' ');
        put(b, "%%EOF\n");
        expect(cat({b, zeros(100)}), FileKind::Pdf, CarveStatus::Complete, b.size(), FileKind::Pdf);
    }
}

TEST(EndFinderGrowth, PdfSecondRevisionAfterTheStep) {
    Bytes b = pdf_body();
    put(b, "%%EOF\n");
    put(b, "1 0 obj\n");
    pad_to(b, 3 * kStep / 2, ' ');
    put(b, "\nendobj\nxref\n0 1\ntrailer\n<<>>\nstartxref\n9\n%%EOF\r\n");
    expect(cat({b, zeros(100)}), FileKind::Pdf, CarveStatus::Complete, b.size(), FileKind::Pdf);
}

TEST(EndFinderGrowth, PdfLookAheadNearTheLimitIsStillRead) {
    // The first read stops 5 bytes after the marker's start; the limit lies 3
    // bytes further. The CR LF after the marker are still part of the file.
    Bytes b = pdf_body();
    pad_to(b, kStep - 5, ' ');
    put(b, "%%EOF\r\nxref\n");
    put(b, zeros(100));
    expect(b, FileKind::Pdf, CarveStatus::Complete, kStep + 2, FileKind::Pdf, {0, kStep + 3, true});
}

TEST(EndFinderGrowth, ZipEndRecordSplitAcrossReads) {
    // One stored entry named "a": local header 31 bytes, central entry 47 bytes.
    for (std::uint64_t split = 1; split <= 3; ++split) {
        SCOPED_TRACE("record bytes before the step: " + std::to_string(split));
        const Bytes z = zip({{"a", Bytes(kStep - split - 78, 'x')}}, {"hello"});
        ASSERT_EQ(z.size(), kStep - split + 27);
        expect(cat({z, zeros(100)}), FileKind::Zip, CarveStatus::Complete, z.size(), FileKind::Zip);
    }
}

TEST(EndFinderGrowth, DocxCentralDirectoryAfterTheStep) {
    const Bytes z = zip({{"[Content_Types].xml", Bytes(kStep, 'x')}, {"word/document.xml", text("<w/>")}});
    expect(cat({z, zeros(100)}), FileKind::Zip, CarveStatus::Complete, z.size(), FileKind::Docx);
    expect(cat({z, zeros(100)}), FileKind::Zip, CarveStatus::Invalid, 0, FileKind::Docx,
           {0, UINT64_MAX, false, kind_bit(FileKind::Zip)});
}

TEST(EndFinderGrowth, TextRunsAcrossReads) {
    Bytes prose;
    while (prose.size() < 3 * kStep / 2) put(prose, "lines of plain words\n");
    expect(cat({prose, zeros(10)}), FileKind::Txt, CarveStatus::Complete, prose.size(), FileKind::Txt);
    expect(prose, FileKind::Txt, CarveStatus::Truncated, kStep + 100, FileKind::Txt, {0, kStep + 100, true});

    Bytes xml = text("<?xml version=\"1.0\"?>\n<r>");
    while (xml.size() < 3 * kStep / 2) put(xml, "<i>v</i>\n");
    put(xml, "</r>\n");
    expect(cat({xml, text("tail without tags"), zeros(10)}), FileKind::Xml, CarveStatus::Complete, xml.size(),
           FileKind::Xml);
}

TEST(EndFinderGrowth, Mp3FramesAcrossReads) {
    // An ID3v2 tag that puts the fourth frame's header across the step.
    const std::uint32_t tag = std::uint32_t(kStep - 2 - 10 - 3 * kFrameLen);
    const Bytes b = cat({id3v2(tag, false), mp3_frames(6), id3v1()});
    expect(cat({b, zeros(10)}), FileKind::Mp3, CarveStatus::Complete, b.size(), FileKind::Mp3);
}

TEST(EndFinderGrowth, Mp4AndRarLookAheadsDoNotGrowTheWindow) {
    // Box and block headers are looked at with direct reads: measuring a
    // large file leaves the window holding only what the start needed.
    Bytes movie = ftyp();
    put_box(movie, "moov", 100);
    put_box(movie, "mdat", 3 * kStep);
    {
        const auto src = source_of(cat({movie, zeros(64)}));
        const Measured m = measure(*src, FileKind::Mp4);
        EXPECT_EQ(m.end.status, CarveStatus::Complete);
        EXPECT_EQ(m.end.length, movie.size());
        EXPECT_EQ(m.prefix, 0u);
    }
    const Bytes rar = rar5(3 * kStep);
    {
        const auto src = source_of(cat({rar, zeros(64)}));
        const Measured m = measure(*src, FileKind::Rar);
        EXPECT_EQ(m.end.status, CarveStatus::Complete);
        EXPECT_EQ(m.end.length, rar.size());
        EXPECT_LE(m.prefix, kStep);
    }
}

TEST(EndFinderGrowth, LongScansCrossManyGrowthSteps) {
    // Entropy-coded data and prose over many 1 MiB growth steps end exactly
    // where the data does. (Their speed is the carving benchmark's business.)
    Bytes b = jpeg_head();
    put(b, scan_data(24 * MiB));
    put(b, {0xFF, 0xD9});
    expect(b, FileKind::Jpg, CarveStatus::Complete, b.size(), FileKind::Jpg);
    Bytes none = pdf_body();
    none.resize(24 * MiB, ' ');
    expect(none, FileKind::Pdf, CarveStatus::Truncated, none.size(), FileKind::Pdf);
}

}  // namespace
}  // namespace quarno::carve

namespace quarno::carve {
namespace {

// What a scan that skips text walks relies on: inside a run of text longer
// than the window, a text walk is cut by the window, and the run's end found
// from where the walk stopped is the first non-text byte (or the source's end).
TEST(TextRunEnd, WalksCutByTheWindowAndTheRunsEnd) {
    const std::uint64_t window = 2 * MiB;
    Bytes prose;
    while (prose.size() < 5 * MiB + 777) put(prose, "several plain words on a line\n");
    struct Case {
        const char* what;
        Bytes image;
        std::uint64_t run_end;
    };
    const Case cases[] = {
        {"ended by a zero", cat({prose, zeros(4096)}), prose.size()},
        {"ended by DEL", cat({prose, Bytes{0x7F}, prose}), prose.size()},
        {"to the source's end", prose, prose.size()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto src = source_of(c.image);
        for (const std::uint64_t b : {std::uint64_t(0), std::uint64_t(512), MiB - 512, 3 * MiB}) {
            const Measured m = measure(*src, FileKind::Txt, {b, window, true});
            if (b + window < c.run_end) {
                EXPECT_EQ(status_name(m.end.status), std::string("truncated")) << b;
                EXPECT_EQ(m.end.length, window) << b;
                EXPECT_EQ(text_run_end(*src, b + m.end.length), c.run_end) << b;
            } else {
                EXPECT_EQ(status_name(m.end.status), std::string("complete")) << b;
                EXPECT_EQ(b + m.end.length, c.run_end) << b;
            }
        }
        EXPECT_EQ(text_run_end(*src, c.image.size() + 10), c.image.size() + 10);  // past the end: where it starts
    }
}

}  // namespace
}  // namespace quarno::carve

// The pattern search the walks and the streamed searches share, held to a
// plain search: buffers drawn from the patterns' own bytes, so that partial
// matches, matches at either end and matches cut by `end` come often.
TEST(FindBytes, FindsWhatAPlainSearchFinds) {
    const std::vector<std::vector<std::uint8_t>> patterns = {
        {0x50, 0x4B, 0x05, 0x06}, {'%', '%', 'E', 'O', 'F'}, {0x50, 0x4B}, {0x50}};
    const std::uint8_t alphabet[] = {0x50, 0x4B, 0x05, 0x06, '%', 'E', 'O', 'F', 0x00};
    std::mt19937 rng(7);
    for (int round = 0; round < 20000; ++round) {
        std::vector<std::uint8_t> buf(rng() % 100);
        for (auto& b : buf) b = alphabet[rng() % sizeof alphabet];
        const auto& pat = patterns[rng() % patterns.size()];
        const std::uint64_t end = buf.empty() ? 0 : rng() % (buf.size() + 1);
        const std::uint64_t from = rng() % (end + 2);
        std::optional<std::uint64_t> want;
        if (from <= end) {
            const auto it = std::search(buf.begin() + static_cast<std::ptrdiff_t>(from),
                                        buf.begin() + static_cast<std::ptrdiff_t>(end), pat.begin(), pat.end());
            if (it != buf.begin() + static_cast<std::ptrdiff_t>(end)) want = static_cast<std::uint64_t>(it - buf.begin());
        }
        ASSERT_EQ(quarno::carve::walk::find_bytes(buf.data(), from, end, pat.data(), pat.size()), want)
            << "round " << round << ", from " << from << ", end " << end;
    }
}

TEST(TextRunEnd, TheFastScanStopsWhereTheByteTableSays) {
    // Every byte value, at every place of a buffer longer than two of the
    // scan's steps, among text bytes of both halves of the table.
    std::vector<std::uint8_t> text(40);
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<std::uint8_t>(i % 2 ? 'a' + i : 0x80 + i);
    text[5] = '\t';
    text[17] = '\n';
    text[33] = '\r';
    for (int b = 0; b < 256; ++b) {
        for (std::size_t at = 0; at < text.size(); ++at) {
            std::vector<std::uint8_t> buf = text;
            buf[at] = static_cast<std::uint8_t>(b);
            const std::size_t want = quarno::carve::kTextByte[static_cast<std::size_t>(b)] ? buf.size() : at;
            const std::uint8_t* got = quarno::carve::find_non_text(buf.data(), buf.data() + buf.size());
            ASSERT_EQ(static_cast<std::size_t>(got - buf.data()), want) << "byte " << b << " at " << at;
        }
    }
}

namespace quarno::carve {
namespace {

using namespace testing;

// An archive cut short (its local header and some data, no central
// directory), then what follows it on the medium.
Bytes cut_archive(const Bytes& after) {
    Bytes z = zip({{"a.bin", scan_data(3000)}});
    z.resize(1500);
    return cat({z, after});
}

TEST(ZipEndWithoutRecord, TellsTheWalksOutcomeOrLeavesItToTheWalk) {
    const Bytes other = zip({{"b.txt", text("other archive")}});  // its record does not close ours
    Bytes straddling = cut_archive(Bytes(MiB - 1500 - 2, 0x11));  // other's record across the first read
    put(straddling, other);
    Bytes other_record_near_the_limit = cut_archive(Bytes(2 * MiB, 0x22));
    other_record_near_the_limit.resize(3 * MiB - 10);
    put(other_record_near_the_limit, Bytes{0x50, 0x4B, 0x05, 0x06});  // 22 bytes do not fit before the limit
    Bytes zip64 = cut_archive(Bytes(5000, 0x33));
    put(zip64, zip({{"c", text("c")}}, {.zip64_offset = true}));
    struct Case {
        const char* what;
        Bytes bytes;
        std::uint64_t limit;
        KindMask wanted;
        bool told;  // the shortcut gives an outcome (else it leaves it to the walk)
    };
    const std::vector<Case> cases = {
        {"no record at all", cut_archive(Bytes(3 * MiB, 0x44)), 3 * MiB, kAllKinds, true},
        {"only another archive's record", cut_archive(other), 2 * MiB, kAllKinds, true},
        {"another's record across two reads", straddling, 2 * MiB, kAllKinds, true},
        {"zip not wanted", cut_archive(Bytes(MiB, 0)), MiB, kind_bit(FileKind::Docx), true},
        {"fewer than 65 bytes", cut_archive({}), 40, kAllKinds, true},
        {"its own record", cat({zip({{"a.bin", scan_data(3000)}}), Bytes(MiB, 0)}), MiB, kAllKinds, false},
        {"its own record across two reads", cat({zip({{"a", Bytes(MiB - 2 - 78, 'x')}}, {"hello"}), Bytes(MiB, 0)}), 2 * MiB,
         kAllKinds, false},
        {"a record cut by the limit", other_record_near_the_limit, 3 * MiB, kAllKinds, false},
        {"a zip64 record", zip64, MiB, kAllKinds, false},
    };
    PiecePool pool(3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes image = c.bytes;
        if (image.size() < c.limit + 100) image.resize(c.limit + 100, 0x55);
        const auto src = source_of(image);
        const Measured walked = measure(*src, FileKind::Zip, {0, c.limit, true, c.wanted});
        // Searched in one go, and side by side in ranges: some a read long
        // or longer, some whose borders fall inside each record's signature
        // or just after it.
        std::vector<SpreadSearch> spreads = {{}, {&pool, MiB - 1}, {&pool, MiB + 1}, {&pool, 4 * MiB}};
        const Bytes record = {0x50, 0x4B, 0x05, 0x06};
        for (auto at = std::search(image.begin(), image.end(), record.begin(), record.end()); at != image.end();
             at = std::search(at + 1, image.end(), record.begin(), record.end()))
            for (std::uint64_t past : {1, 2, 3, 4, 10})
                spreads.push_back({&pool, static_cast<std::uint64_t>(at - image.begin()) + past});
        for (const SpreadSearch& spread : spreads) {
            SCOPED_TRACE(spread.pool == nullptr ? std::string("in one go") : "ranges of " + std::to_string(spread.range));
            const auto told = zip_end_without_record(*src, 0, c.limit, c.wanted, spread);
            ASSERT_EQ(told.has_value(), c.told);
            if (!told) continue;
            EXPECT_EQ(status_name(told->status), std::string(status_name(walked.end.status)));
            EXPECT_EQ(told->kind, walked.end.kind);
            if (walked.end.status != CarveStatus::Invalid) EXPECT_EQ(told->length, walked.end.length);
        }
    }
}

// An end record at `at` whose central directory ends where it starts for an
// archive at `base`: it closes that archive.
void put_record_closing(Bytes& image, std::uint64_t at, std::uint64_t base) {
    Bytes r = {0x50, 0x4B, 0x05, 0x06, 0, 0, 0, 0, 0, 0, 0, 0};
    put_le32(r, 10);                                         // central directory size
    put_le32(r, static_cast<std::uint32_t>(at - base - 10));  // and offset: it ends at `at`
    put_le16(r, 0);
    std::copy(r.begin(), r.end(), image.begin() + static_cast<std::ptrdiff_t>(at));
}

// A medium where archives cut short lie close together, with records that
// close other archives scattered about, two of them across the border of a
// span that an earlier search read whole, and a ZIP64 one.
Bytes archives_close_together() {
    Bytes image = cut_archive(Bytes(5 * MiB, 0x44));
    put_record_closing(image, MiB - 2, 64 << 10);            // past the end of the search at 0 with 1 MiB
    put_record_closing(image, 3 * MiB - 2, 5 * MiB / 2);     // before the search at 3 MiB
    const Bytes other = zip({{"b.txt", text("other archive")}});
    std::copy(other.begin(), other.end(), image.begin() + 3 * MiB / 2);
    const Bytes cut = cut_archive({});
    for (std::uint64_t at : {3 * MiB + 512, 3 * MiB + 4096, 3 * MiB + 70000})
        std::copy(cut.begin(), cut.end(), image.begin() + static_cast<std::ptrdiff_t>(at));
    const Bytes z64 = zip({{"c", text("c")}}, {.zip64_offset = true});
    std::copy(z64.begin(), z64.end(), image.begin() + 4 * MiB + 300);
    std::mt19937 rng(11);
    for (int i = 0; i < 40; ++i) {
        const std::uint64_t at = 100000 + rng() % (5 * MiB - 200000);
        put_record_closing(image, at, at - 11 - rng() % 100000);
    }
    return image;
}

struct Search {
    std::uint64_t base, limit;
};

bool same_answer(const std::optional<CarveEnd>& a, const std::optional<CarveEnd>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || (a->status == b->status && a->kind == b->kind && a->length == b->length);
}

// Searches that share what earlier ones found must answer as each searching
// alone does, whatever their order: spans that the next search overlaps at
// its start or its end, contains or lies in, records across a span's border
// (the search reading on from a span's end must see them), archives whose
// records earlier searches saw but did not stop at.
TEST(ZipRecordCache, SearchesGiveWhatASearchAloneGives) {
    const Bytes image = archives_close_together();
    const auto src = source_of(image);
    PiecePool pool(3);
    const auto alone = [&](Search s) { return zip_end_without_record(*src, s.base, s.limit, kAllKinds); };

    // The two records across a border close the later search's archive.
    for (const std::vector<Search>& pair : {std::vector<Search>{{0, MiB}, {64 << 10, 2 * MiB}},
                                            std::vector<Search>{{3 * MiB, MiB}, {5 * MiB / 2, 3 * MiB / 2}}}) {
        ZipRecordCache cache;
        ASSERT_TRUE(zip_end_without_record(*src, pair[0].base, pair[0].limit, kAllKinds, {nullptr, 0, &cache}));
        EXPECT_FALSE(alone(pair[1]));
        EXPECT_FALSE(zip_end_without_record(*src, pair[1].base, pair[1].limit, kAllKinds, {nullptr, 0, &cache}));
    }

    std::vector<Search> searches;
    for (std::uint64_t base = 0; base < 4 * MiB; base += 96 << 10)
        for (std::uint64_t limit : {MiB / 2, MiB + 7, 3 * MiB / 2}) searches.push_back({base, limit});
    for (std::uint64_t base : {3 * MiB + 512, 3 * MiB + 4096, 3 * MiB + 70000, 5 * MiB / 2, std::uint64_t{64 << 10}})
        searches.push_back({base, MiB});
    std::vector<std::optional<CarveEnd>> want;
    for (const Search& s : searches) want.push_back(alone(s));
    ASSERT_GT(std::count_if(want.begin(), want.end(), [](const auto& w) { return w.has_value(); }), 20);
    ASSERT_GT(std::count_if(want.begin(), want.end(), [](const auto& w) { return !w.has_value(); }), 20);

    std::vector<std::size_t> order(searches.size());
    std::iota(order.begin(), order.end(), 0);
    std::vector<std::pair<std::string, std::vector<std::size_t>>> orders = {{"ascending", order}};
    orders.emplace_back("descending", std::vector<std::size_t>(order.rbegin(), order.rend()));
    std::mt19937 rng(5);
    std::shuffle(order.begin(), order.end(), rng);
    orders.emplace_back("shuffled", order);
    for (const auto& [name, o] : orders) {
        for (const SpreadSearch spread : {SpreadSearch{}, SpreadSearch{&pool, (256 << 10) + 1}}) {
            SCOPED_TRACE(name + (spread.pool ? ", in ranges" : ", in one go"));
            ZipRecordCache cache;
            for (std::size_t i : o) {
                const auto got = zip_end_without_record(*src, searches[i].base, searches[i].limit, kAllKinds,
                                                        {spread.pool, spread.range, &cache});
                ASSERT_TRUE(same_answer(got, want[i])) << "base " << searches[i].base << ", limit " << searches[i].limit;
            }
        }
    }
}

// Several threads searching with one cache: each search waits for another
// under way over the same bytes, and still answers as searching alone does.
TEST(ZipRecordCache, SharedBySeveralThreads) {
    const Bytes image = archives_close_together();
    const auto src = source_of(image);
    std::vector<Search> searches;
    for (std::uint64_t base = 0; base < 4 * MiB; base += 40 << 10) searches.push_back({base, MiB});
    std::vector<std::optional<CarveEnd>> want;
    for (const Search& s : searches) want.push_back(zip_end_without_record(*src, s.base, s.limit, kAllKinds));
    PiecePool pool(2);
    ZipRecordCache cache;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            std::vector<std::size_t> order(searches.size());
            std::iota(order.begin(), order.end(), 0);
            std::mt19937 rng(t);
            std::shuffle(order.begin(), order.end(), rng);
            for (std::size_t i : order) {
                const SpreadSearch spread{t % 2 ? &pool : nullptr, 300 << 10, &cache};
                if (!same_answer(zip_end_without_record(*src, searches[i].base, searches[i].limit, kAllKinds, spread),
                                 want[i]))
                    ++wrong;
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
}

// A document's bytes up to `size`: its body, then filler lines.
Bytes pdf_filled(std::size_t size) {
    Bytes b = pdf_body();
    while (b.size() < size) put(b, "% more of the document, page after page\n");
    b.resize(size);
    return b;
}

// The streamed search must end every document where the walk ends it: markers
// that are followed by more of the document, markers and the bytes after them
// split across its reads of 256 KiB (or held back to the next read), and
// documents whose end never comes within the limit.
TEST(PdfEndStreamed, EndsWhereTheWalkEnds) {
    const auto marker_at = [](std::size_t at, std::string_view after, std::size_t size) {
        Bytes b = pdf_filled(at);
        put(b, "%%EOF");
        put(b, after);
        put(b, pdf_filled(size > b.size() ? size - b.size() : 0));
        return b;
    };
    // An update at every marker but the last, which lies past the first read.
    Bytes updates = pdf_filled(1000);
    for (const char* next : {"\nxref\n", "\r\ntrailer", "\n%PDF-1.5", "\n12 0 obj\n", "\rstartxref"}) {
        put(updates, "%%EOF");
        put(updates, next);
        put(updates, pdf_filled(300 << 10));
    }
    put(updates, "%%EOF\n");
    put(updates, zeros(4096));
    struct Case {
        const char* what;
        Bytes bytes;
        std::uint64_t limit;
        KindMask wanted = kAllKinds;
    };
    const std::vector<Case> cases = {
        {"ends in the first read", marker_at(5000, "\n", 0), MiB},
        {"updates, the last one after the first read", updates, 3 * MiB},
        {"a marker across two reads", marker_at(MiB - 2, "\r\n", 0), 2 * MiB},
        {"a marker in the last bytes of a read", marker_at(MiB - 40, "\n", 0), 2 * MiB},
        {"a marker in the last bytes of a read, an update in the next", cat({marker_at(MiB - 40, "\nxref", 2 * MiB), text("%%EOF\n")}),
         3 * MiB},
        {"the update's word across two reads", marker_at(MiB - 10, "\r\n1 0 obj", 2 * MiB), 3 * MiB},
        {"the word after a marker cut by the limit", marker_at(2 * MiB - 8, "\nxref", 0), 2 * MiB},
        {"a marker ending at the limit", marker_at(MiB - 5, "", 0), MiB},
        {"no marker: cut at the limit", pdf_filled(3 * MiB), 3 * MiB - 1000},
        {"fewer than 65 bytes", pdf_filled(100), 60},
        {"pdf not wanted", marker_at(5000, "\n", 0), MiB, kind_bit(FileKind::Zip)},
    };
    PiecePool pool(3);
    for (const Case& c : cases) {
        for (const std::uint64_t base : {std::uint64_t(0), std::uint64_t(4093)}) {
            SCOPED_TRACE(std::string(c.what) + ", base " + std::to_string(base));
            Bytes image(base, 0xEE);
            put(image, c.bytes);
            if (image.size() < base + c.limit + 100) image.resize(base + c.limit + 100, 0x55);
            const auto src = source_of(image);
            const Measured walked = measure(*src, FileKind::Pdf, {base, c.limit, true, c.wanted});
            // In one go, and side by side in ranges: some a read long or
            // longer, some whose borders fall on each marker, inside it, or
            // among the bytes that tell whether the document goes on.
            std::vector<SpreadSearch> spreads = {{}, {&pool, MiB - 1}, {&pool, MiB + 1}, {&pool, 4 * MiB}};
            const std::string_view marker = "%%EOF";
            for (auto at = std::search(c.bytes.begin(), c.bytes.end(), marker.begin(), marker.end()); at != c.bytes.end();
                 at = std::search(at + 1, c.bytes.end(), marker.begin(), marker.end()))
                for (std::int64_t past : {-62, -58, -55, -30, 0, 1, 4, 5, 6, 7, 12, 39, 40})
                    if (at - c.bytes.begin() + past > 0)
                        spreads.push_back({&pool, static_cast<std::uint64_t>(at - c.bytes.begin() + past)});
            for (const SpreadSearch& spread : spreads) {
                SCOPED_TRACE(spread.pool == nullptr ? std::string("in one go") : "ranges of " + std::to_string(spread.range));
                const auto streamed = pdf_end_streamed(*src, base, c.limit, c.wanted, spread);
                ASSERT_TRUE(streamed.has_value());
                EXPECT_EQ(status_name(streamed->status), std::string(status_name(walked.end.status)));
                EXPECT_EQ(streamed->kind, walked.end.kind);
                if (walked.end.status != CarveStatus::Invalid) EXPECT_EQ(streamed->length, walked.end.length);
            }
        }
    }
}

TEST(PdfEndStreamed, LeavesAShortReadToTheWalk) {
    // The source ends before the limit: a window there would stop short too,
    // but only the walk tells how.
    const auto src = source_of(pdf_filled(4096));
    EXPECT_FALSE(pdf_end_streamed(*src, 0, 8192, kAllKinds).has_value());
    PiecePool pool(2);
    EXPECT_FALSE(pdf_end_streamed(*src, 0, 8192, kAllKinds, {&pool, 1000}).has_value());
}

// The streamed walk must grow its count of bytes as the window grows its
// prefix, for every way a recording ends: its frames' end, an ID3v1 tag (or
// one the limit cuts), the cap, the source's end inside a frame.
TEST(Mp3EndStreamed, EndsWhereTheWalkEnds) {
    const Bytes long_run = cat({id3v2(1000, false), mp3_frames(8000), id3v1()});
    Bytes cut_at_source_end = mp3_frames(3000);
    cut_at_source_end.resize(cut_at_source_end.size() - 200);
    const Bytes tag_cut = cat({mp3_frames(2600), id3v1()});
    struct Case {
        const char* what;
        Bytes bytes;
        std::uint64_t limit;  // 0: to the source's end
        bool limited;
        KindMask wanted = kAllKinds;
    };
    const std::vector<Case> cases = {
        {"frames over several reads, then a tag", long_run, 8 * MiB, true},
        {"a tag of 1.5 MiB with a footer, then frames", cat({id3v2(3 * MiB / 2, true), mp3_frames(100)}), 4 * MiB, true},
        {"cut by the cap", mp3_frames(6000), 2 * MiB, true},
        {"frames up to the cap exactly", mp3_frames(2515), 2515 * kFrameLen, true},
        {"the source ends inside a frame", cut_at_source_end, 0, false},
        {"a tag that the limit cuts", tag_cut, 2600 * kFrameLen + 50, true},
        {"two frames only", mp3_frames(2), MiB, true},
        {"mp3 not wanted", long_run, 8 * MiB, true, kind_bit(FileKind::Pdf)},
    };
    for (const Case& c : cases) {
        for (const std::uint64_t base : {std::uint64_t(0), std::uint64_t(4093)}) {
            SCOPED_TRACE(std::string(c.what) + ", base " + std::to_string(base));
            Bytes image(base, 0xEE);
            put(image, c.bytes);
            if (c.limit != 0 && image.size() < base + c.limit + 100) image.resize(base + c.limit + 100, 0);
            const auto src = source_of(image);
            const std::uint64_t limit = c.limit != 0 ? c.limit : src->size - base;
            const auto streamed = mp3_end_streamed(*src, base, limit, c.limited, c.wanted);
            ASSERT_TRUE(streamed.has_value());
            const Measured walked = measure(*src, FileKind::Mp3, {base, limit, c.limited, c.wanted});
            EXPECT_EQ(status_name(streamed->status), std::string(status_name(walked.end.status)));
            EXPECT_EQ(streamed->kind, walked.end.kind);
            if (walked.end.status != CarveStatus::Invalid) EXPECT_EQ(streamed->length, walked.end.length);
        }
    }
}

}  // namespace
}  // namespace quarno::carve
