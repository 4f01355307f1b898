// Whole scan jobs on small images written here: the metadata layer, the raw
// pass with its base corrections, the end states and the saved scan.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "engine/history/saved_scans.hpp"
#include "engine/scan/scan_job.hpp"
#include "fs/fat_test_image.hpp"
#include "fs/volumes.hpp"
#include "engine/scan_fixture.hpp"

namespace {

using namespace quarno::engine;
using quarno::fs::RecoveredEntry;
using scan_fixture::Bytes;
using scan_fixture::Piece;
using scan_fixture::put;

constexpr std::uint64_t kMiB = 1 << 20;
constexpr std::uint64_t kGuessHeap = 16 * kMiB;     // the engine's first guess of an exFAT heap
constexpr std::uint64_t kGuessCluster = 128 * 1024; // and of its cluster size

struct Options {
    bool carving = true;
    ExtSelection exts = std::nullopt;
    bool ignore_sys = false;
    bool stop_first = false;
};

class ScanEngine : public ::testing::Test {
protected:
    ScanFields scan(const std::filesystem::path& image, const Options& o = {}) {
        auto cancel = scan_fixture::flag(o.stop_first);
        ScanStatePtr job = start_scan(image.string(), o.carving, o.exts, o.ignore_sys, cancel, scan_fixture::flag());
        return scan_fixture::wait_for_end(job);
    }

    std::filesystem::path history_file(const std::string& id) const {
        return dir_.path() / "app" / "Quarno" / "history" / (id + ".json");
    }

    static std::string read_text(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    scan_fixture::TempDir dir_;
    scan_fixture::AppDataScope appdata_{dir_.path() / "app"};
};

TEST_F(ScanEngine, SourceThatCannotBeOpened) {
    const auto missing = dir_.path() / "missing.img";
    const ScanFields s = scan(missing);
    EXPECT_EQ(s.status, "error");
    EXPECT_EQ(s.error, "Erro ao abrir " + missing.string() +
                           ": No such file or directory (os error 2) (discos físicos exigem sudo)");
    EXPECT_EQ(s.message, "Iniciando...");
    EXPECT_EQ(s.source, nullptr);
    EXPECT_FALSE(s.eta_secs.has_value());
    EXPECT_EQ(s.elapsed_secs + s.total_bytes + s.scanned_bytes, 0u);
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "app"));  // nothing saved
}

TEST_F(ScanEngine, EndsDoneWithoutRawPass) {
    struct Case {
        const char* what;
        std::uint64_t size;
        bool carving;
    };
    for (const Case c : {Case{"empty source", 0, true}, Case{"carving off", 40 * kMiB, false}}) {
        const ScanFields s = scan(scan_fixture::write_image(dir_.path() / "img", c.size), Options{.carving = c.carving});
        EXPECT_EQ(s.status, "done") << c.what;
        EXPECT_EQ(s.message, "Concluído") << c.what;
        EXPECT_EQ(s.total_bytes, c.size) << c.what;
        EXPECT_EQ(s.scanned_bytes, c.size) << c.what;
        EXPECT_EQ(s.eta_secs, 0u) << c.what;
        EXPECT_EQ(s.speed_mb_s, 0.0) << c.what;
        EXPECT_NE(s.source, nullptr) << c.what;
        EXPECT_FALSE(std::filesystem::exists(history_file(s.id))) << c.what;  // no entries, no file
    }
}

// A FAT32 volume at the start of the image, read by the real reader, whose
// root folder holds, in order: SETUP.EXE, FOTO.JPG (10,000 bytes in clusters
// 4-6), then `pdfs` numbered PDF files that all share cluster 3, whose
// content has a title.
struct FatVolume {
    quarno::fs::testing::Fat32Image fat;
    std::uint64_t foto_offset = 0;
};

FatVolume fat_volume(std::size_t pdfs) {
    using namespace quarno::fs::testing;
    FatVolume v;
    v.fat.clusters = 64;
    v.fat.format();
    v.fat.chain({2, 20, 21});  // room for the folder's entries
    v.fat.set_fat(3, 0x0FFFFFFF);
    v.fat.chain({4, 5, 6});
    const std::string pdf = "%PDF-1.4\n1 0 obj << /Title (Relatorio Anual) >> endobj\n%%EOF\n";
    v.fat.write(3, Bytes(pdf.begin(), pdf.end()));
    const Bytes jpg = scan_fixture::jpeg_of_length(10000);
    v.fat.write(4, jpg);
    v.foto_offset = v.fat.place(4);

    std::vector<std::uint8_t> root = concat({short_entry("SETUP   EXE", 0x20, 7, 100),
                                             short_entry("FOTO    JPG", 0x20, 4, 10000)});
    for (std::size_t i = 1; i <= pdfs; ++i) {
        char name[12];
        std::snprintf(name, sizeof name, "%08zuPDF", i);
        root = concat({root, short_entry(name, 0x20, 3, static_cast<std::uint32_t>(pdf.size()))});
    }
    // The folder spans clusters 2, 20 and 21.
    const std::size_t per_cluster = v.fat.cluster_size() / 32;
    const std::uint32_t clusters[] = {2, 20, 21};
    for (std::size_t i = 0; i * 32 < root.size(); i += per_cluster) {
        const std::size_t end = std::min(root.size(), (i + per_cluster) * 32);
        v.fat.write_entries(clusters[i / per_cluster], 0, Bytes(root.begin() + i * 32, root.begin() + end));
    }
    return v;
}

TEST_F(ScanEngine, MetadataLayerFilterIdsAndNameSuggestions) {
    FatVolume v = fat_volume(202);
    const auto image = scan_fixture::write_image(dir_.path() / "fat.img", v.fat.bytes.size(), {{0, v.fat.bytes}});
    const auto listed = quarno::fs::discover_volumes(*scan_fixture::open_image(image));
    ASSERT_EQ(listed.size(), 204u);

    const ScanFields s = scan(image, Options{.carving = false, .ignore_sys = true});
    EXPECT_EQ(s.status, "done");
    ASSERT_EQ(s.entries.size(), 203u);  // SETUP.EXE left out
    EXPECT_EQ(s.fs_count, 203u);
    EXPECT_EQ(s.carved_count, 0u);
    for (std::size_t i = 0; i < s.entries.size(); ++i) {
        const RecoveredEntry& e = s.entries[i];
        const RecoveredEntry& original = listed[i + 1];
        EXPECT_EQ(e.id, i + 1);
        EXPECT_EQ(e.offset, original.offset);
        if (i == 0) {
            EXPECT_EQ(e.name, original.name);  // not a PDF
            continue;
        }
        // The first 200 accepted finds are offered to name suggestion: the
        // FOTO.JPG and 199 PDFs; the 200th PDF on keeps its name.
        const std::string stem = original.name.substr(0, original.name.find('.'));
        const std::string suggested = "Relatorio_Anual_" + stem.substr(stem.size() - 6) + ".pdf";
        EXPECT_EQ(e.name, i < 200 ? suggested : original.name) << i;
        EXPECT_EQ(e.ext, "pdf");
    }

    // The saved scan holds the same entries.
    const std::string saved = read_text(history_file(s.id));
    EXPECT_NE(saved.find("\"id\":\"" + s.id + "\""), std::string::npos);
    EXPECT_NE(saved.find("\"fs_count\":203"), std::string::npos);
    EXPECT_NE(saved.find("Relatorio_Anual_000199.pdf"), std::string::npos);
    EXPECT_NE(saved.find("\"name\":\"" + s.entries[200].name + "\""), std::string::npos);
}

TEST_F(ScanEngine, StopBeforeTheWalkEndsTheScanAtOnce) {
    // The listing of the volumes honours the stop too: set before it began,
    // nothing is walked, the raw pass never runs, and an empty job saves
    // nothing.
    FatVolume v = fat_volume(3);
    const auto image = scan_fixture::write_image(dir_.path() / "fat.img", 64 * kMiB, {{0, v.fat.bytes}});
    const ScanFields s = scan(image, Options{.stop_first = true});
    EXPECT_EQ(s.status, "cancelled");
    EXPECT_EQ(s.message, "Cancelado");
    EXPECT_TRUE(s.entries.empty());
    EXPECT_EQ(s.scanned_bytes, 0u);
    EXPECT_EQ(s.eta_secs, 0u);
    EXPECT_FALSE(std::filesystem::exists(history_file(s.id)));
}

TEST_F(ScanEngine, RawFindsNumberedAfterLayerOneAndDuplicatesDropped) {
    // An exFAT boot sector in the FAT32 volume's unused second FAT makes the
    // raw pass place clusters exactly where the FAT32 volume has them, so an
    // entry set naming cluster 4 points at FOTO.JPG, which layer 1 listed.
    FatVolume v = fat_volume(1);
    const std::uint64_t boot_at = v.fat.fat_start() + v.fat.sectors_per_fat * 512;
    const auto heap_sectors = static_cast<std::uint32_t>((v.fat.data_start() - boot_at) / 512);
    const Bytes boot = scan_fixture::exfat_boot_sector(heap_sectors, 9, 3);  // 4 KiB clusters
    std::copy(boot.begin(), boot.end(), v.fat.bytes.begin() + static_cast<std::ptrdiff_t>(boot_at));
    v.fat.write(30, quarno::fs::testing::concat({scan_fixture::exfat_entry_set("foto.jpg", 4, 10000),
                                                 scan_fixture::exfat_entry_set("outra.png", 10, 5000),
                                                 scan_fixture::exfat_entry_set("setup.dll", 11, 5000)}));
    const auto image = scan_fixture::write_image(dir_.path() / "img", v.fat.bytes.size(), {{0, v.fat.bytes}});

    const ScanFields s = scan(image, Options{.ignore_sys = true});
    EXPECT_EQ(s.status, "done");
    EXPECT_EQ(s.scanned_bytes, s.total_bytes);
    ASSERT_EQ(s.entries.size(), 3u);  // FOTO.JPG, one PDF, outra.png
    EXPECT_EQ(s.fs_count, 3u);
    EXPECT_EQ(s.entries[0].source_layer, "FAT32");
    EXPECT_EQ(s.entries[0].offset, v.foto_offset);
    const RecoveredEntry& png = s.entries[2];
    EXPECT_EQ(png.id, 3u);
    EXPECT_EQ(png.name, "outra.png");
    EXPECT_EQ(png.folder, "/_exFAT");
    EXPECT_EQ(png.offset, v.fat.place(10));
    EXPECT_EQ(png.status, "overwritten");  // no PNG there
}

TEST_F(ScanEngine, EntrySetsBeforeTheBootSectorMoveWhenItIsFound) {
    // Block 0 holds an entry set; the exFAT boot sector lies in block 1 and
    // puts the heap at 21 MiB (the guess is 16 MiB), where the JPEG is.
    const std::uint64_t heap = 21 * kMiB;
    const Bytes jpg = scan_fixture::jpeg_of_length(10000);
    const auto image = scan_fixture::write_image(
        dir_.path() / "img", 40 * kMiB,
        {{0x10000, scan_fixture::exfat_entry_set("ferias.jpg", 5, jpg.size())},
         {20 * kMiB, scan_fixture::exfat_boot_sector(2048, 9, 8)},
         {heap + 3 * kGuessCluster, jpg},
         // The volume's own copy of the set, met after the boot sector: the
         // same file at the same place, not listed again.
         {heap + 9 * kGuessCluster, scan_fixture::exfat_entry_set("ferias.jpg", 5, jpg.size())}});
    const ScanFields s = scan(image);
    ASSERT_EQ(s.entries.size(), 1u);
    EXPECT_EQ(s.entries[0].name, "ferias.jpg");
    EXPECT_EQ(s.entries[0].offset, heap + 3 * kGuessCluster);
    EXPECT_EQ(s.entries[0].status, "active");
    EXPECT_EQ(s.entries[0].id, 1u);
}

TEST_F(ScanEngine, LiveExfatFilesFollowTheirFatChains) {
    // A volume at 1 MiB: 4 KiB clusters, FAT 8 sectors in (1,024 entries),
    // heap 64 sectors in. Its root folder (cluster 2) holds the sets.
    constexpr std::uint64_t kVolume = kMiB;
    constexpr std::uint64_t kFat = kVolume + 8 * 512;
    constexpr std::uint64_t kHeap = kVolume + 64 * 512;
    constexpr std::uint64_t kCluster = 4096;
    auto at = [](std::uint32_t cluster) { return kHeap + (cluster - 2) * kCluster; };
    Bytes fat(1024 * 4, 0);
    for (const auto& [from, to] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{
             {10, 11}, {11, 20}, {20, 30}, {30, 0xFFFFFFFF},  // foto.jpg in three pieces
             {40, 41}, {41, 42}, {42, 0xFFFFFFFF},             // novo.bin
             {50, 50},                                         // a loop
             {60, 70}})                                        // never read: contiguo.bin has no chain
        put(fat, 4 * from, to, 4);
    const Bytes jpg = scan_fixture::jpeg_of_length(3 * kCluster + 100);
    auto piece = [&](std::size_t from, std::size_t length) {
        return Bytes(jpg.begin() + static_cast<std::ptrdiff_t>(from), jpg.begin() + static_cast<std::ptrdiff_t>(from + length));
    };
    const auto image = scan_fixture::write_image(
        dir_.path() / "img", 8 * kMiB,
        {{kVolume, scan_fixture::exfat_boot_sector(64, 9, 3, 8, 8)},
         {kFat, fat},
         {at(2), quarno::fs::testing::concat({
                     scan_fixture::exfat_entry_set("foto.jpg", 10, jpg.size()),
                     scan_fixture::exfat_entry_set("velho.bin", 40, 8192, false),
                     scan_fixture::exfat_entry_set("novo.bin", 40, 2 * kCluster + 1),
                     scan_fixture::exfat_entry_set("quebrado.bin", 50, 3 * kCluster),
                     scan_fixture::exfat_entry_set("contiguo.bin", 60, 10000, true, 0x03),
                     scan_fixture::exfat_entry_set("pequeno.bin", 80, kCluster),
                     scan_fixture::exfat_entry_set("sumida.jpg", 90, 5000, false),
                     // met again later (stale copies): not listed twice, even
                     // once the content check has called the deleted JPEG
                     // "overwritten"
                     scan_fixture::exfat_entry_set("novo.bin", 40, 2 * kCluster + 1),
                     scan_fixture::exfat_entry_set("sumida.jpg", 90, 5000, false),
                 })},
         {at(10), piece(0, 2 * kCluster)},
         {at(20), piece(2 * kCluster, kCluster)},
         {at(30), piece(3 * kCluster, 100)}});
    const ScanFields s = scan(image);
    ASSERT_EQ(s.status, "done");
    std::vector<std::string> names;
    for (const RecoveredEntry& e : s.entries) names.push_back(e.name);
    ASSERT_EQ(names, (std::vector<std::string>{"foto.jpg", "velho.bin", "novo.bin", "quebrado.bin", "contiguo.bin",
                                               "pequeno.bin", "sumida.jpg"}));
    using Runs = std::vector<quarno::fs::ByteRun>;
    const RecoveredEntry& foto = s.entries[0];
    EXPECT_EQ(foto.runs, (Runs{{at(10), 2 * kCluster}, {at(20), kCluster}, {at(30), 100}}));
    EXPECT_EQ(foto.offset, at(10));
    EXPECT_EQ(foto.status, "active");
    // The deleted file keeps the one-piece placement, and its place does not
    // hide the live file that took over its clusters.
    EXPECT_EQ(s.entries[1].status, "deleted");
    EXPECT_TRUE(s.entries[1].runs.empty());
    EXPECT_EQ(s.entries[2].runs, (Runs{{at(40), 2 * kCluster + 1}}));
    EXPECT_EQ(s.entries[2].offset, s.entries[1].offset);
    // A broken chain, a file without one and a one-cluster file: one piece.
    for (std::size_t i = 3; i < 6; ++i) EXPECT_TRUE(s.entries[i].runs.empty()) << s.entries[i].name;
    EXPECT_EQ(s.entries[3].offset, at(50));
    EXPECT_EQ(s.entries[4].offset, at(60));
    EXPECT_EQ(s.entries[6].status, "overwritten");
}

TEST_F(ScanEngine, FindMatchedToAnEarlierCarveOfTheSameSize) {
    // The JPEG lies at 5 MiB (block 0); its entry set, met in block 1, says
    // cluster 7 of a heap guessed at 16 MiB. Only the size match can tell
    // that the heap really starts at 5 MiB − 5 × 128 KiB.
    const Bytes jpg = scan_fixture::jpeg_of_length(12345);
    const auto image = scan_fixture::write_image(
        dir_.path() / "img", 40 * kMiB,
        {{5 * kMiB, jpg}, {20 * kMiB, scan_fixture::exfat_entry_set("achada.jpg", 7, jpg.size())},
         {36 * kMiB, scan_fixture::exfat_entry_set("depois.txt", 2, 100)}});
    const ScanFields s = scan(image);
    ASSERT_EQ(s.entries.size(), 2u);
    EXPECT_EQ(s.entries[0].offset, 5 * kMiB);
    EXPECT_EQ(s.entries[0].status, "active");
    // Finds of later blocks are placed with the corrected heap.
    EXPECT_EQ(s.entries[1].offset, 5 * kMiB - 5 * kGuessCluster);
}

TEST_F(ScanEngine, CarveSettlesAFindThatWasWaiting) {
    // The entry set comes first (block 0) and its content is nowhere the
    // guesses put it; the carve of the same size in block 2 settles it.
    const Bytes jpg = scan_fixture::jpeg_of_length(20000);
    const std::uint64_t real_heap = 35 * kMiB;
    const auto image = scan_fixture::write_image(
        dir_.path() / "img", 48 * kMiB,
        {{0x20000, scan_fixture::exfat_entry_set("espera.jpg", 4, jpg.size())},
         {real_heap + 2 * kGuessCluster, jpg}});
    const ScanFields s = scan(image);
    ASSERT_EQ(s.entries.size(), 1u);
    EXPECT_EQ(s.entries[0].offset, real_heap + 2 * kGuessCluster);
    EXPECT_EQ(s.entries[0].status, "active");
}

TEST_F(ScanEngine, SelectionFiltersRawFinds) {
    // Only "heic" is selected: the JPEG's entry set is dropped before it can
    // wait for a carve, so the heap stays a guess for the HEIC find.
    const Bytes jpg = scan_fixture::jpeg_of_length(20000);
    const std::uint64_t real_heap = 35 * kMiB;
    const auto image = scan_fixture::write_image(
        dir_.path() / "img", 48 * kMiB,
        {{0x20000, scan_fixture::exfat_entry_set("espera.jpg", 4, jpg.size())},
         {0x30000, scan_fixture::exfat_entry_set("foto.heic", 9, 777)},
         {real_heap + 2 * kGuessCluster, jpg}});
    const ScanFields s = scan(image, Options{.exts = std::set<std::string>{"heic"}});
    EXPECT_EQ(s.exts_label, "heic");
    ASSERT_EQ(s.entries.size(), 1u);
    EXPECT_EQ(s.entries[0].name, "foto.heic");
    EXPECT_EQ(s.entries[0].offset, kGuessHeap + 7 * kGuessCluster);
    EXPECT_EQ(s.entries[0].status, "active");  // no signature to check for heic
}

}  // namespace

namespace {

// A volume of `folders` folders of `files` one-cluster files each (512-byte
// clusters, 16 entries a cluster): far more files than its few KiB of
// directory clusters would allow under a count of the memory they stand for.
quarno::fs::testing::Fat32Image many_files_volume(std::uint32_t folders, std::uint32_t files) {
    using quarno::fs::testing::short_entry;
    const std::uint32_t per_folder = (files + 15) / 16;
    quarno::fs::testing::Fat32Image img;
    img.sectors_per_cluster = 1;
    img.clusters = 16 + folders * (per_folder + files);
    img.sectors_per_fat = static_cast<std::uint32_t>((4 * (img.clusters + 2) + 511) / 512);
    img.format();
    Bytes root;
    std::uint32_t next = 3;
    for (std::uint32_t f = 0; f < folders; ++f) {
        const std::uint32_t dir = next;
        std::vector<std::uint32_t> chain;
        for (std::uint32_t k = 0; k < per_folder; ++k) chain.push_back(next++);
        img.chain(chain);
        Bytes entries;
        for (std::uint32_t i = 0; i < files; ++i) {
            img.set_fat(next, 0x0FFFFFFF);
            const auto e = short_entry(fmt::format("F{:07}JPG", f * files + i), 0x20, next++, 100);
            entries.insert(entries.end(), e.begin(), e.end());
        }
        for (std::uint32_t k = 0; k < per_folder; ++k)
            img.write_entries(chain[k], 0, Bytes(entries.begin() + k * 512, entries.begin() + std::min<std::size_t>(entries.size(), (k + 1) * 512)));
        const auto d = short_entry(fmt::format("D{:07}   ", f), 0x10, dir, 0);
        root.insert(root.end(), d.begin(), d.end());
    }
    img.write_entries(2, 0, root);
    return img;
}

}  // namespace

TEST_F(ScanEngine, EveryFileListedWhateverItsNumberAndTheCeilingSaysWhatItLeftOut) {
    constexpr std::uint32_t kFolders = 6, kFiles = 500;
    const auto img = many_files_volume(kFolders, kFiles);
    const auto image = scan_fixture::write_image(dir_.path() / "many.img", img.bytes.size(), {{0, img.bytes}});
    const auto run = [&](std::uint64_t ceiling) {
        EngineInput input{image.string(), new_scan_state(image.string(), "todas"), scan_fixture::flag(),
                          scan_fixture::flag(), std::nullopt, false, false, ceiling};
        ScanStatePtr job = input.job;
        engine_scan_thread(std::move(input));
        return snapshot(*job);
    };
    const ScanFields all = run(0);
    EXPECT_EQ(all.entries.size(), kFolders * kFiles) << "no ceiling stands between a volume and its files";
    EXPECT_EQ(all.message, "Concluído");
    EXPECT_EQ(all.incomplete_note, std::nullopt);
    const auto whole = history_load(all.id);
    ASSERT_TRUE(whole) << whole.error().report();
    EXPECT_EQ(whole->message, "Carregado do Histórico");
    EXPECT_EQ(whole->incomplete_note, std::nullopt);
    EXPECT_EQ(read_text(history_file(all.id)).find("incomplete"), std::string::npos)
        << "a complete list's file keeps its old form";

    // A ceiling for about a thousand entries: the first ones are kept and the
    // final phase says how many were left out.
    const std::uint64_t ceiling = 1000 * quarno::fs::entry_footprint(all.entries.front());
    const ScanFields cut = run(ceiling);
    ASSERT_LT(cut.entries.size(), all.entries.size());
    EXPECT_GT(cut.entries.size(), 900u);
    EXPECT_EQ(cut.status, "done");
    const std::string note =
        fmt::format("{} arquivos não listados: memória insuficiente", all.entries.size() - cut.entries.size());
    EXPECT_EQ(cut.message, "Concluído — " + note);
    EXPECT_EQ(cut.incomplete_note, note);
    EXPECT_EQ(cut.fs_count, cut.entries.size());

    // The saved scan still says it when it is loaded again.
    const auto loaded = history_load(cut.id);
    ASSERT_TRUE(loaded) << loaded.error().report();
    EXPECT_EQ(loaded->message, "Carregado do Histórico — " + note);
    EXPECT_EQ(loaded->incomplete_note, note);
    EXPECT_EQ(loaded->entries.size(), cut.entries.size());
}
