// The history folder: saving, listing, loading and deleting saved scans.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <tuple>

#include "engine/history/saved_scans.hpp"
#include "engine/extract_fixtures.hpp"

namespace quarno::engine {
namespace {

using enginefiles_test::make_entry;
using enginefiles_test::read_text;
using enginefiles_test::ScopedEnv;
using enginefiles_test::TempDir;
using enginefiles_test::write_text;
namespace stdfs = std::filesystem;

// Runs the history functions against a real folder on disk. HistoryTest points APPDATA at a
// temporary folder, so history_save, history_list, history_load and history_delete work below it;
// job supplies a scan to save, and put_scan writes a file directly when a test needs a chosen date
// or an id unlike the file name. The tests cover what a save keeps, which files a listing shows or
// removes, what a load fills in, and how failures and odd ids are handled. This clock helper
// brackets the time of a save.
std::uint64_t now_secs() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(duration_cast<seconds>(system_clock::now().time_since_epoch()).count());
}

// Every test gets its own application-data folder through APPDATA.
class HistoryTest : public ::testing::Test {
protected:
    // The order of these members matters: the two below are initialised from dir, and they are
    // destroyed before it.
    TempDir dir;
    ScopedEnv appdata{"APPDATA", dir.path().string()};
    stdfs::path history = dir / "Quarno/history";

    ScanFields job(std::string id, std::string device, std::size_t entries = 2) {
        ScanFields j;
        j.id = std::move(id);
        j.device_path = std::move(device);
        // Status, message, speed and remaining time differ from what a load gives back, so the
        // load test can tell that they are set afresh rather than read from the file.
        j.status = "cancelled";
        j.message = "Cancelado";
        j.exts_label = "jpg, pdf";
        j.total_bytes = 1u << 30;
        j.scanned_bytes = 123456789;  // stopped part way
        j.elapsed_secs = 42;
        j.speed_mb_s = 12.5;
        j.eta_secs = 99;
        for (std::size_t i = 0; i < entries; ++i) {
            auto e = make_entry("f" + std::to_string(i) + ".jpg", "/DCIM", 1000 + i, 4096 * i, {{4096 * i, 1000 + i}});
            e.id = i + 1;
            j.entries.push_back(e);
        }
        j.fs_count = j.entries.size();
        return j;
    }

    // A saved-scan file written directly, with a chosen date.
    void put_scan(const std::string& file, const std::string& id, std::uint64_t created_at) {
        // File name and id are separate, so a test can tell from the id which file was read. The
        // folder may not exist at the first call, and the tests rely on write_text to create it.
        SavedScan s;
        s.meta.id = id;
        s.meta.created_at = created_at;
        s.meta.device_path = "/img/" + id;
        s.entries = {make_entry("a.jpg", "/", 1, 0)};
        write_text(history / file, serialize_saved_scan(s));
    }

    std::vector<std::string> listed_ids() {
        std::vector<std::string> ids;
        for (const auto& m : history_list()) ids.push_back(m.id);
        return ids;
    }
};

TEST_F(HistoryTest, SavesTheJobAsCompactJsonNamedAfterItsId) {
    const auto j = job("scan_1718000000000", "/dev/sdz");
    const std::uint64_t before = now_secs();
    ASSERT_TRUE(history_save(j));
    const std::uint64_t after = now_secs();

    const std::string text = read_text(history / "scan_1718000000000.json");
    auto saved = deserialize_saved_scan(text);
    ASSERT_TRUE(saved) << saved.error().report();
    EXPECT_EQ(text, serialize_saved_scan(*saved));  // compact, field order
    // Both ends are inclusive, since the times are whole seconds and the save often falls in the
    // same second as both readings.
    EXPECT_GE(saved->meta.created_at, before);
    EXPECT_LE(saved->meta.created_at, after);
    const SavedScanMeta expected{"scan_1718000000000", saved->meta.created_at, "/dev/sdz", "jpg, pdf",
                                 1u << 30, 123456789, 2, 0, 42};
    EXPECT_EQ(saved->meta, expected);
    EXPECT_EQ(saved->entries, j.entries);
    // The saved scan is the one file left, so the temporary file of the save is gone as well.
    EXPECT_EQ(enginefiles_test::files_below(dir.path()),
              (std::vector<std::string>{"Quarno/history/scan_1718000000000.json"}));
}

TEST_F(HistoryTest, AJobWithoutEntriesLeavesNoTrace) {
    // Saving nothing counts as success, but not even the folder is created.
    ASSERT_TRUE(history_save(job("scan_1", "/dev/sdz", 0)));
    EXPECT_FALSE(stdfs::exists(dir / "Quarno"));
}

TEST_F(HistoryTest, ListsNewestFirstSkippingWhatIsNotASavedScan) {
    EXPECT_TRUE(history_list().empty());  // no folder yet
    put_scan("scan_10.json", "scan_10", 100);
    put_scan("scan_30.json", "scan_30", 300);
    put_scan("scan_20.json", "scan_20", 200);
    // Foreign or broken files beside them.
    write_text(history / "notes.txt", "not a scan");
    // Dated 999, newer than the real scans, so this one or upper.JSON would come first if the
    // listing took it. The extension is matched by exact case, and a file named just .json has
    // none.
    put_scan("dotfile", "hidden", 999);
    stdfs::rename(history / "dotfile", history / ".json");  // no extension by the history's rule
    put_scan("upper.JSON", "upper", 999);
    write_text(history / "other.json", R"({"hello":"world"})");
    write_text(history / "truncated.json", read_text(history / "scan_10.json").substr(0, 50));
    // The summary is complete and the fault is in the entry, which lacks its status. Leaving this
    // file out means the listing has to read through the entries too, not stop after the summary.
    write_text(history / "nostatus.json",
               R"({"meta":{"id":"x","created_at":999,"device_path":"","exts_label":"","total_bytes":0,)"
               R"("scanned_bytes":0,"fs_count":0,"carved_count":0,"elapsed_secs":0},)"
               R"("entries":[{"id":1,"name":"a","folder":"/","ext":"bin","size":1,"offset":0,"source_layer":"NTFS"}]})");
    // A folder whose name would fit a saved scan.
    stdfs::create_directories(history / "folder.json");
    EXPECT_EQ(listed_ids(), (std::vector<std::string>{"scan_30", "scan_20", "scan_10"}));
}

TEST_F(HistoryTest, EqualDatesKeepTheFolderListingOrder) {
    for (int i = 0; i < 6; ++i) put_scan("tie" + std::to_string(i) + ".json", "tie" + std::to_string(i), 500);
    put_scan("new.json", "new", 600);
    std::vector<std::string> expected = {"new"};
    // The order of a directory iterator is unspecified, so the expected order is read from the
    // same folder instead of being written down. This relies on an unchanged folder being listed
    // the same way twice.
    for (const auto& e : stdfs::directory_iterator(history)) {
        const std::string stem = e.path().stem().string();
        if (stem != "new") expected.push_back(stem);
    }
    EXPECT_EQ(listed_ids(), expected);
}

TEST_F(HistoryTest, LoadsAFinishedJobWithItsSourceOrTheReconnectHint) {
    const stdfs::path image = dir / "disk.img";
    auto saved = job("scan_77", image.string());
    ASSERT_TRUE(history_save(saved));

    // The image is not there: the list still loads, without a source.
    const auto asked = std::chrono::steady_clock::now();
    // A source that cannot be opened does not fail the load: the result has the entries, a null
    // source, and a hint in its error field.
    auto loaded = history_load("scan_77");
    ASSERT_TRUE(loaded) << loaded.error().report();
    EXPECT_EQ(loaded->id, "scan_77");
    EXPECT_EQ(loaded->device_path, image.string());
    // The job was saved as cancelled; a loaded one always counts as done here, with its own
    // message.
    EXPECT_EQ(loaded->status, "done");
    EXPECT_EQ(loaded->message, "Carregado do Histórico");
    EXPECT_EQ(loaded->exts_label, "jpg, pdf");
    EXPECT_EQ(loaded->entries, saved.entries);
    EXPECT_EQ(loaded->total_bytes, saved.total_bytes);
    EXPECT_EQ(loaded->scanned_bytes, saved.scanned_bytes);
    EXPECT_EQ(loaded->fs_count, 2u);
    EXPECT_EQ(loaded->carved_count, 0u);
    EXPECT_EQ(loaded->elapsed_secs, 42u);
    EXPECT_EQ(loaded->speed_mb_s, 0.0);
    // Zero, not an empty optional: nothing remains to be done.
    EXPECT_EQ(loaded->eta_secs, std::optional<std::uint64_t>(0));
    EXPECT_GE(loaded->started_at, asked);  // the load's own time, not the saved scan's
    EXPECT_EQ(loaded->source, nullptr);
    EXPECT_EQ(loaded->error, "Histórico carregado! Conecte " + image.string() +
                                 " para habilitar preview e recuperação.");

    // Attached again: the same load opens it.
    enginefiles_test::write_bytes(image, enginefiles_test::pattern(0, 8192));
    // The image is looked for again on each load, so attaching it and loading once more is enough
    // to get a source and clear the hint.
    loaded = history_load("scan_77");
    ASSERT_TRUE(loaded) << loaded.error().report();
    ASSERT_NE(loaded->source, nullptr);
    EXPECT_EQ(loaded->source->size, 8192u);
    EXPECT_EQ(loaded->error, std::nullopt);
}

TEST_F(HistoryTest, ADiskPathIsOpenedInItsRawFormButShownAsSaved) {
    ASSERT_TRUE(history_save(job("scan_mac", "/dev/disk9")));
    auto loaded = history_load("scan_mac");
    ASSERT_TRUE(loaded) << loaded.error().report();
    EXPECT_EQ(loaded->device_path, "/dev/disk9");
    // The hint names the path as saved, not the raw form that is opened. The test needs a machine
    // without this disk, since the hint would not appear otherwise.
    EXPECT_EQ(loaded->error, "Histórico carregado! Conecte /dev/disk9 para habilitar preview e recuperação.");

    // An r is inserted when the path starts with /dev/disk, and the rest is kept, partitions
    // included. A path that is already raw, or has /dev/disk further along, stays as it is.
    EXPECT_EQ(device_open_path("/dev/disk2"), "/dev/rdisk2");
    EXPECT_EQ(device_open_path("/dev/disk"), "/dev/rdisk");
    EXPECT_EQ(device_open_path("/dev/disk2s1"), "/dev/rdisk2s1");
    EXPECT_EQ(device_open_path("/dev/rdisk2"), "/dev/rdisk2");
    EXPECT_EQ(device_open_path("/dev/sdb"), "/dev/sdb");
    EXPECT_EQ(device_open_path("x/dev/disk2"), "x/dev/disk2");
}

TEST_F(HistoryTest, LoadErrorsAreTheFilesOwn) {
    auto missing = history_load("scan_404");
    ASSERT_FALSE(missing);
    // The system's own text for a missing file, passed on unchanged.
    EXPECT_EQ(missing.error().message(), "No such file or directory (os error 2)");

    write_text(history / "scan_bad.json",
               R"({"meta":{"id":"x","created_at":1,"device_path":"","exts_label":"","total_bytes":0,)"
               R"("scanned_bytes":0,"fs_count":0,"carved_count":0},"entries":[]})");
    auto bad = history_load("scan_bad");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "missing field `elapsed_secs`");

    // Entries read well up to a malformed one: nothing of the file is loaded.
    ScanFields j = job("scan_entries", "/img", 3);
    // A value that occurs once, so rfind below can locate it. The text "status":"x" is 12
    // characters long, the length given to replace, and it becomes a number in the last of three
    // entries.
    j.entries[2].status = "x";
    ASSERT_TRUE(history_save(j));
    std::string text = read_text(history / "scan_entries.json");
    text.replace(text.rfind(R"("status":"x")"), 12, R"("status":7)");
    write_text(history / "scan_entries.json", text);
    auto entries = history_load("scan_entries");
    ASSERT_FALSE(entries);
    EXPECT_EQ(entries.error().message(), "invalid type: integer `7`, expected a string");
    // The listing leaves out both broken files without reporting an error.
    EXPECT_TRUE(listed_ids().empty());
}

TEST_F(HistoryTest, ListingAgainSeesFilesReplacedBrokenOrRemoved) {
    ASSERT_TRUE(history_save(job("scan_1", "/img")));
    EXPECT_EQ(listed_ids(), (std::vector<std::string>{"scan_1"}));
    // The same file name with new content each time: a listing that remembered results by name
    // alone would still show the old id.
    put_scan("scan_1.json", "scan_1_again", 100);
    EXPECT_EQ(listed_ids(), (std::vector<std::string>{"scan_1_again"}));
    // Valid JSON, but without the fields of a saved scan.
    write_text(history / "scan_1.json", "{}");
    EXPECT_TRUE(listed_ids().empty());
    put_scan("scan_1.json", "scan_1_third", 100);
    EXPECT_EQ(listed_ids(), (std::vector<std::string>{"scan_1_third"}));
    stdfs::remove(history / "scan_1.json");
    EXPECT_TRUE(listed_ids().empty());
}

TEST_F(HistoryTest, ListingRemovesTheTemporaryFilesOfSavesThatNeverEnded) {
    put_scan("scan_1.json", "scan_1", 100);
    // What a program killed while saving leaves: the start of a saved scan.
    write_text(history / "scan_2.json.part", read_text(history / "scan_1.json").substr(0, 40));
    write_text(history / "scan_3.json.part", "");
    // Not a save's temporary file, or not a file: left alone.
    write_text(history / "notes.part", "mine");
    // Neither name ends in .json.part, and the folder below does but is not a file, so the
    // clean-up must pass over all three.
    write_text(history / "scan_4.json.partial", "mine");
    stdfs::create_directories(history / "folder.json.part");

    // One this process is writing right now stays.
    write_text(history / "scan_5.json.part", "{\"meta\":");
    // Registers the file as being written by this process. The registration lasts as long as the
    // returned object, which is why it is kept in a variable.
    auto writing = saves_under_way().begin(history / "scan_5.json.part", 10);

    // This call also does the clean-up, so it has to come before the look at the files.
    EXPECT_EQ(listed_ids(), (std::vector<std::string>{"scan_1"}));
    EXPECT_EQ(enginefiles_test::files_below(history),
              (std::vector<std::string>{"notes.part", "scan_1.json", "scan_4.json.partial", "scan_5.json.part"}));
    // Checked on its own because the list of files above does not show folders.
    EXPECT_TRUE(stdfs::is_directory(history / "folder.json.part"));

    writing.reset();  // that save ended without renaming its file: now it is left over too
    // Again the listing is what removes the file; ending the registration alone does not.
    EXPECT_EQ(listed_ids(), (std::vector<std::string>{"scan_1"}));
    EXPECT_FALSE(stdfs::exists(history / "scan_5.json.part"));
}

TEST_F(HistoryTest, ASaveWhileTheHistoryIsListedLandsWholeAndIsCountedUntilItEnds) {
    constexpr std::size_t kEntries = 50000;  // long enough for many listings meanwhile
    const ScanFields big = job("scan_big", "/img", kEntries);
    std::atomic<bool> done{false};
    // Written by the saving thread and read here only after join, so it needs no lock of its own.
    Status saved;
    std::thread saver([&] {
        saved = history_save(big);
        done = true;
    });
    std::uint64_t most_written = 0;
    // Use EXPECT rather than ASSERT inside this loop: an ASSERT would leave the test before join,
    // and destroying a thread that is still joinable ends the whole program.
    while (!done) {
        const SaveProgress p = history_save_progress();
        // The save may not have begun yet, or may have ended just before the flag is set. In both
        // cases there is no save to look at.
        if (p.saves == 1) {
            EXPECT_EQ(p.entries_total, kEntries);
            EXPECT_GE(p.entries_written, most_written);  // never goes back
            EXPECT_LE(p.entries_written, kEntries);
            most_written = p.entries_written;
        }
        history_list();  // would take the file being written if it were not known
    }
    saver.join();
    ASSERT_TRUE(saved) << saved.error().report();
    const SaveProgress after = history_save_progress();
    // A finished save is taken out of the totals, so the numbers return to zero rather than
    // staying at 50000.
    EXPECT_EQ(std::tuple(after.saves, after.entries_total, after.entries_written),
              std::tuple(std::size_t{0}, std::uint64_t{0}, std::uint64_t{0}));
    auto loaded = history_load("scan_big");
    ASSERT_TRUE(loaded) << loaded.error().report();
    EXPECT_EQ(loaded->entries.size(), kEntries);
    // The listings made meanwhile neither removed the file being written nor left a temporary one
    // behind.
    EXPECT_EQ(enginefiles_test::files_below(history), (std::vector<std::string>{"scan_big.json"}));
}

TEST(SanitizeNameSlug, KeepsLettersDigitsDashAndUnderscoreOnly) {
    // Letters means letters of any script, so ç and 日 stay. Dots go as well, which turns 日本.json
    // into 日本json and leaves nothing of ".." to climb with.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"scan_1718000000000", "scan_1718000000000"},
        {"../x", "x"},
        {"a/b", "ab"},
        {"..\\..\\y", "y"},
        {"C:evil", "Cevil"},
        {"/etc/passwd", "etcpasswd"},
        {"ação-1_2", "ação-1_2"},
        {"日本.json", "日本json"},
        {"tab\there", "tabhere"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(sanitize_name_slug(in), out) << in;
    // The length is given because the text contains a zero byte, where a plain literal would end.
    // That byte is dropped, and so is 0xff, which is not valid UTF-8.
    EXPECT_EQ(sanitize_name_slug(std::string("a\0b\xff", 4)), "ab");
}

TEST_F(HistoryTest, IdsWithPathCharactersReachOnlyTheHistoryFolder) {
    put_scan("x.json", "inside", 1);
    put_scan("ab.json", "ab", 1);
    // Files that a naive path join would reach.
    put_scan("../x.json", "outside", 1);
    put_scan("../../x.json", "far outside", 1);
    write_text(dir / "a/b.json", "keep");

    // The id is reduced to x before the path is built, so this reads x.json in the history folder.
    auto loaded = history_load("../x");
    ASSERT_TRUE(loaded) << loaded.error().report();
    EXPECT_EQ(loaded->id, "inside");
    loaded = history_load("..\\..\\x");
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->id, "inside");

    // Reduced to x in the same way: the file inside is deleted, and the two of the same name
    // further up must survive.
    ASSERT_TRUE(history_delete("../../x"));
    EXPECT_FALSE(stdfs::exists(history / "x.json"));
    EXPECT_TRUE(stdfs::exists(dir / "Quarno/x.json"));
    EXPECT_TRUE(stdfs::exists(dir / "x.json"));
    ASSERT_TRUE(history_delete("a/b"));
    EXPECT_FALSE(stdfs::exists(history / "ab.json"));
    EXPECT_TRUE(stdfs::exists(dir / "a/b.json"));
    EXPECT_FALSE(history_load("../x"));  // now gone, and nothing outside is read
}

TEST_F(HistoryTest, DeleteRemovesTheFileAndCountsAMissingOneAsDeleted) {
    ASSERT_TRUE(history_save(job("scan_5", "/img")));
    ASSERT_TRUE(history_delete("scan_5"));
    EXPECT_FALSE(stdfs::exists(history / "scan_5.json"));
    // Deleting twice succeeds, so a caller need not check first whether the file exists.
    EXPECT_TRUE(history_delete("scan_5"));
    EXPECT_TRUE(history_delete("never_saved"));

    stdfs::create_directories(history / "dir.json");
    // A folder is refused even when it is empty. std::filesystem::remove would delete it, so
    // putting that in the delete function would break this test.
    auto st = history_delete("dir");
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "Is a directory (os error 21)");
    EXPECT_TRUE(stdfs::exists(history / "dir.json"));
}

TEST_F(HistoryTest, AFileWhereTheFolderShouldBeFailsTheSave) {
    write_text(dir / "Quarno", "a file, not a folder");
    auto st = history_save(job("scan_1", "/img"));
    ASSERT_FALSE(st);
    // The folder cannot be created below a plain file, and the system's error reaches the caller.
    // The listing treats the same situation as an empty history, while a load fails.
    EXPECT_EQ(st.error().message(), "Not a directory (os error 20)");
    EXPECT_TRUE(history_list().empty());
    EXPECT_FALSE(history_load("scan_1"));
}

TEST_F(HistoryTest, AFullDiskFailsTheSaveAndLeavesTheEarlierFileIntact) {
    // Mounted over the history folder for the rest of the test. Mounting needs rights that not
    // every machine gives, hence the skip below.
    enginefiles_test::SmallTmpfs tiny(history, "size=16k");
    if (!tiny.mounted()) GTEST_SKIP() << "SKIP: cannot mount a tmpfs here";
    ASSERT_TRUE(history_save(job("scan_9", "/img", 2)));
    const std::string first = read_text(history / "scan_9.json");

    // Thousands of entries do not fit in 16 KiB.
    auto st = history_save(job("scan_9", "/img", 2000));
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "No space left on device (os error 28)");
    // The earlier file can stay whole only if the new text goes to a separate file that takes its
    // name once complete.
    EXPECT_EQ(read_text(history / "scan_9.json"), first);
    // Looked at before the listing on purpose: a listing removes leftover temporary files, and
    // would hide that the failed save had left one.
    EXPECT_EQ(enginefiles_test::files_below(history), (std::vector<std::string>{"scan_9.json"}));
    EXPECT_EQ(listed_ids(), (std::vector<std::string>{"scan_9"}));
}

}  // namespace
}  // namespace quarno::engine
