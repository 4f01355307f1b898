/*
 * Checks the text handling around a curl call against literal strings, without starting curl. On
 * the way out, that is percent encoding, the argument list and the config text that carries
 * secrets. On the way back, it is cutting the status, and in the fuller form also the location and
 * retry delay, off the end of the output. Most tests walk a table and print the input when a row
 * fails.
 */
#include <gtest/gtest.h>

#include "outside/curl.hpp"
#include "outside/percent.hpp"

namespace quarno::outside {
namespace {

// Encoding goes byte by byte, so the two UTF-8 bytes of é give two escapes. The row with a NUL
// passes its length, since a plain literal would end at that first byte.
TEST(PercentEncode, KeepsUnreservedAndEscapesEveryOtherByte) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"AZaz09-._~", "AZaz09-._~"},
        {"a b", "a%20b"},
        {"&=/?#+%", "%26%3D%2F%3F%23%2B%25"},
        {"é", "%C3%A9"},
        {std::string("\0\n\x7f\xff", 4), "%00%0A%7F%FF"},
    };
    for (const auto& c : cases) EXPECT_EQ(percent_encode(c.in), c.out) << c.in;
}

// The status is whatever follows the last newline. A trailing newline therefore leaves an empty
// status, read as 0, and "200" stays in the body, which is then no JSON and has no id. 99999 does
// not fit 16 bits and gives 0, while 65535 fits. A numeric id is not taken, and an invalid UTF-8
// byte becomes the replacement character.
TEST(SplitCurlStatus, StatusIsTheLastLineAndIdComesFromAJsonObject) {
    const struct {
        std::string output;
        std::optional<std::string> id;
        std::uint16_t status;
        std::string body;
    } cases[] = {
        {"{\"id\":\"abc\"}\n200", "abc", 200, "{\"id\":\"abc\"}"},
        {"{\"id\":\"abc\"}\n99999", "abc", 0, "{\"id\":\"abc\"}"},
        {"{\"id\":\"abc\"}\n200\n", std::nullopt, 0, "{\"id\":\"abc\"}\n200"},
        {"", std::nullopt, 0, ""},
        {"{\"id\":7}\n201", std::nullopt, 201, "{\"id\":7}"},
        {"line one\nline two\n 404 ", std::nullopt, 404, "line one\nline two"},
        {"+65535", std::nullopt, 65535, ""},
        {"[\"id\"]\n200", std::nullopt, 200, "[\"id\"]"},
        {"\xff\n500", std::nullopt, 500, "\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        const auto got = split_curl_status(c.output);
        EXPECT_EQ(got.id, c.id) << c.output;
        EXPECT_EQ(got.status, c.status) << c.output;
        EXPECT_EQ(got.body, c.body) << c.output;
    }
}

// The lines are taken from the end, so a body may hold newlines of its own. Output without the
// three trailing lines gives status 0 and an empty body.
TEST(ReadCurlReply, HeadersAndStatusAreTheLastThreeLines) {
    const struct {
        std::string out, err;
        std::uint16_t status;
        std::string body, location;
        std::optional<std::uint32_t> retry_after;
        std::string curl_error;
    } cases[] = {
        {"{\"id\":\"f1\"}\n\n\n200", "", 200, "{\"id\":\"f1\"}", "", std::nullopt, ""},
        {"line one\nline two\nhttps://u/x?upload_id=s\n7\n429", "", 429, "line one\nline two", "https://u/x?upload_id=s", 7u, ""},
        {"\n\n\n000", "curl: (52) Empty reply from server\n", 0, "", "", std::nullopt, "curl: (52) Empty reply from server"},
        {"busy\n\nWed, 21 Oct 2026 07:28:00 GMT\n503", "", 503, "busy", "", std::nullopt, ""},  // a date: no number
        {"no write-out", "curl: (6) x", 0, "", "", std::nullopt, "curl: (6) x"},  // curl ended before writing it
    };
    for (const auto& c : cases) {
        const auto got = read_curl_reply({0, c.out, c.err});
        EXPECT_EQ(got.status, c.status) << c.out;
        EXPECT_EQ(got.body, c.body) << c.out;
        EXPECT_EQ(got.location, c.location) << c.out;
        EXPECT_EQ(got.retry_after, c.retry_after) << c.out;
        EXPECT_EQ(got.curl_error, c.curl_error) << c.out;
    }
    EXPECT_EQ(read_curl_reply({0, "{\"id\":\"f1\"}\n\n\n200", ""}).id, "f1");
}

// curl honours -q only as its first argument. The -K pair appears only when there are secret
// options, and escaping keeps a value with a newline on one config line.
TEST(CurlArguments, QuietFirstAndSecretsOnlyThroughTheConfigPipe) {
    const CurlCall call{{"-X", "POST", "https://127.0.0.1/x"}, {{"header", "X-Key: s\"e\\c\nret"}}, {}};
    const auto args = curl_arguments(call);
    const std::vector<std::string> expected{"-q", "-4", "-sS", "-K", "/dev/fd/3", "-X", "POST", "https://127.0.0.1/x"};
    EXPECT_EQ(args, expected);
    EXPECT_EQ(curl_config_text(call.secret_options), "header = \"X-Key: s\\\"e\\\\c\\nret\"\n");
    EXPECT_EQ(curl_arguments(CurlCall{{"u"}, {}, {}}), (std::vector<std::string>{"-q", "-4", "-sS", "u"}));
}

}  // namespace
}  // namespace quarno::outside
