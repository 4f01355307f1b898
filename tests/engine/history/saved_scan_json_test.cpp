// The saved-scan file's JSON: the exact compact text, and the tolerant reader.
#include <gtest/gtest.h>

#include <atomic>
#include <random>

#include "engine/history/saved_scan_json.hpp"
#include "engine/history/saved_scans.hpp"
#include "engine/extract_fixtures.hpp"
#include "fs/entry/entry_json.hpp"

namespace quarno::engine {
namespace {

using enginefiles_test::make_entry;

// Checks the saved-scan JSON from both ends. The writer must give one exact text, deliver it in
// pieces while reporting its progress, and survive a round trip; the reader must take keys in any
// order or plain arrays, and fail with exact messages. Most texts are built from sample_scan or by
// splicing the constants kMeta, kEntry and kMetaArray, so a new field touches those as well as the
// expected strings. The last test covers the order in which summaries are sorted.
SavedScan sample_scan() {
    SavedScan s;
    s.meta = {"scan_1718000000000", 1718000000, "/dev/sdb", "jpg, pdf", 64ull << 30, 12345678, 2, 0, 95};
    // The quotes in the name force escaping, and the two runs add up to the size: 8192 + 1808 =
    // 10000. The second entry has no runs, to show how an empty list is written.
    auto a = make_entry("Relatório \"final\".pdf", "/docs", 10000, 1048576, {{1048576, 8192}, {2097152, 1808}});
    a.id = 1;
    a.source_layer = "FAT32";
    a.modified = "2023-05-14 10:22:06";
    auto b = make_entry("x.bin", "/_NTFS_MFT", 700, 4096, {}, "recovered");
    b.id = 2;
    b.recovered_at = "14:05";
    s.entries = {a, b};
    return s;
}

TEST(SavedScanJson, WritesCompactTextInFieldOrder) {
    // Empty values are written in two ways: the second entry has no runs, so its "runs" key is
    // left out, while an unset date stays in the text as null.
    EXPECT_EQ(serialize_saved_scan(sample_scan()),
              R"({"meta":{"id":"scan_1718000000000","created_at":1718000000,"device_path":"/dev/sdb",)"
              R"("exts_label":"jpg, pdf","total_bytes":68719476736,"scanned_bytes":12345678,"fs_count":2,)"
              R"("carved_count":0,"elapsed_secs":95},"entries":[)"
              R"({"id":1,"name":"Relatório \"final\".pdf","folder":"/docs","ext":"pdf","size":10000,)"
              R"("offset":1048576,"runs":[[1048576,8192],[2097152,1808]],"source_layer":"FAT32",)"
              R"("status":"active","modified":"2023-05-14 10:22:06","recovered_at":null},)"
              R"({"id":2,"name":"x.bin","folder":"/_NTFS_MFT","ext":"bin","size":700,"offset":4096,)"
              R"("source_layer":"NTFS","status":"recovered","modified":null,"recovered_at":"14:05"}]})");
    // An unset incomplete note is left out too, so a default summary ends at elapsed_secs.
    EXPECT_EQ(serialize_saved_scan_meta(SavedScanMeta{}),
              R"({"id":"","created_at":0,"device_path":"","exts_label":"","total_bytes":0,"scanned_bytes":0,)"
              R"("fs_count":0,"carved_count":0,"elapsed_secs":0})");
}

TEST(SavedScanJson, RoundTripsEveryFieldAndExtremeValues) {
    SavedScan s = sample_scan();
    // The largest 64-bit value, 18446744073709551615. It comes back equal only if the number never
    // passes through a double, which cannot hold it exactly.
    s.meta.total_bytes = ~0ull;
    // The text is \\.\PhysicalDrive1, so each of its backslashes must be escaped on writing and
    // restored on reading.
    s.meta.device_path = "\\\\.\\PhysicalDrive1";
    s.entries.push_back(make_entry("日本語.xml", "/", ~0ull, ~0ull - 1));
    auto back = deserialize_saved_scan(serialize_saved_scan(s));
    ASSERT_TRUE(back) << back.error().report();
    EXPECT_EQ(*back, s);
    auto meta = deserialize_saved_scan_meta(serialize_saved_scan_meta(s.meta));
    ASSERT_TRUE(meta) << meta.error().report();
    EXPECT_EQ(*meta, s.meta);
    EXPECT_EQ(deserialize_saved_scan(serialize_saved_scan(SavedScan{}))->entries.size(), 0u);
}

const std::string kMeta =
    R"({"id":"scan_1","created_at":5,"device_path":"/img","exts_label":"todas","total_bytes":10,)"
    R"("scanned_bytes":10,"fs_count":1,"carved_count":0,"elapsed_secs":1})";
// Has no runs, modified or recovered_at, and still reads as a valid entry: those keys are
// optional, while status is required.
const std::string kEntry =
    R"({"id":1,"name":"a.jpg","folder":"/","ext":"jpg","size":3,"offset":0,"source_layer":"FAT32","status":"active"})";
// The values of kMeta by position, in the order the writer puts the keys.
const std::string kMetaArray = R"(["scan_1",5,"/img","todas",10,10,1,0,1])";

struct ReadCase {
    const char* what;
    std::string text;
    std::optional<std::string> error;  // nullopt: reads as the reference scan
};

TEST(SavedScanJson, SharedFolderTextsAreWrittenInFull) {
    // Files of one folder share its text in memory; each entry still holds
    // the whole folder in the file, however the sharing alternates.
    SavedScan s = sample_scan();
    const fs::SharedText shared("/pasta/compartilhada");
    s.entries.clear();
    for (int i = 0; i < 5; ++i) {
        auto e = make_entry("f" + std::to_string(i), "/", 10, 4096, {});
        // The folders go shared, shared, other, shared, shared, so a writer that reuses the text
        // of the previous folder must notice the change at 2 and the change back at 3.
        e.folder = i == 2 ? fs::SharedText("/outra") : shared;
        s.entries.push_back(e);
    }
    auto back = deserialize_saved_scan(serialize_saved_scan(s));
    ASSERT_TRUE(back) << back.error().message();
    ASSERT_EQ(back->entries.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(back->entries[i].folder, s.entries[i].folder) << i;
}

TEST(SavedScanJson, TheWriterTellsHowManyEntriesItHasWrittenAsItGoes) {
    SavedScan s = sample_scan();
    s.entries.clear();
    for (int i = 0; i < 5000; ++i) s.entries.push_back(make_entry("f" + std::to_string(i), "/", 10, 4096, {}));
    std::atomic<std::uint64_t> told{0};
    std::uint64_t entries_out = 0, last_told = 0;
    std::string text;
    auto st = write_saved_scan(s.meta, s.entries, [&](std::string_view piece) -> Status {
        // Read inside the callback, so it shows what another thread could see while this piece is
        // being delivered.
        const std::uint64_t now = told.load();
        // Never ahead of the text, never far behind it, never going back.
        EXPECT_LE(now, entries_out);
        // Both numbers are unsigned: if the counter ever ran ahead, the difference would wrap to a
        // huge value and fail here as well.
        EXPECT_LE(entries_out - now, 1024u);
        EXPECT_GE(now, last_told);
        last_told = now;
        // An entry is recognised by the piece that opens it, so the count relies on the writer
        // starting a new piece at each entry. It goes up after the checks, because the counter may
        // not yet include an entry whose text is just arriving.
        if (piece.starts_with("{\"id\":")) ++entries_out;
        text += piece;
        return {};
    }, &told);
    ASSERT_TRUE(st);
    // While writing, the counter may lag by up to 1024 entries; once the call has returned it must
    // be exact.
    EXPECT_EQ(told.load(), 5000u);
    EXPECT_EQ(text, serialize_saved_scan(s));
}

TEST(SavedScanJson, ReaderAcceptsAnyKeyOrderAndTheArrayFormAndNamesWhatIsWrong) {
    // kMeta.substr(1) drops the opening brace so that another key can be put in front: {"id":"a",
    // followed by the rest of kMeta gives id twice. Several faulty texts also lack later fields,
    // as {"meta":{"id":7}} does; the expected message shows that the first fault met in reading
    // order is reported, before any missing field. A negative number is an invalid value, a
    // fractional one an invalid type.
    const std::vector<ReadCase> cases = {
        {"plain", R"({"meta":)" + kMeta + R"(,"entries":[)" + kEntry + "]}", std::nullopt},
        {"keys in another order",
         R"({"entries":[)" + kEntry + R"(],"meta":{"elapsed_secs":1,"carved_count":0,"fs_count":1,"scanned_bytes":10,)"
         R"("total_bytes":10,"exts_label":"todas","device_path":"/img","created_at":5,"id":"scan_1"}})",
         std::nullopt},
        {"unknown keys skipped",
         R"({"version":3,"meta":{"extra":[1,{"a":2}],)" + kMeta.substr(1) + R"(,"entries":[)" + kEntry + R"(],"z":null})",
         std::nullopt},
        {"array forms", "[" + kMetaArray + ",[" + kEntry + "]]", std::nullopt},
        {"missing meta", R"({"entries":[]})", "missing field `meta`"},
        {"missing entries", R"({"meta":)" + kMeta + "}", "missing field `entries`"},
        {"meta missing a key",
         R"({"meta":{"id":"scan_1","created_at":5,"device_path":"/img","exts_label":"todas","total_bytes":10,)"
         R"("scanned_bytes":10,"fs_count":1,"carved_count":0},"entries":[]})",
         "missing field `elapsed_secs`"},
        {"entry missing status",
         R"({"meta":)" + kMeta + R"(,"entries":[{"id":1,"name":"a","folder":"/","ext":"bin","size":1,"offset":0,)"
         R"("source_layer":"FAT32"}]})",
         "missing field `status`"},
        {"meta given twice", R"({"meta":)" + kMeta + R"(,"meta":)" + kMeta + R"(,"entries":[]})",
         "duplicate field `meta`"},
        {"id given twice", R"({"meta":{"id":"a",)" + kMeta.substr(1) + R"(,"entries":[]})", "duplicate field `id`"},
        {"short scan array", "[" + kMetaArray + "]", "invalid length 1, expected struct SavedScan with 2 elements"},
        {"long scan array", "[" + kMetaArray + ",[],1]", "invalid length 3, expected fewer elements in array"},
        {"short meta array", R"([["scan_1",5,"/img","todas",10,10,1,0],[]])",
         "invalid length 8, expected struct SavedScanMeta with 9 elements"},
        {"not an object", "5", "invalid type: integer `5`, expected struct SavedScan"},
        {"meta not an object", R"({"meta":"x","entries":[]})", "invalid type: string \"x\", expected struct SavedScanMeta"},
        {"date as text", R"({"meta":{"id":"s","created_at":"1"}})", "invalid type: string \"1\", expected u64"},
        {"negative date", R"({"meta":{"id":"s","created_at":-1}})", "invalid value: integer `-1`, expected u64"},
        {"fractional date", R"({"meta":{"created_at":1.5}})", "invalid type: floating point `1.5`, expected u64"},
        {"id as number", R"({"meta":{"id":7}})", "invalid type: integer `7`, expected a string"},
        {"entries as object", R"({"meta":)" + kMeta + R"(,"entries":{}})", "invalid type: map, expected a sequence"},
        {"entry as text", R"({"meta":)" + kMeta + R"(,"entries":["x"]})",
         "invalid type: string \"x\", expected struct RecoveredEntry"},
    };
    SavedScan reference;
    reference.meta = {"scan_1", 5, "/img", "todas", 10, 10, 1, 0, 1};
    // The entry comes from the reader for single entries, so the whole-file reader is held to the
    // same result for the same text.
    reference.entries = {*fs::entry_from_json_text(kEntry)};
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.what);
        auto got = deserialize_saved_scan(c.text);
        if (!c.error) {
            ASSERT_TRUE(got) << got.error().report();
            EXPECT_EQ(*got, reference);
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().message(), *c.error);
        }
    }
    // Not JSON at all, or JSON with something after it.
    EXPECT_FALSE(deserialize_saved_scan(R"({"meta":)"));
    EXPECT_FALSE(deserialize_saved_scan(R"({"meta":)" + kMeta + R"(,"entries":[]} x)"));
}

TEST(SavedScanJson, FieldNamesAndExpectedTexts) {
    const char* names[] = {"id",           "created_at", "device_path",  "exts_label",   "total_bytes",
                           "scanned_bytes", "fs_count",   "carved_count", "elapsed_secs", "incomplete"};
    // A field's id is its place in the writing order, which is also its place in the array form.
    // Names are matched by exact case, and entries belongs to the outer object, not to the
    // summary.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(saved_scan_meta_field_id(names[i]), i);
    EXPECT_EQ(saved_scan_meta_field_id("ID"), std::nullopt);
    EXPECT_EQ(saved_scan_meta_field_id("entries"), std::nullopt);
    std::string a, b;
    // These texts follow "expected" in the type errors above, such as "invalid type: integer `5`,
    // expected struct SavedScan".
    write_expected_saved_scan(a);
    write_expected_saved_scan_meta(b);
    EXPECT_EQ(a, "struct SavedScan");
    EXPECT_EQ(b, "struct SavedScanMeta");
}

TEST(SavedScansSort, NewestFirstAndStableOnEqualDates) {
    std::mt19937 rng(7);
    for (std::size_t n : {0, 1, 2, 5, 20, 21, 22, 40, 63, 100, 1000}) {
        std::vector<SavedScanMeta> metas(n);
        for (std::size_t i = 0; i < n; ++i) {
            metas[i].id = std::to_string(i);  // remembers the original place
            // Few distinct dates, so that ties are common: for n = 5 there are 5 / 3 + 2 = 3 dates
            // for five summaries, so at least two must share one. For n = 1000 there are 335.
            metas[i].created_at = rng() % (n / 3 + 2);
        }
        auto expected = metas;
        // With > on the dates, equal ones compare false both ways and stable_sort keeps their
        // order. The ids hold the original places, so two swapped ties make the lists differ.
        std::stable_sort(expected.begin(), expected.end(),
                         [](const SavedScanMeta& a, const SavedScanMeta& b) { return a.created_at > b.created_at; });
        saved_scans_sort_by_date(metas);
        EXPECT_EQ(metas, expected) << n << " summaries";
    }
}

}  // namespace
}  // namespace quarno::engine
