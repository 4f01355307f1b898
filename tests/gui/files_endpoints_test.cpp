// The file list and previews: pure pieces on built lists, and the endpoints
// on a real scan of a real FAT32 image.
#include <gmock/gmock.h>

#include "api_scan_fixture.hpp"
#include "gui/api/file_list.hpp"
#include "gui/api/file_tally_cache.hpp"
#include "gui/api/preview.hpp"

namespace quarno::gui {
namespace {

using namespace quarno::gui::testing;

// Entries and byte buffers built in memory go straight into the list, tally and preview functions,
// and each answer is compared with a written expectation. This builder leaves status and layer at
// active and FAT32, so a test names them just where they matter. The tests on the fixture class go
// through the router instead. Its SetUp scans the image and keeps one file list, and its preview
// helper turns a name into an id through that list, so the scan and the list must come before a
// preview is requested.
fs::RecoveredEntry entry(std::uint64_t id, std::string name, std::string folder, std::string status = "active",
                         std::string layer = "FAT32") {
    return listed_entry(id, std::move(name), std::move(folder), std::move(status), std::move(layer));
}

// Seven entries go in and six are counted, because the carved one is left out. The counts are the
// same in each case below, so a search that finds nothing still reports total 6.
TEST(FileList, CountsCoverTheWholeListWhileSearchAndFolderNarrowOnlyTheRows) {
    const std::vector<fs::RecoveredEntry> entries = {
        entry(1, "photo_01.jpg", "/DCIM"),
        entry(2, "velha.png", "/DCIM/100", "overwritten"),
        entry(3, "Relatório.PDF", "/Docs"),
        entry(4, "anim.gif", "/DCIM"),
        entry(5, "carved.jpg", "/", "active", "Carving"),
        entry(6, "notas.txt", "/photos"),
        entry(7, "élan.txt", "/Docs", "deleted"),
    };
    // The rows hold ids in the expected order, so a case checks the sorting as well as the filter.
    struct Case {
        const char* q;
        const char* folder;
        std::vector<std::uint64_t> rows;
    };
    // Only ASCII letters are folded: "éLAN" becomes "élan" and finds entry 7, while the É of
    // "ÉLAN" keeps its own bytes and matches nothing. With both values given, an entry must pass
    // both, which is how "pdf" in /Docs leaves entry 3 alone.
    const std::vector<Case> cases = {
        {"", "", {1, 3, 4, 6, 7, 2}},   // overwritten last, carving left out
        {"PHOTO", "", {1, 6}},          // upper-case search, name or folder
        {"dcim", "", {1, 4, 2}},        // found in the folder alone
        {"", "/DCIM", {1, 4}},          // exactly that folder, not /DCIM/100
        {"pdf", "/Docs", {3}},          // the name's extension, any case
        {"É", "", {}},                  // no Unicode case folding
        {"ÉLAN", "", {}},
        {"éLAN", "", {7}},
        {"zzz", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("q=") + c.q + " folder=" + c.folder);
        const Json a = files_answer(entries, c.q, c.folder);
        std::vector<std::uint64_t> rows;
        // The ids are collected in answer order and compared as a vector, so a wrong order fails
        // like a missing row.
        for (const Json& f : a["files"]) rows.push_back(f["id"]);
        EXPECT_EQ(rows, c.rows);
        EXPECT_EQ(a["total"], 6);
        EXPECT_EQ(a["overwritten"], 1);
        // Recoverable is the total less the overwritten ones: 6 - 1 = 5.
        EXPECT_EQ(a["recoverable"], 5);
        // The overwritten velha.png still counts as an image, so the kinds add up to the total: 2
        // + 3 + 1 = 6.
        EXPECT_EQ(a["imgs"], 2);
        EXPECT_EQ(a["docs"], 3);
        EXPECT_EQ(a["others"], 1);  // gif
        // The root folder has no key, since the one entry in it is the carved one. /DCIM counts
        // its own two files and not the one in /DCIM/100.
        EXPECT_EQ(a["folders"].dump(), R"({"/DCIM":2,"/DCIM/100":1,"/Docs":2,"/photos":1})");
    }
}

TEST(FileList, AThousandEntriesAnswerFiveHundredRowsInJobOrderWithSortedKeys) {
    std::vector<fs::RecoveredEntry> entries;
    for (std::uint64_t i = 1; i <= 1000; ++i) entries.push_back(entry(i, "f" + std::to_string(i) + ".jpg", "/"));
    // Entry 1 is overwritten and moves behind the other 999. As the rows then run from id 2 to id
    // 501, the sorting must happen before the cut to 500.
    entries[0].status = "overwritten";
    entries[0].runs = {{4096, 10}};
    // Entry 2 gets the date because it becomes the first row, whose whole text is compared below.
    entries[1].modified = "2024-01-01 10:00:00";
    const Json a = files_answer(entries, "", "");
    // This must be a fatal check, as the lines below index row 499.
    ASSERT_EQ(a["files"].size(), 500u);
    EXPECT_EQ(a["files"][0]["id"], 2);
    EXPECT_EQ(a["files"][499]["id"], 501);
    EXPECT_EQ(a["recoverable"], 999);
    // The exact text fixes the set of keys and their order, so a key added to the rows has to be
    // added here too. A file not yet recovered has a null recovered_at, and this row shows no runs
    // key.
    EXPECT_EQ(a["files"][0].dump(),
              R"({"ext":"jpg","folder":"/","id":2,"modified":"2024-01-01 10:00:00","name":"f2.jpg","offset":0,)"
              R"("recovered_at":null,"size":10,"source_layer":"FAT32","status":"active"})");
    // The overwritten one comes last, with its runs.
    const Json all = files_answer(std::span(entries).first(3), "", "");
    // The first three entries come out as 2, 3, 1, so index 2 is the overwritten one. Each run is
    // written as an array of two numbers.
    EXPECT_EQ(all["files"][2]["runs"].dump(), "[[4096,10]]");
}

// Counts the list from nothing, which gives the result the cache must match however it got there.
FileTally fresh_tally(const engine::ScanState& job) {
    FileTally t;
    t.add(job.entries);
    return t;
}

// The cache is asked after each kind of change to a job, and its tally must equal a full count.
// The steps build on each other: the later figures include the entries added earlier.
TEST(FileTallyCache, FollowsAGrowingListAndStartsOverWhenAnEntryChangesOrTheJobIsReplaced) {
    FileTallyCache cache;
    auto job = std::make_shared<engine::ScanState>();
    job->entries = {entry(1, "a.jpg", "/DCIM"), entry(2, "b.pdf", "/Docs"), entry(3, "c.jpg", "/", "active", "Carving")};
    EXPECT_EQ(cache.tally_of(job), fresh_tally(*job));
    // Asking again without a change must not add the same entries twice. The carved third entry is
    // not counted, which leaves 2.
    EXPECT_EQ(cache.tally_of(job).total, 2u);

    // Appended finds are added to what was counted.
    job->entries.push_back(entry(4, "d.zip", "/Novo"));
    // This one is overwritten, so the appended part has to feed that count as well as the folders.
    job->entries.push_back(entry(5, "e.png", "/DCIM", "overwritten"));
    FileTally grown = cache.tally_of(job);
    EXPECT_EQ(grown, fresh_tally(*job));
    EXPECT_EQ(grown.folders.at("/Novo"), 1u);
    EXPECT_EQ(grown.overwritten, 1u);

    // An entry changed in place, with the revision raised, is counted anew.
    job->entries[0].status = "overwritten";
    // The list keeps its five entries here, so its length cannot show the change. Code that edits
    // an entry in place must raise the revision, or the old tally would still look current.
    // Entries 1 and 5 are now overwritten, which gives 2.
    ++job->entries_revision;
    EXPECT_EQ(cache.tally_of(job).overwritten, 2u);

    // Another job, even a shorter one, is counted from its start.
    auto other = std::make_shared<engine::ScanState>();
    // This job has one entry against the five counted before, and its revision was not raised.
    // Adding on from the old position would miss the entry.
    other->entries = {entry(1, "z.txt", "/Z")};
    EXPECT_EQ(cache.tally_of(other), fresh_tally(*other));

    // A job that replaced a freed one (perhaps at the same address) too.
    job.reset();
    // The test drops its own references to both jobs before it makes the next one, which lets the
    // allocator hand out the same address again. An address alone is therefore no proof that it is
    // the same job.
    other.reset();
    auto next = std::make_shared<engine::ScanState>();
    next->entries = {entry(1, "y.txt", "/Y"), entry(2, "x.txt", "/Y")};
    EXPECT_EQ(cache.tally_of(next), fresh_tally(*next));
}

// With no job the query has no effect, and the object is smaller: it has no overwritten or
// recoverable key, unlike the answer for a scanned list.
TEST(FileList, WithoutAJobTheAnswerIsFixed) {
    TempAppData appdata;
    auto state = fake_state();
    EXPECT_EQ(call(*state, "/api/files?q=x").body, R"({"docs":0,"files":[],"folders":{},"imgs":0,"others":0,"total":0})");
}

// A hundred zero bytes count as empty, while bytes that leave nothing but blanks, or a byte order
// mark with nothing after it, give the other message.
TEST(TextPreview, DecodesMarksStripsControlsAndNamesEmptyContent) {
    using B = std::vector<std::uint8_t>;
    struct Case {
        const char* what;
        B bytes;
        std::string text;
    };
    // Tab, CR and LF survive, but other controls go, including U+0085, written C2 85 in UTF-8. In
    // the UTF-16 rows D83D DE00 is one surrogate pair and becomes the four bytes F0 9F 98 80. An
    // odd last byte is dropped, and half a pair becomes U+FFFD.
    const std::vector<Case> cases = {
        {"empty", {}, std::string(kEmptyFileText)},
        {"zeros", B(100, 0), std::string(kEmptyFileText)},
        {"controls and spaces", {1, 2, ' ', '\t', 0x7f, '\n', 0}, std::string(kNoReadableText)},
        {"utf-8 with controls", {'a', 0, 'b', 0x1b, '\t', 'c', 0xC2, 0x85, 'd', '\r', '\n'}, "ab\tcd\r\n"},
        {"invalid utf-8", {'a', 0xFF, 'b'}, "a\xEF\xBF\xBD" "b"},
        {"utf-8 mark stays", {0xEF, 0xBB, 0xBF, 'x'}, "\xEF\xBB\xBFx"},
        {"utf-16 le", {0xFF, 0xFE, 'O', 0, 0xE1, 0, 0x3D, 0xD8, 0x00, 0xDE, 'x'}, "Oá\xF0\x9F\x98\x80"},
        {"utf-16 be", {0xFE, 0xFF, 0, 'O', 0, 0xE1, 0xD8, 0x3D, 0xDE, 0x00, 0, 7, 0xD8}, "Oá\xF0\x9F\x98\x80"},
        {"utf-16 lone surrogate", {0xFE, 0xFF, 0xDC, 0x00, 0, 'z'}, "\xEF\xBF\xBDz"},
        {"a mark alone", {0xFF, 0xFE}, std::string(kNoReadableText)},
    };
    for (const Case& c : cases) EXPECT_EQ(decode_text_preview(c.bytes), c.text) << c.what;
}

TEST(PackagePreview, ListsUpToTwentyFiveMembersOrWarns) {
    // Builds one ZIP local header: 30 fixed bytes, the name, then filler as the extra field. The
    // other header fields stay zero and no data follows, so the next header can be joined directly
    // behind it.
    auto local = [](const std::string& name, std::size_t extra = 0) {
        std::vector<std::uint8_t> h = {0x50, 0x4B, 0x03, 0x04};
        h.resize(30, 0);
        // Only the low byte of the little-endian length is set, which limits these names to 255
        // bytes. The same holds for the extra field.
        h[26] = static_cast<std::uint8_t>(name.size());
        h[28] = static_cast<std::uint8_t>(extra);
        h.insert(h.end(), name.begin(), name.end());
        h.resize(h.size() + extra, 'E');
        return h;
    };
    std::vector<std::uint8_t> zip;
    // Forty members pass the limit of 25, so the listing has to stop at m24. The 3 extra bytes
    // keep each name from touching the next header.
    for (int i = 0; i < 40; ++i) {
        const auto h = local("m" + std::to_string(i), 3);
        zip.insert(zip.end(), h.begin(), h.end());
    }
    // The size shown is the 999 passed in and not the length of the buffer, so a preview made from
    // the start of a file can still state the full size.
    const std::string listed = describe_zip_preview(zip, "zip", "a.zip", 999);
    EXPECT_THAT(listed, ::testing::StartsWith("Arquivo ZIP íntegro\nArquivo: a.zip (999 bytes)\n\nConteúdo interno:\n• m0\n• m1\n"));
    EXPECT_THAT(listed, ::testing::EndsWith("\n• m24"));
    EXPECT_EQ(describe_zip_preview(local("word/document.xml"), "docx", "d.docx", 5),
              "Documento Word (.docx) íntegro\nArquivo: d.docx (5 bytes)\n\nConteúdo interno:\n• word/document.xml");
    // A member with an empty name is not listed, and with no names the whole contents section
    // disappears.
    EXPECT_EQ(describe_zip_preview(local(""), "xlsx", "p.xlsx", 5), "Planilha Excel (.xlsx) íntegra\nArquivo: p.xlsx (5 bytes)");
    // PK 5 6 is the ZIP end record and not a local header, so it gets the warning although it
    // starts with PK.
    const std::vector<std::uint8_t> not_zip = {'P', 'K', 5, 6, 0, 0};
    EXPECT_EQ(describe_zip_preview(not_zip, "docx", "x.docx", 6),
              "x.docx (6 bytes)\nAviso: cabeçalho ZIP/Office não encontrado no início do arquivo.");
    // A name length reaching past the bytes read is not taken.
    auto cut = local("abcdef");
    // The header claims 6 name bytes after its 30, which would end at 36. With 32 bytes left, the
    // name is dropped whole rather than shown as "ab".
    cut.resize(32);
    EXPECT_EQ(describe_zip_preview(cut, "zip", "c.zip", 9), "Arquivo ZIP íntegro\nArquivo: c.zip (9 bytes)");
}

TEST(HexPreview, DumpsTheFirst256BytesSixteenPerLine) {
    std::vector<std::uint8_t> bytes(20);
    // Multiples of 17 give 00, 11, 22 up to ff for the first sixteen. The next is 272, which wraps
    // to 10 and starts the second line.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 17);
    EXPECT_EQ(hex_dump_preview(bytes, "x.bin", 20),
              "Arquivo: x.bin (20 bytes)\n\n"
              "0000: 00 11 22 33 44 55 66 77 88 99 aa bb cc dd ee ff \n"
              "0010: 10 21 32 43 \n");
    // With no bytes, the heading and its blank line remain.
    EXPECT_EQ(hex_dump_preview({}, "v", 0), "Arquivo: v (0 bytes)\n\n");
    const std::string big = hex_dump_preview(std::vector<std::uint8_t>(5000, 0xAB), "b", 5000);
    // The heading takes two line breaks and 256 bytes at 16 per line take sixteen, however long
    // the content is. The last offset is therefore 00f0.
    EXPECT_EQ(std::count(big.begin(), big.end(), '\n'), 2 + 16);
    EXPECT_THAT(big, ::testing::EndsWith("00f0: ab ab ab ab ab ab ab ab ab ab ab ab ab ab ab ab \n"));
}

// The check is on the content type, since that tells the view whether to parse the body as a
// document. The list mixes upper case and rarer extensions, so a type picked for one of them by
// mistake shows up here.
TEST(PreviewKinds, NoKindIsEverServedAsMarkup) {
    for (const char* ext : {"html", "htm", "xhtml", "svg", "svgz", "xml", "HTML", "SVG", "shtml", "mht", "xsl"}) {
        const std::string_view type = preview_kind(ext).content_type;
        EXPECT_THAT(std::string(type), ::testing::Not(::testing::AnyOf(::testing::HasSubstr("html"),
                                                                        ::testing::HasSubstr("svg"),
                                                                        ::testing::HasSubstr("xml"))))
            << ext;
    }
}

// The endpoints on a real scan.
class FilesOnImage : public ::testing::Test {
protected:
    // A fatal failure in here keeps the test body from running, so the tests can rely on a
    // finished scan and a filled list.
    void SetUp() override {
        REQUIRE_FAT_IMAGE();
        state = fake_state();
        ASSERT_EQ(scan_image(*state, FatImage::get().image())["status"], "done");
        files = json_of(call(*state, "/api/files"));
    }
    // An id of 0 stands for a name that was not found. That is reported without stopping, and the
    // request is still sent.
    ProtocolResponse preview(const std::string& name) {
        const std::uint64_t id = id_of(files, name);
        EXPECT_NE(id, 0u) << name << " is not listed";
        return call(*state, "/api/preview/" + std::to_string(id));
    }
    // Declared before the state, so the folder is made first and removed after the state is gone.
    TempAppData appdata;
    GuiStatePtr state;
    Json files;
};

TEST_F(FilesOnImage, ListsTheDiskWithCountsFoldersAndSearch) {
    // The kinds add up to it, 3 + 5 + 4 = 12, and so do the folders, 8 + 1 + 3.
    EXPECT_EQ(files["total"], 12);
    EXPECT_EQ(files["overwritten"], 0);
    EXPECT_EQ(files["imgs"], 3);
    EXPECT_EQ(files["docs"], 5);  // texto utf16.txt, big text.txt, =SOMA(1+1).txt, doc.docx, texto apagado.txt
    EXPECT_EQ(files["others"], 4);
    EXPECT_EQ(files["folders"].dump(), R"({"/":8,"/DCIM/100":1,"/Docs":3})");
    // Names can serve as keys because no two files in this image share one.
    std::map<std::string, std::string> status;
    for (const Json& f : files["files"]) status[f["name"]] = f["status"];
    EXPECT_EQ(status["texto apagado.txt"], "deleted");
    EXPECT_EQ(status["photo 1.jpg"], "active");

    const Json dcim = json_of(call(*state, "/api/files?q=DCIM"));
    EXPECT_EQ(dcim["files"].size(), 1u);  // found through its folder
    EXPECT_EQ(dcim["total"], 12);
    // The folder arrives percent-encoded and must be decoded before it is compared. The search
    // ignores ASCII case and may include the dot.
    const Json docs = json_of(call(*state, "/api/files?folder=%2FDocs&q=.DOCX"));
    ASSERT_EQ(docs["files"].size(), 1u);
    EXPECT_EQ(docs["files"][0]["name"], "doc.docx");
}

TEST_F(FilesOnImage, PreviewsEveryKindFromTheDisk) {
    ProtocolResponse r = preview("photo 1.jpg");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.content_type(), "image/jpeg");
    // An image is passed on byte for byte, whereas the kinds below are turned into text.
    EXPECT_EQ(r.body, slurp(FatImage::get().original("photo 1.jpg")));

    r = preview("doc.docx");
    EXPECT_EQ(r.content_type(), kTypeTextUtf8);
    EXPECT_EQ(r.body, "Documento Word (.docx) íntegro\nArquivo: doc.docx (" +
                          std::to_string(stdfs::file_size(FatImage::get().original("doc.docx"))) +
                          " bytes)\n\nConteúdo interno:\n• [Content_Types].xml\n• _rels/.rels\n• word/document.xml");
    r = preview("many files.zip");
    // The two heading lines, the blank line and the contents title make 4 line breaks, and 25
    // names joined by line breaks add 24.
    EXPECT_EQ(std::count(r.body.begin(), r.body.end(), '\n'), 4 + 24);  // 25 names

    r = preview("texto utf16.txt");
    EXPECT_EQ(r.content_type(), kTypeTextUtf8);
    EXPECT_EQ(r.body, "Olá, mundo\r\nSegunda linha");

    r = preview("big text.txt");
    // The file is longer than the cap, so the body is cut to exactly that size.
    EXPECT_EQ(r.body.size(), kTextPreviewCap);

    r = preview("data file.bin");
    EXPECT_EQ(r.body,
              "Arquivo: data file.bin (20 bytes)\n\n0000: 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f \n"
              "0010: 10 11 12 13 \n");

    // Markup never reaches the view as markup, whatever it claims to be.
    r = preview("page.html");
    EXPECT_EQ(r.content_type(), kTypeTextUtf8);
    EXPECT_EQ(r.body, slurp(FatImage::get().original("page.html")));
    // The SVG gets the hex dump, recognised by its heading, so its source does not reach the view
    // as text either.
    EXPECT_THAT(preview("evil image.svg").body, ::testing::StartsWith("Arquivo: evil image.svg ("));
    EXPECT_EQ(preview("fake photo.jpg").content_type(), "image/jpeg");
    // A deleted file still has a preview, read from the content left on the disk.
    EXPECT_EQ(preview("texto apagado.txt").body, "texto apagado");
}

TEST_F(FilesOnImage, UnknownOrMalformedIdsAndAMissingSourceAnswerNotFound) {
    const std::uint64_t id = id_of(files, "texto utf16.txt");
    // A leading plus is accepted as part of an unsigned number, while the minus, the blank and the
    // trailing slash below are refused.
    EXPECT_EQ(call(*state, "/api/preview/+" + std::to_string(id)).status, 200);
    // The twenty nines exceed the 64-bit maximum of 18446744073709551615 and must be refused, not
    // wrapped to some other id. "999" is well formed but belongs to no file, and it gets the same
    // answer.
    for (const std::string& tail : std::vector<std::string>{std::to_string(id) + "/", "-" + std::to_string(id), "99999999999999999999", "",
                                   "abc", " 1", "999", "1%2E0"}) {
        const ProtocolResponse r = call(*state, "/api/preview/" + tail);
        EXPECT_EQ(r.status, 404) << tail;
        EXPECT_EQ(r.content_type(), kTypeText);
        EXPECT_EQ(r.body, "Nao encontrado") << tail;
    }
    state->scan->source.reset();  // a saved scan whose disk is gone: said so (400)
    // The id is still in the list, so this answer differs from the 404 for an unknown one.
    EXPECT_EQ(call(*state, "/api/preview/" + std::to_string(id)).status, 400);
}

}  // namespace
}  // namespace quarno::gui
