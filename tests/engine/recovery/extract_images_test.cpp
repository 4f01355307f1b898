// Recovery from real file systems: FAT32 and NTFS images made by their own
// tools (mkfs.fat + mtools, mkntfs + ntfscp / ntfs-3g) behind an MBR, listed
// by volume discovery, every live and deleted file recovered to a folder and
// compared with what was written using cmp.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>

#include "engine/recovery/extract.hpp"
#include "engine/recovery/folder_recovery.hpp"
#include "engine/extract_fixtures.hpp"
#include "fs/volumes.hpp"

namespace quarno::engine {
namespace {

using enginefiles_test::read_text;
using enginefiles_test::TempDir;
using enginefiles_test::write_bytes;
namespace stdfs = std::filesystem;

struct Original {
    std::string folder;  // as the readers give it: "/" or "/a/b"
    std::string name;
    std::uint64_t size;
    bool deleted = false;
    std::string listed = {};  // the name the reader gives, when it differs
};

std::vector<std::uint8_t> random_bytes(std::uint64_t size, std::uint64_t seed) {
    std::vector<std::uint8_t> v(size);
    std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (auto& b : v) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    return v;
}

std::string quoted(const std::string& s) {
    std::string out = "'";
    for (const char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

bool have(const char* tool) { return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0; }

// Runs a bash script in `dir`; on failure the test sees its output.
::testing::AssertionResult run_script(const TempDir& dir, const std::string& body) {
    enginefiles_test::write_text(dir / "build.sh", "set -euo pipefail\ncd " + quoted(dir.path().string()) + "\n" + body);
    const std::string cmd = "LC_ALL=C.UTF-8 bash " + quoted((dir / "build.sh").string()) + " >" +
                            quoted((dir / "build.log").string()) + " 2>&1";
    if (std::system(cmd.c_str()) == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "image script failed:\n" << read_text(dir / "build.log");
}

// The partition image placed at LBA 2048 of a disk with one MBR partition.
std::string wrap_in_mbr(const char* type, std::uint64_t part_mib) {
    const std::uint64_t sectors = part_mib * 2048;
    return "truncate -s " + std::to_string(part_mib + 2) + "M disk.img\n" +
           "printf 'label: dos\\nstart=2048, size=" + std::to_string(sectors) + ", type=" + type +
           "\\n' | sfdisk -q disk.img\n" + "dd if=part.bin of=disk.img bs=1M seek=1 conv=notrunc status=none\n";
}

// Recovers every live and deleted entry of the image, then checks each
// original against its recovered file with cmp.
void recover_and_compare(const TempDir& dir, const std::vector<Original>& originals) {
    auto src = source::open_source((dir / "disk.img").string());
    ASSERT_TRUE(src) << src.error().report();
    const auto entries = fs::discover_volumes(**src);

    const stdfs::path out = dir / "out";
    std::map<std::pair<std::string, std::string>, std::pair<std::string, stdfs::path>> recovered;
    for (const auto& e : entries) {
        if (e.status != "active" && e.status != "deleted") continue;
        auto path = recover_entry_to_folder(**src, e, out);
        ASSERT_TRUE(path) << e.folder << "/" << e.name << ": " << path.error().report();
        recovered[{e.folder, e.name}] = {e.status, *path};
    }
    for (std::size_t i = 0; i < originals.size(); ++i) {
        const Original& o = originals[i];
        SCOPED_TRACE(o.folder + " " + o.name);
        const auto it = recovered.find({o.folder, o.listed.empty() ? o.name : o.listed});
        ASSERT_NE(it, recovered.end()) << "not listed";
        EXPECT_EQ(it->second.first, o.deleted ? "deleted" : "active");
        const std::string cmp = "cmp " + quoted((dir / "files" / std::to_string(i)).string()) + " " +
                                quoted(it->second.second.string());
        EXPECT_EQ(std::system(cmp.c_str()), 0) << cmp;
    }
}

void write_originals(const TempDir& dir, const std::vector<Original>& originals) {
    for (std::size_t i = 0; i < originals.size(); ++i)
        write_bytes(dir / "files" / std::to_string(i), random_bytes(originals[i].size, i + 1));
}

TEST(RecoverFromImages, Fat32LiveAndDeletedFilesComeBackByteForByte) {
    for (const char* tool : {"mkfs.fat", "mcopy", "mdel", "mmd", "sfdisk", "cmp"})
        if (!have(tool)) GTEST_SKIP() << "SKIP: " << tool << " is missing";
    TempDir dir;
    const std::vector<Original> originals = {
        {"/", "LEIAME.TXT", 1},
        {"/", "SETOR.BIN", 512},
        {"/Documentos", "relatório anual 2023.pdf", 10000},
        {"/Documentos", "planilha.xlsx", 4096},
        {"/DCIM/100", "IMG_0001.JPG", (1u << 20) + 3},
        {"/DCIM/100", "VID_0002.MP4", 3 * (1u << 20) + 1234},
        {"/Documentos", "apagado.docx", 70000, true},
        {"/", "raiz apagada.txt", 777, true},
        // A deleted 8.3-only name has lost its first byte on disk.
        {"/DCIM/100", "IMG_0003.JPG", 2 * (1u << 20) + 17, true, "_MG_0003.JPG"},
    };
    write_originals(dir, originals);
    std::string script = "truncate -s 64M part.bin\nmkfs.fat -F 32 -h 2048 -n QUARNO part.bin\n"
                         "mmd -i part.bin ::/Documentos ::/DCIM ::/DCIM/100\n";
    for (std::size_t i = 0; i < originals.size(); ++i) {
        const Original& o = originals[i];
        const std::string dest = "::" + (o.folder == "/" ? "" : o.folder) + "/" + o.name;
        script += "mcopy -i part.bin files/" + std::to_string(i) + " " + quoted(dest) + "\n";
    }
    // Deleted last: mtools never hands freed clusters out again anyway.
    for (const Original& o : originals)
        if (o.deleted) script += "mdel -i part.bin " + quoted("::" + (o.folder == "/" ? "" : o.folder) + "/" + o.name) + "\n";
    script += wrap_in_mbr("c", 64);
    ASSERT_TRUE(run_script(dir, script));
    recover_and_compare(dir, originals);
}

TEST(RecoverFromImages, Fat32FilesOfOneNameInOneFolderAreAllRecovered) {
    for (const char* tool : {"mkfs.fat", "mcopy", "mdel", "mmd", "sfdisk"})
        if (!have(tool)) GTEST_SKIP() << "SKIP: " << tool << " is missing";
    TempDir dir;
    // Two deleted files of one long name and a live one, the first two of equal length.
    const std::vector<std::vector<std::uint8_t>> photos = {random_bytes(20000, 11), random_bytes(20000, 12),
                                                           random_bytes(9000, 13)};
    // One folder cannot hold three live files of one name, so they are
    // written as "foto a.jpg" to "foto c.jpg", two are deleted, and the letter
    // is then changed in their long-name entries (the short-name checksum does
    // not cover the long name).
    std::string script = "truncate -s 64M part.bin\nmkfs.fat -F 32 -h 2048 part.bin\nmmd -i part.bin ::/DCIM\n";
    for (std::size_t i = 0; i < photos.size(); ++i) {
        write_bytes(dir / "files" / std::to_string(i), photos[i]);
        const std::string name = std::string("'::/DCIM/foto ") + static_cast<char>('a' + i) + ".jpg'";
        script += "mcopy -i part.bin files/" + std::to_string(i) + " " + name + "\n";
    }
    script += "mdel -i part.bin '::/DCIM/foto a.jpg' '::/DCIM/foto b.jpg'\n";
    script += "/usr/bin/python3 -c \"import sys; d=open('part.bin','rb').read()\n"
              "for c in b'abc': d=d.replace(bytes([c])+'\\0.\\0j\\0p\\0g\\0\\0\\0'.encode(), "
              "'x\\0.\\0j\\0p\\0g\\0\\0\\0'.encode(), 1)\nopen('part.bin','wb').write(d)\"\n";
    script += wrap_in_mbr("c", 64);
    ASSERT_TRUE(run_script(dir, script));

    auto src = source::open_source((dir / "disk.img").string());
    ASSERT_TRUE(src) << src.error().report();
    std::vector<fs::RecoveredEntry> named;
    for (const auto& e : fs::discover_volumes(**src))
        if (e.name == "foto x.jpg") named.push_back(e);
    ASSERT_EQ(named.size(), 3u);

    // Twice into the same folder: the second run finds every file complete.
    for (int round = 0; round < 2; ++round) {
        FolderRecovery run(dir / "out");
        std::set<stdfs::path> paths;
        for (const auto& e : named) {
            auto path = run.recover(**src, e);
            ASSERT_TRUE(path) << path.error().report();
            paths.insert(*path);
        }
        EXPECT_EQ(paths, (std::set<stdfs::path>{dir / "out/DCIM/foto x.jpg", dir / "out/DCIM/foto x (2).jpg",
                                                dir / "out/DCIM/foto x (3).jpg"}));
    }
    std::multiset<std::vector<std::uint8_t>> got;
    for (const char* name : {"foto x.jpg", "foto x (2).jpg", "foto x (3).jpg"})
        got.insert(enginefiles_test::read_bytes(dir / "out/DCIM" / name));
    EXPECT_EQ(got, std::multiset<std::vector<std::uint8_t>>(photos.begin(), photos.end()));
}

TEST(RecoverFromImages, NtfsLiveAndDeletedFilesComeBackByteForByte) {
    for (const char* tool : {"mkntfs", "ntfscp", "sfdisk", "cmp"})
        if (!have(tool)) GTEST_SKIP() << "SKIP: " << tool << " is missing";
    TempDir dir;
    // Copied without mounting: small files stay inside their file record.
    std::vector<Original> originals = {
        {"/", "resident.txt", 100},
        {"/", "nonresident.bin", 5000},
        {"/", "grande.mp4", 3 * (1u << 20) + 4321},
    };
    std::string script = "truncate -s 64M part.bin\nmkntfs -F -Q -q -p 2048 part.bin\n";
    for (std::size_t i = 0; i < originals.size(); ++i)
        script += "ntfscp -q part.bin files/" + std::to_string(i) + " " + quoted("/" + originals[i].name) + "\n";

    // Folders and deletions need the FUSE driver.
    const bool fuse = have("ntfs-3g") && stdfs::exists("/dev/fuse");
    if (fuse) {
        const std::vector<Original> mounted = {
            {"/docs", "relatório anual 2023.pdf", 10000},
            {"/docs/2023", "nota fiscal.xml", 600},
            {"/docs/2023", "balanço.xlsx", (1u << 20) + 1},
            {"/docs", "apagado.docx", 70000, true},
            {"/docs/2023", "pequeno apagado.txt", 300, true},
            {"/", "foto apagada.jpg", 2 * (1u << 20) + 9, true},
        };
        script += "mkdir mnt\nntfs-3g part.bin mnt\ntrap 'umount mnt 2>/dev/null || true' EXIT\n"
                  "mkdir -p mnt/docs/2023\n";
        for (const Original& o : mounted) {
            originals.push_back(o);
            script += "cp files/" + std::to_string(originals.size() - 1) + " " +
                      quoted("mnt" + (o.folder == "/" ? "" : o.folder) + "/" + o.name) + "\n";
        }
        for (const Original& o : mounted)
            if (o.deleted) script += "rm " + quoted("mnt" + (o.folder == "/" ? "" : o.folder) + "/" + o.name) + "\n";
        script += "umount mnt\ntrap - EXIT\n";
    }
    write_originals(dir, originals);
    script += wrap_in_mbr("7", 64);
    ASSERT_TRUE(run_script(dir, script));
    recover_and_compare(dir, originals);
    if (!fuse) GTEST_SKIP() << "SKIP: no FUSE: folders and deleted NTFS files were not tried";
}

}  // namespace
}  // namespace quarno::engine
