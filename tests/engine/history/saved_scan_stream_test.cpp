// Saved scans read as they stream by: the quick pass over the writer's own
// form and the general pass over every other form must both give what the
// whole-tree reader gives, errors included.
#include <gtest/gtest.h>

#include "engine/extract_fixtures.hpp"
#include "engine/history/saved_scan_quick.hpp"
#include "engine/history/saved_scan_stream.hpp"
#include "engine/history/saved_scans.hpp"

namespace quarno::engine {
namespace {

using enginefiles_test::make_entry;
using enginefiles_test::TempDir;
using enginefiles_test::write_text;

// Holds the streaming readers of saved scans to the results of deserialize_saved_scan.
// expect_same_as_tree does the comparing: it passes one text to each reader, gathers the entries
// in a Collect, and compares summary, entries and error message. Collect drops what it has on
// restart, so entries delivered before a reader starts over are not kept twice. The tests feed it
// valid, reordered, malformed and cut texts, and the last one reads large files from disk.
struct Collect : SavedScanSink {
    std::vector<fs::RecoveredEntry> entries;
    void entry(fs::RecoveredEntry&& e) override { entries.push_back(std::move(e)); }
    void restart() override { entries.clear(); }
};

SavedScan sample_scan() {
    SavedScan s;
    s.meta = {"scan_1718000000000", 1718000000, "/dev/sdb", "todas", UINT64_MAX, 0, 3, 0, 95};
    // Quotes, a backslash and characters of two, three and four bytes in one name. The next entry
    // has the same folder, which the sharing check further down needs, and its name holds a
    // newline and a tab.
    auto a = make_entry("Relatório \"final\" \\ 日本 😀.pdf", "/docs/ção", 10000, 1048576, {{1048576, 8192}, {2097152, 1808}});
    a.id = 1;
    a.modified = "2023-05-14 10:22:06";
    auto b = make_entry("linha\nnova\ttab\x7f.bin", "/docs/ção", UINT64_MAX, 0, {}, "recovered");
    b.id = 2;
    b.recovered_at = "14:05";
    auto c = make_entry("ctl\x01.txt", "/", 0, 4096, {{4096, 1}});  // written with a \u escape
    c.id = 3;
    s.entries = {a, b, c};
    return s;
}

// The streaming readers against the whole-tree reader, for one text.
void expect_same_as_tree(const std::string& text) {
    const Result<SavedScan> tree = deserialize_saved_scan(text);
    using Reader = Result<SavedScanMeta> (*)(std::string_view, SavedScanSink*);
    // The casts give both functions the one pointer type that the list needs.
    for (const Reader read : {Reader(stream_saved_scan_text), Reader(general_read_saved_scan_text)}) {
        Collect sink;
        const Result<SavedScanMeta> got = read(text, &sink);
        // Exactly one of the two failed if this does not hold, and the message shows the error of
        // that one. A failed ASSERT leaves this helper but not the test that called it, so the
        // remaining texts are still tried.
        ASSERT_EQ(got.has_value(), tree.has_value()) << (got ? tree.error().message() : got.error().message());
        if (tree) {
            EXPECT_EQ(*got, tree->meta);
            EXPECT_EQ(sink.entries, tree->entries);
        } else {
            EXPECT_EQ(got.error().message(), tree.error().message());
        }
        // Listing keeps nothing but gives the same verdict.
        EXPECT_EQ(read(text, nullptr).has_value(), tree.has_value());
    }
    Collect quick;
    // The quick pass may decline any text, and then nothing is checked. What it does accept, the
    // tree reader must accept too, with the same content.
    if (auto meta = quick_read_saved_scan_text(text, &quick)) {
        ASSERT_TRUE(tree) << "the quick pass read a file the reader refuses";
        EXPECT_EQ(*meta, tree->meta);
        EXPECT_EQ(quick.entries, tree->entries);
    }
}

std::string replaced(std::string text, std::string_view what, std::string_view with) {
    const std::size_t at = text.find(what);
    // Without this check a pattern that no longer occurs would leave the text unchanged, and the
    // case would pass without trying its fault. Only the first match is replaced; the caller's
    // text stays as it was, since this works on a copy.
    EXPECT_NE(at, std::string::npos) << what;
    if (at != std::string::npos) text.replace(at, what.size(), with);
    return text;
}

// Without its last bytes: a file cut short.
std::string cut_end(const std::string& text) { return text.substr(0, text.size() - 2); }

TEST(SavedScanStream, TheWritersOwnFormIsReadByTheQuickPass) {
    const SavedScan scan = sample_scan();
    const std::string text = serialize_saved_scan(scan);
    ASSERT_NE(text.find(R"(ctl\u0001.txt)"), std::string::npos);
    Collect quick;
    ASSERT_TRUE(quick_read_saved_scan_text(text, &quick));
    EXPECT_EQ(quick.entries, scan.entries);
    // The files of one folder share one copy of its text again.
    EXPECT_TRUE(quick.entries[0].folder.shares_with(quick.entries[1].folder));
    expect_same_as_tree(text);
}

TEST(SavedScanStream, EveryFormAndEveryFaultReadsAsTheTreeReadsIt) {
    const SavedScan scan = sample_scan();
    const std::string w = serialize_saved_scan(scan);
    const std::string first_entry = R"({"id":1,)";
    const std::vector<std::string> texts = {
        serialize_saved_scan(SavedScan{scan.meta, {}}),
        "{ " + w.substr(1),  // spaces
        w + " \n",
        replaced(w, R"("source_layer":"NTFS","status":"active")", R"("status":"active","source_layer":"NTFS")"),
        replaced(w, first_entry, R"({"id":1,"extra":[1,{"a":2}],)"),
        replaced(w, R"("name":"linha)", R"("name":"\u00e9\ud83d\ude00\/linha)"),
        replaced(w, R"("runs":[[1048576,8192],[2097152,1808]])", R"("runs":[{"length":8192,"offset":1048576}])"),
        replaced(w, R"("runs":[[1048576,8192],[2097152,1808]],)", R"("runs":[],)"),
        R"({"entries":[],"meta":)" + serialize_saved_scan_meta(scan.meta) + "}",
        R"([["s",1,"/d","todas",1,1,1,0,1],[[7,"a","/","bin",1,0,[],"NTFS","active",null]]])",
        // Entries that are malformed, and files that are not JSON.
        replaced(w, R"("status":"recovered")", R"("status":5)"),
        replaced(w, R"(,"status":"recovered")", ""),
        replaced(w, first_entry, R"({"id":1,"name":"x",)"),
        replaced(w, R"("meta":{)", R"("meta":{"id":"a",)"),
        replaced(w, R"(,"entries":[)", R"(,"entries":{"a":[)") + "}",
        w.substr(0, w.size() - 1) + R"(,"meta":{}})",
        cut_end(replaced(w, R"("status":"recovered")", R"("status":5)")),  // syntax wins
        replaced(w, "\"size\":10000", "\"size\":1.0"),
        replaced(w, "\"size\":10000", "\"size\":1e3"),
        replaced(w, "\"size\":10000", "\"size\":-1"),
        replaced(w, "\"size\":10000", "\"size\":010000"),
        replaced(w, "\"size\":10000", "\"size\":18446744073709551616"),
        replaced(w, "linha", "li\xffnha"),
        replaced(w, "linha", "li\xc0\xafnha"),
        replaced(w, "linha", "li\xed\xa0\x80nha"),
        replaced(w, "linha", "li\xf4\x90\x80\x80nha"),
        replaced(w, "linha", "li\\ud800nha"),
        replaced(w, "linha", "li\\ud800\\u0041nha"),
        replaced(w, "linha", "li\\udc00nha"),
        replaced(w, "linha", "li\\u00G0nha"),
        replaced(w, "linha", "li\\u0000\\u001f\\uFFFF\\uDBFF\\uDFFFnha"),
        replaced(w, "linha", "li\\xnha"),
        w + "x",
        "5",
        "",
        "[" + serialize_saved_scan_meta(scan.meta) + ",[],1]",
    };
    for (std::size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(i);
        expect_same_as_tree(texts[i]);
    }
    // Cut anywhere: in a number, a key, an escape or a character of several bytes.
    for (std::size_t n = 0; n < w.size(); ++n) {
        SCOPED_TRACE(n);
        expect_same_as_tree(w.substr(0, n));
    }
}

// A list that missed files for want of memory is saved with what the user
// was told; every reader keeps it, and files without it (all the older ones)
// read as complete lists.
TEST(SavedScanStream, TheNoteOfAnIncompleteListIsReadByEveryReader) {
    SavedScan scan = sample_scan();
    scan.meta.incomplete = "12 arquivos não listados: memória insuficiente";
    const std::string w = serialize_saved_scan(scan);
    // The note comes last in the summary, straight after elapsed_secs.
    ASSERT_NE(w.find(R"("elapsed_secs":95,"incomplete":"12 arquivos não listados: memória insuficiente"},)"),
              std::string::npos)
        << w.substr(0, 300);
    Collect quick;
    const auto meta = quick_read_saved_scan_text(w, &quick);
    ASSERT_TRUE(meta) << "the writer's own form stays the quick pass's";
    EXPECT_EQ(*meta, scan.meta);
    EXPECT_EQ(deserialize_saved_scan(w)->meta.incomplete, scan.meta.incomplete);
    // The checks after the loop refer to these texts by index, so keep the order. In the array
    // form the note is the tenth element: null is accepted there, and an eleventh element is an
    // error.
    const std::vector<std::string> texts = {
        w,
        replaced(w, R"("incomplete":"12 arquivos não listados: memória insuficiente")", R"("incomplete":null)"),
        replaced(w, R"("incomplete":"12 arquivos não listados: memória insuficiente")", R"("incomplete":7)"),
        replaced(w, R"("elapsed_secs":95,"incomplete":"12)", R"("incomplete":"12)"),
        R"([["s",1,"/d","todas",1,1,1,0,1,"lista incompleta: memória insuficiente"],[]])",
        R"([["s",1,"/d","todas",1,1,1,0,1,null,2],[]])",
    };
    for (std::size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(i);
        expect_same_as_tree(texts[i]);
    }
    EXPECT_EQ(deserialize_saved_scan(texts[1])->meta.incomplete, std::nullopt);
    EXPECT_EQ(deserialize_saved_scan(texts[2]).error().message(), "invalid type: integer `7`, expected a string");
    EXPECT_EQ(deserialize_saved_scan(texts[3]).error().message(), "missing field `elapsed_secs`");
    EXPECT_EQ(deserialize_saved_scan(texts[4])->meta.incomplete, "lista incompleta: memória insuficiente");
    EXPECT_EQ(deserialize_saved_scan(texts[5]).error().message(), "invalid length 11, expected fewer elements in array");
    // Cuts through the key and its value, including the two-byte letters of the note, which the
    // sample without a note does not cover.
    for (std::size_t n = w.find("\"incomplete\""); n < w.find("\"entries\""); ++n) {
        SCOPED_TRACE(n);
        expect_same_as_tree(w.substr(0, n));
    }
}

TEST(SavedScanStream, AFileLargerThanTheReadWindowReadsWhole) {
    TempDir dir;
    SavedScan big;
    big.meta = {"scan_2", 2, "/img", "todas", 1, 1, 0, 0, 1};
    for (std::uint64_t i = 0; i < 30000; ++i) {
        auto e = make_entry("arquivo_" + std::to_string(i) + ".jpg", "/f" + std::to_string(i / 100), i, i * 512,
                            {{i * 512, i}});
        e.id = i + 1;
        big.entries.push_back(std::move(e));
    }
    // One entry longer than the window on its own, and a name that large.
    std::vector<fs::ByteRun> runs;
    // 400000 runs make about 7 MB of text in a single entry. It goes in the middle of the list, so
    // ordinary entries must read correctly on both sides of it.
    for (std::uint64_t r = 0; r < 400000; ++r) runs.push_back({r * 8192, 4096});
    big.entries.insert(big.entries.begin() + 15000, make_entry("fragmentado.bin", "/", 1, 0, runs));
    big.entries.push_back(make_entry(std::string(5 << 20, 'n') + ".txt", "/", 1, 0));
    big.meta.fs_count = big.entries.size();
    const std::string text = serialize_saved_scan(big);
    // Keeps the test meaningful: if entries came to be written shorter, the file might no longer
    // exceed 16 MiB.
    ASSERT_GT(text.size(), 16u << 20);
    // The second form has a space after the first brace, so it is no longer the writer's own form.
    for (const std::string& form : {text, "{ " + text.substr(1)}) {
        write_text(dir / "scan.json", form);
        Collect sink;
        auto meta = stream_saved_scan(dir / "scan.json", &sink);
        ASSERT_TRUE(meta) << meta.error().message();
        EXPECT_EQ(*meta, big.meta);
        // Compared inside EXPECT_TRUE, so a mismatch is reported without printing the entries.
        EXPECT_TRUE(sink.entries == big.entries);
    }
}

}  // namespace
}  // namespace quarno::engine
