// The stored ZIP writer and the batch planner. Archives are checked byte by
// byte where the layout is fixed and by real archivers (7z, unzip, Python's
// zipfile) where what matters is that they open and give the bytes back.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cloud/zip_plan.hpp"
#include "cloud/zip_writer.hpp"
#include "core/endian.hpp"

namespace quarno::cloud {
namespace {

// The view carries its own length, so a std::string of 1000 zero bytes comes through as 1000
// bytes; a plain literal ends at its first zero.
std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// With no items there are no local headers and no central directory, so the archive is 22 bytes:
// the end signature, then 18 zero bytes for counts, sizes, offsets and comment length.
TEST(ZipWriter, EmptyArchiveIsTheEndRecordAlone) {
    const auto zip = build_zip({}).value();
    const std::vector<std::uint8_t> want = {0x50, 0x4B, 0x05, 0x06, 0, 0, 0, 0, 0, 0, 0,
                                            0,    0,    0,    0,    0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(zip, want);
}

// Both slash kinds in the name become underscores, which keeps its length at 9. The offsets below
// follow from that: local header 0 to 29, name 30 to 38, data 39 to 41, central directory from 42.
TEST(ZipWriter, OneItemLayout) {
    const auto zip = build_zip({{"a/b\\c.txt", bytes_of("abc")}}).value();
    const std::string name = "a_b_c.txt";
    // Each name is stored twice, once in the local header and once in the central directory: 30 +
    // 9 + 3 + 46 + 9 + 22 = 119 bytes.
    ASSERT_EQ(zip.size(), 30 + name.size() + 3 + 46 + name.size() + 22);
    const auto* p = zip.data();
    EXPECT_EQ(le32(p), 0x04034B50u);
    EXPECT_EQ(le16(p + 4), 20);
    // Bit 11 marks the name as UTF-8; without it a reader may decode accented names in an old code
    // page.
    EXPECT_EQ(le16(p + 6), 0x0800);
    EXPECT_EQ(le16(p + 8), 0);
    EXPECT_EQ(le32(p + 14), 0x352441C2u);
    // Method 0 stores the data as it is, so the packed and unpacked sizes must be equal.
    EXPECT_EQ(le32(p + 18), 3u);
    EXPECT_EQ(le32(p + 22), 3u);
    EXPECT_EQ(le16(p + 26), name.size());
    EXPECT_EQ(std::string(p + 30, p + 30 + name.size()), name);
    EXPECT_EQ(std::string(p + 39, p + 42), "abc");
    const auto* cd = p + 42;
    EXPECT_EQ(le32(cd), 0x02014B50u);
    EXPECT_EQ(le32(cd + 16), 0x352441C2u);
    EXPECT_EQ(le32(cd + 42), 0u);  // local header offset
    // The end record carries no comment, so it is exactly the last 22 bytes.
    const auto* end = zip.data() + zip.size() - 22;
    EXPECT_EQ(le32(end), 0x06054B50u);
    EXPECT_EQ(le16(end + 8), 1);
    EXPECT_EQ(le16(end + 10), 1);
    // The directory is one record of 46 + 9 = 55 bytes and starts at 42, right after the 30 + 9 +
    // 3 bytes of the only member.
    EXPECT_EQ(le32(end + 12), 55u);
    EXPECT_EQ(le32(end + 16), 42u);
}

TEST(ZipWriter, Crc32KnownValues) {
    // Empty data must give 0 with a null pointer too, since an empty vector may hand one over.
    EXPECT_EQ(zip_crc32(nullptr, 0), 0u);
    const auto abc = bytes_of("abc");
    EXPECT_EQ(zip_crc32(abc.data(), abc.size()), 0x352441C2u);
}

TEST(ZipWriter, DuplicateNamesNeverCollide) {
    struct Case {
        std::vector<std::string> in;
        std::vector<std::string> out;
    };
    // Names are compared without case, but each keeps its own spelling. The number goes before the
    // last dot, even when that dot is the first character, which is how .hidden becomes _1.hidden.
    // In the last case x_1.bin is held already, so the repeat of x.bin moves on to _2.
    const std::vector<Case> cases = {
        {{"Foto.JPG", "foto.jpg", "FOTO.jpg"}, {"Foto.JPG", "foto_1.jpg", "FOTO_2.jpg"}},
        {{"README", "README"}, {"README", "README_1"}},
        {{".hidden", ".hidden"}, {".hidden", "_1.hidden"}},
        {{"a/b.txt", "a\\b.txt", "a_b.txt"}, {"a_b.txt", "a_b_1.txt", "a_b_2.txt"}},
        // A later file literally named like a generated repeat gets a number
        // of its own instead of a second member of that name...
        {{"foto.jpg", "foto.jpg", "foto_1.jpg"}, {"foto.jpg", "foto_1.jpg", "foto_1_1.jpg"}},
        // ...and a generated name skips a name that an earlier file holds.
        {{"x_1.bin", "x.bin", "x.bin"}, {"x_1.bin", "x.bin", "x_2.bin"}},
    };
    for (const auto& c : cases) {
        // The data stays empty because only names and their order matter; the result is compared
        // position by position with the input.
        std::vector<ZipItem> items;
        for (const auto& n : c.in) items.push_back({n, {}});
        EXPECT_EQ(zip_entry_names(items), c.out) << c.in.front();
    }
}

TEST(ZipWriter, LongNamesAreCutAtACharacterBoundary) {
    std::string longname;
    for (int i = 0; i < 40000; ++i) longname += "é";  // 80000 bytes
    // The ZIP name length field has 16 bits, so 65535 bytes is the most a name can take. That is
    // an odd number and each é takes two bytes, so a cut exactly there would split a character; an
    // even size shows that it did not.
    const auto names = zip_entry_names({{longname, {}}, {longname, {}}});
    ASSERT_EQ(names.size(), 2u);
    EXPECT_LE(names[0].size(), 65535u);
    EXPECT_EQ(names[0].size() % 2, 0u);
    EXPECT_LE(names[1].size(), 65535u);
    EXPECT_NE(names[0], names[1]);
    // The suffix has to survive the cut. Were it added first and cut off afterwards, both names
    // would be the same again.
    EXPECT_TRUE(names[1].ends_with("_1"));
}

TEST(ZipWriter, SizeAtOrPastFourGibIsRefused) {
    const std::vector<std::string> names = {"a", "b"};
    // Two empty members with one-byte names: 22 + 2 * (30 + 46 + 2) = 178, the 2 being the name
    // counted in both headers.
    EXPECT_EQ(zip_archive_size(names, {0, 0}), 22u + 2 * (30 + 46 + 2));
    // The data alone adds up to 0x100000000, one more than 32 bits can hold, so the sum has to be
    // made in 64 bits; in 32 it would wrap to a small size.
    EXPECT_GT(zip_archive_size(names, {0xFFFFFF00ull, 0x100ull}), 0xFFFFFFFFull);
}

// Zero means that the shell ran the command and it succeeded. A tool that is not installed also
// gives a nonzero status, so the test then fails rather than skips.
int run(const std::string& cmd) { return std::system(cmd.c_str()); }

TEST(ZipWriter, RealArchiversReadTheArchive) {
    // The process id keeps test processes running at the same time out of each other's folder.
    const auto dir = std::filesystem::temp_directory_path() / ("quarno_zip_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // Each item brings its own difficulty: accented names, a size above 65535, a name differing
    // only in case, an empty file, and both slash kinds with data made of zero bytes.
    std::vector<ZipItem> items = {
        {"relatório.txt", bytes_of("conteúdo\n")},
        {"Foto.JPG", std::vector<std::uint8_t>(70000, 0xAB)},
        {"foto.jpg", bytes_of("second")},
        {"vazio.bin", {}},
        {"pasta/sub\\x.dat", bytes_of(std::string(1000, '\0'))},
    };
    const auto zip = build_zip(items).value();
    const auto path = dir / "lote.zip";
    // The stream is a temporary, closed at the end of this statement, so the whole archive is on
    // disk before the archivers open it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(zip.data()), zip.size());
    const auto p = path.string();
    EXPECT_EQ(run("7z t '" + p + "' >/dev/null 2>&1"), 0);
    EXPECT_EQ(run("unzip -tq '" + p + "' >/dev/null 2>&1"), 0);
    // Python's zipfile decodes the flagged UTF-8 names and hands back the bytes.
    const std::string check =
        "import sys,zipfile\n"
        "z=zipfile.ZipFile(sys.argv[1])\n"
        "n=[i.filename for i in z.infolist()]\n"
        "assert n==['relatório.txt','Foto.JPG','foto_1.jpg','vazio.bin','pasta_sub_x.dat'],n\n"
        "assert z.read('relatório.txt')=='conteúdo\\n'.encode()\n"
        "assert z.read('Foto.JPG')==b'\\xab'*70000\n"
        "assert z.read('foto_1.jpg')==b'second'\n"
        "assert z.read('vazio.bin')==b''\n"
        "assert all(i.compress_type==0 for i in z.infolist())\n";
    std::ofstream(dir / "check.py") << check;
    // A failed Python assert ends the script with a nonzero status, which is how a mismatch
    // reaches this check.
    EXPECT_EQ(run("/usr/bin/python3 '" + (dir / "check.py").string() + "' '" + p + "'"), 0);
    std::filesystem::remove_all(dir);
}

// The name is built before ext is moved into the entry; the other way round it would be built from
// a moved-from string.
fs::RecoveredEntry entry(std::string ext, std::uint64_t size, std::uint64_t id = 0) {
    fs::RecoveredEntry e;
    e.id = id;
    e.name = "f" + std::to_string(id) + "." + ext;
    e.ext = std::move(ext);
    e.size = size;
    return e;
}

std::vector<std::size_t> batch_sizes(const std::vector<ZipBatch>& batches) {
    std::vector<std::size_t> out;
    for (const auto& b : batches) out.push_back(b.entries.size());
    return out;
}

TEST(ZipPlan, GroupsByUpperCasedExtensionInKeyOrder) {
    // Empty and blank extensions share the OUTROS group, which sorts between JPG and PNG. Inside a
    // group the entries keep their input order, hence ids 1, 3, 6.
    const auto batches = plan_zip_batches({entry("jpg", 1, 1), entry("Png", 1, 2), entry("JPG", 1, 3),
                                           entry("", 1, 4), entry("  ", 1, 5), entry("Jpg", 1, 6)});
    ASSERT_EQ(batches.size(), 3u);
    EXPECT_EQ(batches[0].key, "JPG");
    EXPECT_EQ(batches[1].key, "OUTROS");
    EXPECT_EQ(batches[2].key, "PNG");
    std::vector<std::uint64_t> ids;
    for (const auto& e : batches[0].entries) ids.push_back(e.id);
    EXPECT_EQ(ids, (std::vector<std::uint64_t>{1, 3, 6}));
}

TEST(ZipPlan, BatchesCloseAtTheFileAndSizeLimits) {
    constexpr std::uint64_t MiB = 1 << 20;
    struct Case {
        std::vector<std::uint64_t> sizes;
        std::vector<std::size_t> want;
    };
    // A batch closes before the entry that would take it past a limit: 20 + 20 MiB stay together
    // and a third 20 starts a new batch. A file over the limit still gets a batch to itself. The
    // two UINT64_MAX sizes would wrap if simply added, and seem to fit together.
    const std::vector<Case> cases = {
        {std::vector<std::uint64_t>(2500, 10), {1000, 1000, 500}},
        {{60 * MiB, 10 * MiB, 10 * MiB}, {1, 2}},
        {{20 * MiB, 20 * MiB, 20 * MiB}, {2, 1}},
        {{50 * MiB, 1}, {1, 1}},
        {{UINT64_MAX, UINT64_MAX}, {1, 1}},
    };
    for (const auto& c : cases) {
        std::vector<fs::RecoveredEntry> entries;
        for (auto s : c.sizes) entries.push_back(entry("jpg", s, entries.size() + 1));
        const auto batches = plan_zip_batches(entries);
        EXPECT_EQ(batch_sizes(batches), c.want);
        // Numbers start at 1 and have no gaps; all entries here share one extension, so there is a
        // single sequence.
        for (std::size_t i = 0; i < batches.size(); ++i) EXPECT_EQ(batches[i].number, i + 1);
    }
}

TEST(ZipPlan, ArchiveNames) {
    // The number is padded to at least three digits and never shortened, so 1234 keeps all four.
    EXPECT_EQ(zip_archive_name("jpg", 7), "JPG_lote_007.zip");
    EXPECT_EQ(zip_archive_name("JPG", 1234), "JPG_lote_1234.zip");
}

}  // namespace
}  // namespace quarno::cloud
