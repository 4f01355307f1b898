/*
 * Pins down how file kinds map to numbers, names and mask bits, and how typed extensions are read
 * back into kinds. The first test fixes each kind's value, because that value is also its bit
 * position in a mask. The later tests cover parsing one extension, where a failure carries a
 * message quoting the cleaned-up text, and parsing a list, where entries that fail are dropped
 * without an error.
 */
#include <gtest/gtest.h>

#include "carve/file_kind.hpp"

namespace quarno::carve {
namespace {

TEST(FileKind, OrderTextsAndBits) {
    // Rows must stay in enum order, since the loop compares each kind's value with its row index:
    // Jpg is 0 and Txt is 10.
    const std::vector<std::pair<FileKind, std::string>> table = {
        {FileKind::Jpg, "jpg"},   {FileKind::Png, "png"},  {FileKind::Pdf, "pdf"}, {FileKind::Zip, "zip"},
        {FileKind::Docx, "docx"}, {FileKind::Xlsx, "xlsx"}, {FileKind::Xml, "xml"}, {FileKind::Mp4, "mp4"},
        {FileKind::Mp3, "mp3"},   {FileKind::Rar, "rar"},  {FileKind::Txt, "txt"},
    };
    KindMask all = 0;
    for (std::size_t i = 0; i < table.size(); ++i) {
        const auto [kind, text] = table[i];
        EXPECT_EQ(static_cast<std::size_t>(kind), i);
        EXPECT_EQ(file_kind_name(kind), text);
        EXPECT_EQ(kind_bit(kind), 1u << i);
        EXPECT_TRUE(mask_has(kAllKinds, kind));
        EXPECT_FALSE(mask_has(static_cast<KindMask>(kAllKinds & ~kind_bit(kind)), kind));
        all |= kind_bit(kind);
    }
    // Eleven kinds fill bits 0 to 10, so the union is 2^11 - 1 = 2047. The value 255 for no kind
    // lies outside 0 to 10.
    EXPECT_EQ(all, 2047);
    EXPECT_EQ(kAllKinds, 2047);
    EXPECT_EQ(kNoKind, 255);
}

TEST(ParseFileKind, TrimsDropsLeadingDotsAndLowerCases) {
    const std::vector<std::pair<std::string, FileKind>> ok = {
        {"pdf", FileKind::Pdf},
        {" .PDF ", FileKind::Pdf},
        {"..docx", FileKind::Docx},
        {"XLSX", FileKind::Xlsx},
        {"\t.Mp3\n", FileKind::Mp3},
        {"\xC2\xA0txt\xE3\x80\x80", FileKind::Txt},  // Unicode spaces around
        {"...rar", FileKind::Rar},
        {"Jpg", FileKind::Jpg},
    };
    for (const auto& [text, kind] : ok) {
        const auto r = parse_file_kind(text);
        // Stops the test on a failed parse, so that the dereference below has a value.
        ASSERT_TRUE(r) << "'" << text << "': " << r.error().message();
        EXPECT_EQ(*r, kind) << text;
    }
}

TEST(ParseFileKind, RejectsWithTheNormalisedText) {
    const std::vector<std::pair<std::string, std::string>> bad = {
        {"jpeg", "tipo desconhecido 'jpeg'"},
        {" .JPEG ", "tipo desconhecido 'jpeg'"},
        {"", "tipo desconhecido ''"},
        {"   ", "tipo desconhecido ''"},
        {".", "tipo desconhecido ''"},
        {". pdf", "tipo desconhecido ' pdf'"},  // the dots go after the trim, not the blanks behind them
        {"file.pdf", "tipo desconhecido 'file.pdf'"},
        {"pdf,png", "tipo desconhecido 'pdf,png'"},
        {"pdf.", "tipo desconhecido 'pdf.'"},
        {"\xC3\x89XE", "tipo desconhecido '\xC3\x89xe'"},  // only ASCII letters are lowered
        {"doc", "tipo desconhecido 'doc'"},
    };
    for (const auto& [text, message] : bad) {
        const auto r = parse_file_kind(text);
        ASSERT_FALSE(r) << "'" << text << "'";
        EXPECT_EQ(r.error().message(), message);
    }
}

TEST(KindsFromExts, KeepsThoseThatParseAndSkipsTheRest) {
    // Results keep the input order. "jpeg" is dropped because it is no alias of "jpg".
    EXPECT_EQ(kinds_from_exts({"PDF", "jpeg", ".zip", "", "txt", "exe"}),
              (std::vector<FileKind>{FileKind::Pdf, FileKind::Zip, FileKind::Txt}));
    EXPECT_TRUE(kinds_from_exts({}).empty());
    EXPECT_TRUE(kinds_from_exts({"bin", "jpeg"}).empty());
}

}  // namespace
}  // namespace quarno::carve
