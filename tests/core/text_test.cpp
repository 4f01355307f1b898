/*
 * Checks the helpers that decode, trim, lower-case, parse and encode text, mostly with tables of
 * inputs and expected outputs. Malformed text does not make the decoders fail: they put U+FFFD in
 * its place and go on. The number parsers do refuse, with an empty optional, whatever is not
 * wholly a number in range.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "core/text.hpp"

namespace quarno {
namespace {

// U+FFFD, the replacement character, as its three UTF-8 bytes.
const std::string kFFFD = "\xEF\xBF\xBD";

// The length comes from the string and not from a terminator, so NUL bytes inside a case are
// passed on.
ByteView bytes(const std::string& s) {
    return ByteView(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

// Also used by the UTF-16 test, where `in` holds raw little-endian bytes and not readable text.
struct Utf8Case {
    const char* name;
    std::string in;
    std::string out;
};

// A sequence that starts well and is then cut counts as one error: E2 82 before "z" gives one
// mark. Where the second byte already cannot follow the first, the bytes are replaced one by one:
// 80 may not follow E0, so E0 80 80 gives three marks, and F4 90 80 80 gives four.
TEST(Utf8Lossy, ReplacesEachMaximalInvalidSubpart) {
    const std::vector<Utf8Case> cases = {
        {"ascii", "plain text", "plain text"},
        {"valid multibyte", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"lone continuation", "a\x80z", "a" + kFFFD + "z"},
        {"overlong two-byte", "\xC0\xAF", kFFFD + kFFFD},
        {"truncated four-byte at end", "ok\xF0\x9F\x98", "ok" + kFFFD},
        {"truncated three-byte before ascii", "\xE2\x82z", kFFFD + "z"},
        {"E0 needs A0..BF", "\xE0\x80\x80", kFFFD + kFFFD + kFFFD},
        {"encoded surrogate", "\xED\xA0\x80", kFFFD + kFFFD + kFFFD},
        {"above U+10FFFF", "\xF4\x90\x80\x80", kFFFD + kFFFD + kFFFD + kFFFD},
        {"F5 and FF never valid", "\xF5\xFF", kFFFD + kFFFD},
        {"NUL kept", std::string("a\0b", 3), std::string("a\0b", 3)},
        {"empty", "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(utf8_lossy(bytes(c.in)), c.out) << c.name;
    EXPECT_EQ(utf8_lossy(std::string_view("\xC3")), kFFFD);
}

// Writes the low byte first whatever the host's byte order: 0x20AC becomes AC 20.
std::string utf16(std::initializer_list<std::uint16_t> units) {
    std::string out;
    for (auto u : units) {
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>(u >> 8);
    }
    return out;
}

// A pair adds its two 10-bit halves to 0x10000: D83D DE00 is 0x10000 + 0x3D * 0x400 + 0x200 =
// U+1F600. In "high high low" the first unit is replaced alone, and the second must still be free
// to pair with the low one.
TEST(Utf16leLossy, PairsSurrogatesAndReplacesLoneOnes) {
    const std::vector<Utf8Case> cases = {
        {"bmp", utf16({'A', 0x00E9, 0x20AC}), "A\xC3\xA9\xE2\x82\xAC"},
        {"surrogate pair", utf16({0xD83D, 0xDE00}), "\xF0\x9F\x98\x80"},
        {"highest pair", utf16({0xDBFF, 0xDFFF}), "\xF4\x8F\xBF\xBF"},
        {"lone high then ascii", utf16({0xD83D, 'x'}), kFFFD + "x"},
        {"lone high at end", utf16({'x', 0xD83D}), "x" + kFFFD},
        {"lone low", utf16({0xDE00, 'y'}), kFFFD + "y"},
        {"high high low", utf16({0xD800, 0xD83D, 0xDE00}), kFFFD + "\xF0\x9F\x98\x80"},
        {"reversed pair", utf16({0xDE00, 0xD83D}), kFFFD + kFFFD},
        {"odd trailing byte ignored", utf16({'a'}) + "b", "a"},
        {"NUL unit", utf16({0, 'z'}), std::string("\0z", 2)},
    };
    for (const auto& c : cases) EXPECT_EQ(utf16le_lossy(bytes(c.in)), c.out) << c.name;
}

// White space has to be matched as whole characters: A0 ends the no-break space C2 A0, but alone
// after "x" it is a stray byte and stays.
TEST(Trim, RemovesUnicodeWhiteSpaceAtBothEnds) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"  abc  ", "abc"},
        {"\t\r\n\v\f x \n", "x"},
        {"\xC2\xA0nbsp\xC2\xA0", "nbsp"},                    // U+00A0
        {"\xE3\x80\x80ideo\xE3\x80\x80", "ideo"},            // U+3000
        {"\xE2\x80\x83" "em\xE2\x80\xAF", "em"},             // U+2003, U+202F
        {"\xE2\x80\xA8line\xE2\x80\xA9", "line"},            // U+2028, U+2029
        {"\xC2\x85next\xE1\x9A\x80", "next"},                 // U+0085, U+1680
        {"a b", "a b"},                                      // inner space stays
        {"\xE2\x80\x8Bzw\xE2\x80\x8B", "\xE2\x80\x8Bzw\xE2\x80\x8B"},  // U+200B is not white space
        {"\xEF\xBB\xBF" "bom", "\xEF\xBB\xBF" "bom"},        // U+FEFF is not either
        {"   ", ""},
        {"", ""},
        {" \xC3", "\xC3"},                                    // a cut sequence is not space
        {"\xE3\x80", "\xE3\x80"},
        {"x\xA0", "x\xA0"},                                  // bare continuation byte
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(trim(in), out) << "input: " << in;
}

TEST(AsciiLower, TouchesOnlyAsciiLetters) {
    EXPECT_EQ(ascii_lower("PDF.Docx-123"), "pdf.docx-123");
    EXPECT_EQ(ascii_lower("\xC3\x81" "B"), "\xC3\x81" "b");  // Á stays
}

// The two kinds of overflow are both covered. In 18446744073709551616 the last multiplication by
// ten still fits and adding the 6 overflows; in 184467440737095516150 the multiplication itself
// does.
TEST(ParseU64, AcceptsOnlyPlainDecimalWithOptionalPlus) {
    const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> cases = {
        {"0", 0},
        {"5", 5},
        {"+5", 5},
        {"00042", 42},
        {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
        {"18446744073709551616", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"184467440737095516150", std::nullopt},
        {"+", std::nullopt},
        {"", std::nullopt},
        {"++5", std::nullopt},
        {"-5", std::nullopt},
        {"+-5", std::nullopt},
        {" 5", std::nullopt},
        {"5 ", std::nullopt},
        {"0x10", std::nullopt},
        {"1e3", std::nullopt},
        {"1_000", std::nullopt},
        {"\xD9\xA3", std::nullopt},  // an Arabic-Indic digit is not ASCII
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(parse_u64(in), out) << "input: '" << in << "'";
}

// Both 4294967296 and 18446744073709551616 would become 0 if cut to 32 bits, so they must be
// refused and not truncated.
TEST(ParseU32, BoundsAtTwoToTheThirtySecond) {
    EXPECT_EQ(parse_u32("4294967295"), 4294967295u);
    EXPECT_EQ(parse_u32("+3"), 3u);
    EXPECT_EQ(parse_u32("4294967296"), std::nullopt);
    EXPECT_EQ(parse_u32("18446744073709551616"), std::nullopt);
    EXPECT_EQ(parse_u32(""), std::nullopt);
}

// The code points are the edges of each length: one byte up to 7F, two up to 7FF, three up to
// FFFF, four up to 10FFFF. They all go into one string, which also shows that earlier content is
// kept.
TEST(AppendUtf8, EncodesEachLength) {
    std::string s;
    for (char32_t cp : {U'\x7F', U'\x80', U'\x7FF', U'\x800', U'\xFFFF', U'\x10000', U'\x10FFFF'}) append_utf8(s, cp);
    EXPECT_EQ(s, "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF");
}

}  // namespace
}  // namespace quarno
