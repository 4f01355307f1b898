// Query decoding, the flag rules, extension lists and request bodies.
#include <gmock/gmock.h>

#include <cmath>
#include <limits>

#include "gui/api/protocol.hpp"
#include "gui/api/query.hpp"

namespace quarno::gui {
namespace {

// The tests follow a request from its URI to its answer, mostly as tables of an input and its
// expected result. A URI is split first and its values are decoded while the map is built, and
// then flags, extension lists and the device are read from that map or from a JSON body. A missing
// optional stands for input that is absent or refused, which the tests keep apart from an empty
// value. The last test covers the way back, where objects, records and errors become response
// bodies.
TEST(Query, SplitsTheUriIntoPathAndQuery) {
    struct Case { const char* uri; const char* path; const char* query; };
    // The first question mark splits, so a second one belongs to the query. The host is ignored, a
    // fragment is cut off and an empty path becomes "/". Nothing is decoded at this stage: %2F
    // stays as written.
    for (const Case& c : std::vector<Case>{
             {"quarno://localhost", "/", ""},
             {"quarno://localhost/", "/", ""},
             {"quarno://localhost/api/state?a=1?b=2", "/api/state", "a=1?b=2"},
             {"quarno://localhost?x=1", "/", "x=1"},
             {"quarno://any/api/files?q=a%2Fb#frag", "/api/files", "q=a%2Fb"},
         }) {
        SCOPED_TRACE(c.uri);
        const UriParts p = split_uri(c.uri);
        EXPECT_EQ(p.path, c.path);
        EXPECT_EQ(p.query, c.query);
    }
}

// An escape needs two hex digits, and otherwise its percent sign stays. In "%%41" the first sign
// is followed by "%4" and is kept, and then %41 gives A. A plus becomes a blank, but one that
// comes from %2B does not. UTF-8 is checked on the joined bytes, which is how three escapes form
// one euro sign.
TEST(Query, DecodesValuesByteByByte) {
    struct Case { const char* raw; std::string decoded; };
    for (const Case& c : std::vector<Case>{
             {"a+b%20c", "a b c"},
             {"100%", "100%"},
             {"%zz", "%zz"},
             {"%4", "%4"},
             {"%%41", "%A"},
             {"%41%62", "Ab"},
             {"%e2%82%AC", "€"},
             {"a%ffb", "a\xEF\xBF\xBD" "b"},  // not UTF-8: U+FFFD
             {"%2B+", "+ "},
             {"", ""},
         }) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(decode_query_value(c.raw), c.decoded);
    }
}

TEST(Query, BuildsTheMapLastValueWinsKeysAsWritten) {
    // Each part is split at its first equals sign, so x holds "1=2". A part without one, like
    // "flag", is dropped, while "=empty" is kept under an empty key. Only values are decoded: the
    // key "a%20b" must be looked up in that form.
    const QueryMap q = parse_query("device=a&device=b&flag&&=empty&a%20b=1&x=1=2&ext=");
    EXPECT_EQ(q, (QueryMap{{"device", "b"}, {"", "empty"}, {"a%20b", "1"}, {"x", "1=2"}, {"ext", ""}}));
    EXPECT_FALSE(query_value(q, "flag"));
    EXPECT_TRUE(parse_query("").empty());
    // The check sees decoded values, so %00 is caught. %0b is a control character too, but not
    // NUL, and passes.
    EXPECT_TRUE(query_has_nul(parse_query("ok=1&p=a%00b")));
    EXPECT_FALSE(query_has_nul(parse_query("ok=1&p=a%0b")));
}

// The two rules differ in their default and in what they compare. The first is off just for
// exactly "0" and on when the flag is missing. The second is on just for exactly "1". "+0" decodes
// to a blank and a zero, so it does not equal "0" and leaves the first rule on.
TEST(Query, FlagRules) {
    struct Case { const char* query; bool on_unless_zero; bool only_one; };
    for (const Case& c : std::vector<Case>{
             {"", true, false},
             {"f=0", false, false},
             {"f=1", true, true},
             {"f=00", true, false},
             {"f=false", true, false},
             {"f=", true, false},
             {"f=true", true, false},
             {"f=+0", true, false},
         }) {
        SCOPED_TRACE(c.query);
        const QueryMap q = parse_query(c.query);
        EXPECT_EQ(flag_on_unless_zero(q, "f"), c.on_unless_zero);
        EXPECT_EQ(flag_only_one(q, "f"), c.only_one);
    }
    for (const char* yes : {"true", "TRUE", "tRuE"}) EXPECT_TRUE(is_true_param(yes)) << yes;
    // Blanks are not trimmed and "1" does not count, so this rule cannot stand in for the flag
    // rules above.
    for (const char* no : {"", "1", "yes", " true", "truee", "tru"}) EXPECT_FALSE(is_true_param(no)) << no;
}

// Items are split at commas, trimmed, freed of all leading dots and lowered, so "..Pdf" gives
// "pdf" while "tar.gz" keeps its inner dot. If no item is left, the result is no set at all rather
// than an empty one. Callers have to handle that case apart.
TEST(Query, ExtensionLists) {
    using Set = std::set<std::string>;
    struct Case { const char* value; std::optional<Set> exts; };
    for (const Case& c : std::vector<Case>{
             {"JPG, .png,,..Pdf", Set{"jpg", "png", "pdf"}},
             {".JPG", Set{"jpg"}},
             {"", std::nullopt},
             {",,,", std::nullopt},
             {" . , .., ", std::nullopt},
             {"jpg,JPG, jpg ", Set{"jpg"}},
             {"tar.gz", Set{"tar.gz"}},
             {"ÁÉ", Set{"ÁÉ"}},  // only ASCII letters are lowered
         }) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(parse_ext_list(c.value), c.exts);
    }
}

// A body may be an object or an array with the fields in order. Carving defaults to true and the
// device is required. Unknown keys are ignored, but a third array element, a repeated key or a
// wrong type refuses the whole body.
TEST(Query, RequestBodies) {
    struct Case { const char* body; std::optional<std::string> device; bool carving; };
    for (const Case& c : std::vector<Case>{
             {R"({"device_path":"/dev/sdb"})", "/dev/sdb", true},
             {R"({"include_carving":false,"device_path":"d","other":[1]})", "d", false},
             {R"(["img"])", "img", true},
             {R"(["img", false])", "img", false},
             {R"({"device_path":"a","device_path":"b"})", std::nullopt, true},
             {R"({"device_path":1})", std::nullopt, true},
             {R"({"include_carving":true})", std::nullopt, true},
             {R"({"device_path":"a","include_carving":"no"})", std::nullopt, true},
             {R"(["a", true, 3])", std::nullopt, true},
             {"not json", std::nullopt, true},
             {"", std::nullopt, true},
         }) {
        SCOPED_TRACE(c.body);
        const std::optional<ScanReq> req = read_scan_req(c.body);
        // Fatal, because the lines below read both optionals. In rows without a device the carving
        // value is not looked at.
        ASSERT_EQ(req.has_value(), c.device.has_value());
        if (req) {
            EXPECT_EQ(req->device_path, *c.device);
            EXPECT_EQ(req->include_carving, c.carving);
        }
    }

    struct Ids { const char* body; std::optional<std::vector<std::uint64_t>> ids; };
    // The largest 64-bit value must survive exactly, and a negative number or 1.0 refuses the
    // whole list. An empty list is a valid body with no ids, which is not the same as a refused
    // one.
    for (const Ids& c : std::vector<Ids>{
             {R"({"file_ids":[1,2,18446744073709551615]})", std::vector<std::uint64_t>{1, 2, 18446744073709551615u}},
             {R"([[3]])", std::vector<std::uint64_t>{3}},
             {R"({"file_ids":[]})", std::vector<std::uint64_t>{}},
             {R"({"file_ids":[-1]})", std::nullopt},
             {R"({"file_ids":[1.0]})", std::nullopt},
             {R"({"file_ids":[1],"file_ids":[2]})", std::nullopt},
             {R"({"ids":[1]})", std::nullopt},
         }) {
        SCOPED_TRACE(c.body);
        const std::optional<RecoverReq> req = read_recover_req(c.body);
        ASSERT_EQ(req.has_value(), c.ids.has_value());
        if (req) { EXPECT_EQ(req->file_ids, *c.ids); }
    }
}

// A value in the query wins even when it is empty, so the body is read only if the parameter is
// missing. A device containing NUL is refused here too, when it comes from an escape in the JSON.
TEST(Query, DeviceFromTheQueryElseTheBody) {
    EXPECT_EQ(param_or_body_value("", R"({"device_path":"b"})"), "");
    EXPECT_EQ(param_or_body_value("q", R"({"device_path":"b"})"), "q");
    EXPECT_EQ(param_or_body_value(std::nullopt, R"({"device_path":"b","include_carving":false})"), "b");
    EXPECT_EQ(param_or_body_value(std::nullopt, ""), std::nullopt);
    EXPECT_EQ(param_or_body_value(std::nullopt, "{"), std::nullopt);
    EXPECT_EQ(param_or_body_value(std::nullopt, R"({"device_path":"a\u0000b"})"), std::nullopt);
}

TEST(JsonAnswers, KeyOrderNumbersAndFailures) {
    // Assembled objects: byte order of the keys, whatever order they were set in.
    Json ack;
    // Set in mixed order on purpose. Byte order puts "Zeta" first, as Z (0x5A) comes before the
    // lower-case letters.
    ack["path"] = "/tmp/r.csv";
    ack["ok"] = true;
    ack["count"] = 3;
    ack["Zeta"] = nullptr;
    EXPECT_EQ(json_ok(ack).body, R"({"Zeta":null,"count":3,"ok":true,"path":"/tmp/r.csv"})");
    // Records keep their declared order.
    OrderedJson folder;
    folder["name"] = "Fotos";
    folder["id"] = "abc";
    EXPECT_EQ(json_ok(folder).body, R"({"name":"Fotos","id":"abc"})");

    struct Num { double v; const char* text; };
    // Whole numbers keep ".0", so a reader can tell them from integers. JSON has no NaN or
    // infinity, and both become null.
    for (const Num& n : std::vector<Num>{{0.0, "0.0"}, {3.0, "3.0"}, {0.1, "0.1"}, {1.0 / 3, "0.3333333333333333"},
                                         {1e300, "1e+300"}, {std::nan(""), "null"},
                                         {std::numeric_limits<double>::infinity(), "null"}}) {
        EXPECT_EQ(json_ok(Json{{"v", n.v}}).body, std::string(R"({"v":)") + n.text + "}") << n.text;
    }
    // Escapes and characters beyond ASCII as they are.
    EXPECT_EQ(json_ok(Json{{"t", "a\"b\\c\n\x01ç"}}).body, R"({"t":"a\"b\\c\n\u0001ç"})");
    // A value that cannot be written gives "{}" with status 200.
    const ProtocolResponse bad = json_ok(Json{{"t", "\xff"}});
    // The status does not reveal the failure: the caller gets an empty object with 200.
    EXPECT_EQ(bad.status, 200);
    EXPECT_EQ(bad.body, "{}");

    // The values are matched to the fields by position, so reordering the fields of the struct
    // changes what this test writes.
    engine::SavedScanMeta meta{"scan_1", 7, "/dev/sdb", "todas", 10, 5, 2, 1, 3};
    // The list must hold exactly the text each record gives on its own, joined by bare commas, so
    // the two ways of writing a record cannot drift apart.
    EXPECT_EQ(json_ok_saved_scans({meta, meta}).body,
              "[" + engine::serialize_saved_scan_meta(meta) + "," + engine::serialize_saved_scan_meta(meta) + "]");
    EXPECT_THAT(engine::serialize_saved_scan_meta(meta), ::testing::StartsWith(R"({"id":"scan_1","created_at":7,)"));
    EXPECT_EQ(json_ok_saved_scans({}).body, "[]");

    const ProtocolResponse err = json_error(401, "Não autenticado");
    EXPECT_EQ(err.status, 401);
    EXPECT_EQ(err.content_type(), "application/json");
    EXPECT_EQ(err.body, R"({"error":"Não autenticado"})");
    EXPECT_EQ(json_error_object(500, Json{{"error", "x"}, {"detail", "y"}}).body, R"({"detail":"y","error":"x"})");
}

}  // namespace
}  // namespace quarno::gui
