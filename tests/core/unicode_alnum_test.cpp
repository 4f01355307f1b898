// The letter-and-digit table behind the name rules, checked against the
// Unicode tables of the ICU library installed on the machine.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <string>

#include "core/unicode_alnum.hpp"

namespace quarno {
namespace {

// The accepted set is wider than letters and decimal digits: it takes in superscripts, fractions
// and Roman numerals, and U+0345, a combining mark that Unicode counts as alphabetic. The
// combining accent U+0301 is not, and belongs to the refused list.
TEST(UnicodeAlnum, KnownCharactersOfSeveralScripts) {
    for (char32_t c : {U'a', U'Z', U'0', U'9', U'ç', U'Ã', U'ß', U'Ж', U'λ', U'ع', U'٣', U'日', U'한', U'²', U'½',
                       U'Ⅻ', U'\u0345', U'\U0001D400', U'\U00020000'})
        EXPECT_TRUE(is_unicode_alphanumeric(c)) << std::hex << static_cast<unsigned>(c);
    for (char32_t c : {U' ', U'-', U'_', U'.', U'/', U'\\', U':', U'\0', U'\u00A0', U'\u2028', U'€', U'©', U'\uFFFD',
                       U'\U0001F600', U'\u3000', U'\u0301'})
        EXPECT_FALSE(is_unicode_alphanumeric(c)) << std::hex << static_cast<unsigned>(c);
}

TEST(UnicodeAlnum, Utf8RoundTripAndLossyDecoding) {
    const std::string text = "aç日\U0001F600";
    EXPECT_EQ(utf8_to_scalars(text), U"aç日\U0001F600");
    EXPECT_EQ(scalars_to_utf8(utf8_to_scalars(text)), text);
    // FF can never start a sequence, and E6 97 lacks its third byte; each gives one U+FFFD. The
    // literal is split because "b" would otherwise be read as part of the hex escape.
    EXPECT_EQ(utf8_to_scalars("a\xff" "b\xe6\x97"), U"a\uFFFDb\uFFFD");
}

// ICU exports its functions with the major version as a suffix.
template <class F>
F icu_function(void* lib, const char* name, int major) {
    // With major 72, "u_charType" is looked up as "u_charType_72". A missing symbol gives null, so
    // callers must check before calling.
    return reinterpret_cast<F>(::dlsym(lib, (std::string(name) + "_" + std::to_string(major)).c_str()));
}

TEST(UnicodeAlnum, AgreesWithIcuOnEveryCodePoint) {
    void* lib = nullptr;
    int major = 0;
    // Tries the newest version first and stops at the first that loads; major keeps that number
    // because the symbol names need it.
    for (int v = 90; v >= 60 && !lib; --v)
        if ((lib = ::dlopen(("libicuuc.so." + std::to_string(v)).c_str(), RTLD_NOW))) major = v;
    if (!lib) GTEST_SKIP() << "SKIP: no ICU library to compare with";
    using HasProperty = signed char (*)(int, int);
    using CharType = signed char (*)(int);
    using GetVersion = void (*)(std::uint8_t*);
    const auto has_property = icu_function<HasProperty>(lib, "u_hasBinaryProperty", major);
    const auto char_type = icu_function<CharType>(lib, "u_charType", major);
    const auto unicode_version = icu_function<GetVersion>(lib, "u_getUnicodeVersion", major);
    ASSERT_TRUE(has_property && char_type && unicode_version);
    std::uint8_t version[4] = {};
    unicode_version(version);
    // Newer Unicode versions add letters and digits, so comparing with another version would
    // report differences that are not errors in the table.
    if (version[0] != 15 || version[1] != 0)
        GTEST_SKIP() << "SKIP: ICU has Unicode " << int(version[0]) << "." << int(version[1]) << ", the table 15.0";

    constexpr int kAlphabetic = 0;  // UCHAR_ALPHABETIC
    constexpr int kNd = 9, kNl = 10, kNo = 11;  // U_DECIMAL_DIGIT_NUMBER, U_LETTER_NUMBER, U_OTHER_NUMBER
    int mismatches = 0;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        const int type = char_type(static_cast<int>(c));
        // Mirrors the rule under test: the Alphabetic property or one of the three number
        // categories.
        const bool icu = has_property(static_cast<int>(c), kAlphabetic) || type == kNd || type == kNl || type == kNo;
        // The counter goes up only on a disagreement. The first ten are reported one by one and
        // the rest are only counted, so a wrong table does not flood the log.
        if (icu != is_unicode_alphanumeric(c) && ++mismatches <= 10)
            ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned>(c) << ": ICU says " << icu;
    }
    EXPECT_EQ(mismatches, 0);
    ::dlclose(lib);
}

}  // namespace
}  // namespace quarno
