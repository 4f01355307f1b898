/*
 * Pins the JSON text form of a RecoveredEntry in both directions: the exact text
 * entry_to_json_text writes, and what entry_from_json_text accepts or refuses. The writing tests
 * alter a copy of sample() and compare the text with a literal, with the dump of entry_to_json, or
 * with the entry read back from it. The reading tests feed handwritten text, which also covers
 * shapes unlike the written one, such as runs as objects and the positional array. Refusals come
 * back as an error value whose message is compared in full. The duplicate-keeping parser and the
 * extension rule are checked on their own at the end.
 */
#include <gtest/gtest.h>

#include <string>

#include "fs/entry/entry_json.hpp"
#include "fs/entry/recovered_entry.hpp"

namespace quarno::fs {
namespace {

// The two runs add up to the size, 8192 + 1808 = 10000, and the first starts at the entry's
// offset. recovered_at stays unset, so it is written as null. The literals in the first two tests
// spell these values out and must change along with them.
RecoveredEntry sample() {
    RecoveredEntry e;
    e.id = 7;
    e.name = "Relatório.pdf";
    e.folder = "/Docs";
    e.ext = "pdf";
    e.size = 10000;
    e.offset = 1048576;
    e.runs = {{1048576, 8192}, {2097152, 1808}};
    e.source_layer = "FAT32";
    e.status = "active";
    e.modified = "2025-04-14 10:30:06";
    return e;
}

TEST(EntryJson, WritesCompactTextInFieldOrder) {
    EXPECT_EQ(entry_to_json_text(sample()),
              R"({"id":7,"name":"Relatório.pdf","folder":"/Docs","ext":"pdf","size":10000,"offset":1048576,)"
              R"("runs":[[1048576,8192],[2097152,1808]],"source_layer":"FAT32","status":"active",)"
              R"("modified":"2025-04-14 10:30:06","recovered_at":null})");
}

TEST(EntryJson, EmptyRunsAreLeftOutAndAbsentOptionalsAreNull) {
    RecoveredEntry e = sample();
    // With no runs the whole key disappears, while an unset optional keeps its key with null. A
    // missing runs key must therefore read back as an empty list, or the comparison at the end
    // fails.
    e.runs.clear();
    e.modified.reset();
    e.recovered_at = "14:05";
    const std::string text = entry_to_json_text(e);
    EXPECT_EQ(text,
              R"({"id":7,"name":"Relatório.pdf","folder":"/Docs","ext":"pdf","size":10000,"offset":1048576,)"
              R"("source_layer":"FAT32","status":"active","modified":null,"recovered_at":"14:05"})");
    auto back = entry_from_json_text(text);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, e);
}

TEST(EntryJson, RoundTripsAwkwardText) {
    RecoveredEntry e = sample();
    // Mixes characters JSON must escape (quote, backslash, newline, tab and a bare control byte)
    // with a four-byte UTF-8 character that has to come back unbroken.
    e.name = "a\"b\\c\n\x01\t😀.txt";
    auto back = entry_from_json_text(entry_to_json_text(e));
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, e);
}

TEST(EntryJson, TextIsTheDumpOfTheTreeForm) {
    // The text is written field by field for speed; it must stay the very
    // text of the JSON value, whatever the fields hold.
    std::vector<RecoveredEntry> cases(4, sample());
    cases[1].runs.clear();
    cases[1].modified.reset();
    // The lone 0xFF is not valid UTF-8. The default dump would throw on it, hence the replace
    // handler in the comparison below.
    cases[2].name = "a\"b\\c\n\x01\t\xff😀";
    // 0x1F is the last control character JSON requires to be escaped; 0x7F lies outside that
    // range. The 300 letters add a long stretch that needs no escaping.
    cases[2].folder = std::string("/\x7f\x1f/") + std::string(300, 'x');
    cases[2].recovered_at = "14:05";
    cases[3].runs.assign(2000, ByteRun{~0ull, 0});
    // The largest 64-bit value, 18446744073709551615, would come out as -1 if a number passed
    // through a signed type on the way.
    cases[3].id = cases[3].size = cases[3].offset = ~0ull;
    for (const auto& e : cases)
        EXPECT_EQ(entry_to_json_text(e), entry_to_json(e).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

TEST(EntryJson, InvalidUtf8IsWrittenWithReplacementCharacters) {
    RecoveredEntry e = sample();
    e.name = "bad\xff.txt";
    const std::string text = entry_to_json_text(e);
    // The bad byte becomes U+FFFD, whose UTF-8 form is EF BF BD. The original byte is lost, so
    // such a name cannot make the round trip.
    EXPECT_NE(text.find("bad\xEF\xBF\xBD.txt"), std::string::npos);
}

TEST(EntryJson, ReadsKeysInAnyOrderIgnoringUnknownOnes) {
    // The unknown key appears twice without complaint, whereas a repeated known field is an error.
    // A null modified and a missing recovered_at both read as unset.
    auto e = entry_from_json_text(
        R"({"status":"deleted","extra":[1,{"x":2}],"extra":3,"source_layer":"NTFS","offset":5,"size":6,)"
        R"("ext":"bin","folder":"/","name":"x","id":1,"runs":[[5,6]],"modified":null})");
    ASSERT_TRUE(e) << e.error().message();
    EXPECT_EQ(e->status, "deleted");
    EXPECT_EQ(e->runs, (std::vector<ByteRun>{{5, 6}}));
    EXPECT_FALSE(e->modified);
    EXPECT_FALSE(e->recovered_at);
}

TEST(EntryJson, ReadsRunsWrittenAsObjects) {
    // Length comes before offset here, so the result {5, 6} shows that the members are matched by
    // name and not by position.
    auto e = entry_from_json_text(
        R"({"id":0,"name":"x","folder":"/","ext":"bin","size":6,"offset":5,"runs":[{"length":6,"offset":5}],)"
        R"("source_layer":"FAT32","status":"active"})");
    ASSERT_TRUE(e) << e.error().message();
    EXPECT_EQ(e->runs, (std::vector<ByteRun>{{5, 6}}));
}

TEST(EntryJson, ReadsTheArrayForm) {
    // Left open so that each use can close it: ten values end at modified, and an eleventh is
    // recovered_at. Only that last one may be missing; nine values are refused below.
    const std::string head = R"([3,"a.jpg","/","jpg",10,512,[[512,10]],"FAT32","active","2024-01-02 03:04:06")";
    auto ten = entry_from_json_text(head + "]");
    ASSERT_TRUE(ten) << ten.error().message();
    EXPECT_EQ(ten->id, 3u);
    EXPECT_EQ(ten->modified, "2024-01-02 03:04:06");
    EXPECT_FALSE(ten->recovered_at);
    auto eleven = entry_from_json_text(head + R"(,"09:15"])");
    ASSERT_TRUE(eleven) << eleven.error().message();
    EXPECT_EQ(eleven->recovered_at, "09:15");
}

struct ErrorCase {
    const char* what;
    const char* json;
    const char* message;
};

// Holds the members without their braces, so each use can break or complete the object. Leaving
// out runs, modified and recovered_at shows that those three may be missing.
const std::string kValid =
    R"("id":1,"name":"x","folder":"/","ext":"bin","size":6,"offset":5,"source_layer":"FAT32","status":"active")";

TEST(EntryJson, RefusesBadInputWithTheUsualTexts) {
    // A bad value or repeated key is reported before any missing field: the object with only a
    // negative size also lacks an id, yet the message is about the size.
    const ErrorCase cases[] = {
        {"no status", R"({"id":1,"name":"x","folder":"/","ext":"bin","size":6,"offset":5,"source_layer":"FAT32"})",
         "missing field `status`"},
        {"no id", R"({"name":"x"})", "missing field `id`"},
        {"name twice", R"({"name":"x","id":1,"name":"y"})", "duplicate field `name`"},
        {"runs twice", R"({"runs":[],"runs":[]})", "duplicate field `runs`"},
        {"id as text", R"({"id":"1"})", "invalid type: string \"1\", expected u64"},
        {"negative size", R"({"size":-1})", "invalid value: integer `-1`, expected u64"},
        {"fractional offset", R"({"offset":1.5})", "invalid type: floating point `1.5`, expected u64"},
        {"name as number", R"({"name":5})", "invalid type: integer `5`, expected a string"},
        {"status null", R"({"status":null})", "invalid type: null, expected a string"},
        {"modified as bool", R"({"modified":true})", "invalid type: boolean `true`, expected a string"},
        {"runs as map", R"({"runs":{}})", "invalid type: map, expected a sequence"},
        {"run of three", R"({"runs":[[1,2,3]]})", "invalid length 3, expected a tuple of size 2"},
        {"not an entry", R"("entry")", "invalid type: string \"entry\", expected struct RecoveredEntry"},
        {"short array", R"([1,"a","/","bin",1,2,[],"FAT32","active"])",
         "invalid length 9, expected struct RecoveredEntry with 11 elements"},
        {"long array", R"([1,"a","/","bin",1,2,[],"FAT32","active",null,null,null])",
         "invalid length 12, expected fewer elements in array"},
    };
    for (const auto& c : cases) {
        auto e = entry_from_json_text(c.json);
        ASSERT_FALSE(e) << c.what;
        EXPECT_EQ(e.error().message(), c.message) << c.what;
    }
}

TEST(EntryJson, MalformedTextIsAnError) {
    EXPECT_FALSE(entry_from_json_text("{" + kValid));
    EXPECT_FALSE(entry_from_json_text("{" + kValid + "} trailing"));
    // The control case: the same members, properly closed, are accepted, so the two refusals above
    // come from the broken text alone.
    EXPECT_TRUE(entry_from_json_text("{" + kValid + "}"));
}

TEST(EntryJson, KeepsRepeatedKeysAtEveryDepth) {
    auto v = parse_json_keeping_duplicates(R"({"a":{"b":1,"b":[2,{"c":3,"c":4}]},"a":5})");
    ASSERT_TRUE(v) << v.error().message();
    ASSERT_EQ(v->size(), 2u);
    // Members are reached by iterator because a lookup by key could not tell the two apart.
    // Stepping with ++ relies on the members keeping the order of the text.
    const auto& inner = v->begin().value();
    ASSERT_EQ(inner.size(), 2u);
    EXPECT_EQ((++inner.begin()).value()[1].size(), 2u);
    EXPECT_EQ((++v->begin()).value(), 5);
}

// The extension rule shared by every reader.
TEST(ExtOfName, Cases) {
    // What follows the last dot counts as the extension if it is 1 to 10 bytes long; otherwise the
    // answer is "bin". A leading dot counts like any other.
    const std::pair<const char*, const char*> cases[] = {
        {"Foto.JPG", "jpg"},
        {"sem_ponto", "bin"},
        {"a.b.TXT", "txt"},
        {"fim.", "bin"},
        {"x.abcdefghijk", "bin"},      // 11 bytes
        {"x.abcdefghij", "abcdefghij"},  // 10 bytes
        {".bashrc", "bashrc"},
        {"Ação.ÇÃO", "ÇÃo"},  // only ASCII letters are lowered
        {"", "bin"},
        {"arquivo.tar.GZ", "gz"},
    };
    for (const auto& [name, ext] : cases) EXPECT_EQ(ext_of_name(name), ext) << name;
}

}  // namespace
}  // namespace quarno::fs
