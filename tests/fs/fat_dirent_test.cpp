/*
 * Checks how FAT directory entries are decoded, on byte arrays built in memory with no volume or
 * FAT behind them. Two tests call the date and 8.3-name helpers directly. The others lay long-name
 * pieces and short entries out in disk order, parse the buffer through view() and, apart from the
 * pseudo-random one, compare the resulting list. Order in the buffer matters: gathered long-name
 * pieces belong to the next short entry, and a volume label or a finished entry clears them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fat_test_image.hpp"
#include "fs/fat/fat32.hpp"

namespace quarno::fs::fat {
namespace {

using testing::concat;
using testing::long_name_entries;
using testing::short_entry;

// The result points into `b`, so the vector must outlive it. A temporary vector passed inside a
// parse call lasts until the full expression ends, which covers the parser's reads.
ByteView view(const std::vector<std::uint8_t>& b) { return ByteView(b.data(), b.size()); }

TEST(FatModified, DecodesDateAndTimeWords) {
    struct Case {
        std::uint16_t date, time;
        std::optional<std::string> text;
    };
    // The date word holds years since 1980 in its top 7 bits, then 4 bits of month and 5 of day:
    // 0x5A8E gives 45, 4 and 14. The time word holds hours, minutes and two-second steps: 0x53C3
    // gives 10, 30 and 3, and the 3 is doubled to 6.
    const Case cases[] = {
        {0x5A8E, 0x53C3, "2025-04-14 10:30:06"},
        {0x0000, 0x53C3, std::nullopt},  // no date
        {0x5A80, 0x53C3, std::nullopt},  // day 0
        {0x5A0E, 0x0000, std::nullopt},  // month 0
        {0x5BAE, 0x0000, std::nullopt},  // month 13
        {0x0021, 0x0000, "1980-01-01 00:00:00"},
        {0xFF9F, 0xFFFF, "2107-12-31 31:63:62"},  // time fields used as they are
    };
    for (const auto& c : cases) EXPECT_EQ(fat_modified(c.date, c.time), c.text) << std::hex << c.date;
}

TEST(FatShortName, Cases) {
    struct Case {
        const char* name11;
        bool deleted;
        const char* name;
    };
    // Literals that start with \xE5 or \x05 are split in two because a hex escape takes in as many
    // hex digits as follow it, so an E or B directly behind would become part of the escape.
    const Case cases[] = {
        {"RELATO~1PDF", false, "RELATO~1.PDF"},
        {"\xE5" "ELATO~1PDF", true, "_ELATO~1.PDF"},
        {"README     ", false, "README"},
        {"A       B  ", false, "A.B"},
        {"FOTO    JPG", false, "FOTO.JPG"},
        {"foto    jpg", false, "foto.jpg"},  // case kept as stored
        {"\x87\xC6O     TXT", false, "\xEF\xBF\xBD\xEF\xBF\xBDO.TXT"},  // code-page bytes are not UTF-8
        {"\x05" "BC     TXT", false, "\x05" "BC.TXT"},  // no 0x05 lead-byte translation
    };
    for (const auto& c : cases) {
        const auto e = short_entry(c.name11, 0x20, 3, 1);
        EXPECT_EQ(fat_short_name(view(e), c.deleted), c.name) << c.name11;
    }
    // A span shorter than an entry gives what it holds.
    const std::vector<std::uint8_t> part = {'A', 'B', 'C'};
    EXPECT_EQ(fat_short_name(view(part), false), "ABC");
    EXPECT_EQ(fat_short_name(ByteView(), true), "");
}

TEST(ParseFatDirectory, JoinsLongNamesAndKeepsDeletedOnes) {
    const auto dir = concat({
        short_entry("QUARNO     ", 0x08, 0, 0),                        // volume label
        long_name_entries(u"Relatório de vendas 2024.pdf"),
        short_entry("RELATO~1PDF", 0x20, 5, 10000, 0x5A8E, 0x53C3),
        long_name_entries(u"  apagado com nome longo.txt  ", /*deleted=*/true),
        short_entry("\xE5" "PAGAD~1TXT", 0x20, 9, 10),
        short_entry("\xE5" "ELATO~1PDF", 0x20, 12, 10000),               // deleted, no long name
        short_entry("FOTOS      ", 0x10, 20, 0),
    });
    const auto got = parse_fat_directory(view(dir));
    ASSERT_EQ(got.size(), 4u);
    // The struct lists the time word before the date word, the reverse of the order short_entry
    // takes them in.
    EXPECT_EQ(got[0], (FatDirEntry{"Relatório de vendas 2024.pdf", 5, 10000, 0x53C3, 0x5A8E, false, false}));
    EXPECT_EQ(got[1].name, "apagado com nome longo.txt");  // trimmed
    EXPECT_TRUE(got[1].deleted);
    EXPECT_EQ(got[2].name, "_ELATO~1.PDF");
    EXPECT_TRUE(got[2].deleted);
    EXPECT_EQ(got[3].name, "FOTOS");
    EXPECT_TRUE(got[3].directory);
    EXPECT_EQ(got[3].first_cluster, 20u);
}

// A FAT32 entry stores the first cluster as two separate 16-bit words, here 0x0012 and 0x3456. A
// parser that dropped the high one would report 0x3456.
TEST(ParseFatDirectory, HighClusterWordAndSize) {
    const auto got = parse_fat_directory(view(short_entry("BIG     BIN", 0x20, 0x00123456, 0xFFFFFFFF)));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].first_cluster, 0x00123456u);
    EXPECT_EQ(got[0].size, 0xFFFFFFFFu);
}

TEST(ParseFatDirectory, SkipsDotEntriesStopsAtEndMarkIgnoresPartialEntry) {
    auto dir = concat({
        short_entry(".          ", 0x10, 7, 0),
        short_entry("..         ", 0x10, 0, 0),
        short_entry("A       TXT", 0x20, 8, 1),
        std::vector<std::uint8_t>(32, 0),  // end of the directory
        short_entry("B       TXT", 0x20, 9, 1),
    });
    auto got = parse_fat_directory(view(dir));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].name, "A.TXT");

    // Without the end mark, a trailing partial entry is ignored.
    dir = concat({short_entry("A       TXT", 0x20, 8, 1), short_entry("B       TXT", 0x20, 9, 1)});
    // This leaves 63 bytes: one whole 32-byte entry and 31 bytes of the second, so B.TXT must not
    // appear.
    dir.resize(dir.size() - 1);
    got = parse_fat_directory(view(dir));
    ASSERT_EQ(got.size(), 1u);
}

// If the label did not clear the pieces, the file after it would come out as "orphan name".
TEST(ParseFatDirectory, LabelDropsCollectedPieces) {
    const auto dir = concat({long_name_entries(u"orphan name"), short_entry("LABEL      ", 0x08, 0, 0),
                             short_entry("PLAIN   TXT", 0x20, 3, 1)});
    const auto got = parse_fat_directory(view(dir));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].name, "PLAIN.TXT");
}

TEST(ParseFatDirectory, LongNameDecoding) {
    struct Case {
        const char* what;
        std::u16string units;
        const char* name;
    };
    // The short entry in each buffer is SHORT.TXT, so that name in the result means the long one
    // was given up. A name of exactly 13 units fills its piece and leaves no room for a 0x0000
    // terminator, so decoding must also end where the piece does.
    const Case cases[] = {
        {"emoji inside a piece", u"a\U0001F600.txt", "a😀.txt"},
        // The 13th unit closes the first piece: the pair is split across two
        // entries on disk and must still decode as one character.
        {"emoji across pieces", u"abcdefghijkl\U0001F600x.txt", "abcdefghijkl😀x.txt"},
        {"lone high surrogate", std::u16string(u"a") + char16_t(0xD83D) + u".txt", "a\uFFFD.txt"},
        {"lone low surrogate", std::u16string(u"a") + char16_t(0xDE00) + u".txt", "a\uFFFD.txt"},
        {"accents", u"Ação Çedilha.txt", "Ação Çedilha.txt"},
        {"control characters kept", u"a\x01\x1f.txt", "a\x01\x1f.txt"},
        {"only spaces falls back to the short name", u"   ", "SHORT.TXT"},
        {"exactly 13 units", u"abcdefghi.txt", "abcdefghi.txt"},
    };
    for (const auto& c : cases) {
        const auto dir = concat({long_name_entries(c.units), short_entry("SHORT   TXT", 0x20, 3, 1)});
        const auto got = parse_fat_directory(view(dir));
        ASSERT_EQ(got.size(), 1u) << c.what;
        EXPECT_EQ(got[0].name, c.name) << c.what;
    }
}

TEST(ParseFatDirectory, StopsAtUnit0xFFFFAndEveryEntryTakesItsOwnPieces) {
    // A piece padded with 0xFFFF without a 0x0000 first.
    auto lfn = long_name_entries(u"abc");
    // Name units start at byte 1 of the entry and take two bytes each, so the fourth is at 1 + 2 *
    // 3 = 7, where the terminator of "abc" would stand.
    testing::put16(lfn, 7, 0xFFFF);  // fourth unit
    const auto dir = concat({lfn, short_entry("ONE     TXT", 0x20, 3, 1), short_entry("TWO     TXT", 0x20, 4, 1)});
    const auto got = parse_fat_directory(view(dir));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].name, "abc");
    EXPECT_EQ(got[1].name, "TWO.TXT");  // pieces were cleared by the first entry
}

TEST(ParseFatDirectory, ArbitraryBytesNeverThrowOrOverrun) {
    std::vector<std::uint8_t> junk(32 * 64);
    std::uint32_t x = 12345;
    for (auto& b : junk) {
        x = x * 1103515245 + 12345;
        // Setting bit 0 makes each byte odd, so the 0x00 end mark cannot occur and cut the parse
        // short. The generator has a fixed seed and wraps modulo 2^32, so the bytes are the same
        // on each run.
        b = static_cast<std::uint8_t>(x >> 16) | 1;  // no 0x00 first bytes by luck alone
    }
    // Since 7 and 32 share no factor, the lengths cut the last entry at each possible position.
    // The results are discarded; an exception is what fails the test here.
    for (std::size_t len = 0; len <= junk.size(); len += 7) (void)parse_fat_directory(ByteView(junk.data(), len));
}

}  // namespace
}  // namespace quarno::fs::fat
