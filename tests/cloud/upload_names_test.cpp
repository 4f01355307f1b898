// Found files that share a name never land on one name in a Drive folder or
// on an rclone remote: the second takes a free name, a file already there
// with the same name and size is not sent again, and nothing already there is
// replaced. Drive is the loopback stand-in; rclone is real, with an alias
// remote over a local folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "cloud/drive_upload.hpp"
#include "cloud/folder_names.hpp"
#include "cloud/rclone_upload.hpp"
#include "fake_google.hpp"
#include "upload_fixture.hpp"

namespace quarno::cloud {
namespace {

using testing::FakeGoogle;
using testing::image_bytes;
using testing::upload_entry;
using testing::UploadImage;
const std::string kToken = "tok-test";

TEST(FolderNames, FreeNamesIgnoreCaseAndKeepWhatIsThere) {
    FolderNames names;
    names.add_existing("same.jpg", 10);
    names.add_existing("taken.jpg", 10);
    names.add_existing("TAKEN (2).JPG", 7);
    struct Case {
        const char* name;
        std::uint64_t size;
        const char* want;
        bool already_there;
    };
    const Case cases[] = {
        {"FOTO.JPG", 1, "FOTO.JPG", false},         // free
        {"FOTO.JPG", 1, "FOTO (2).JPG", false},     // handed out in this run, even with the same size
        {"foto.jpg", 2, "foto (3).jpg", false},     // another case is the same name
        {"SAME.JPG", 10, "SAME.JPG", true},         // there with this size: nothing to send
        {"same.jpg", 10, "same (2).jpg", false},    // but only once per run
        {"taken.jpg", 7, "taken (2).jpg", true},    // an earlier run's free name is found again
        {"taken.jpg", 9, "taken (3).jpg", false},   // never over a file of another size
        {"noext", 1, "noext", false},
        {"noext", 1, "noext (2)", false},
    };
    for (const auto& c : cases) {
        const auto pick = names.claim(c.name, c.size);
        EXPECT_EQ(pick.name, c.want) << c.name;
        EXPECT_EQ(pick.already_there, c.already_there) << c.name;
    }
}

TEST(FolderNames, WithChecksumsOnlyTheSameContentIsTakenForTheFile) {
    FolderNames names;
    names.add_existing("doc.txt", 300, "aaaa");
    names.add_existing("DOC (2).TXT", 300, "bbbb");
    names.add_existing("nota.txt", 300);  // listed without a checksum
    EXPECT_TRUE(names.holds_size(300));
    EXPECT_FALSE(names.holds_size(301));
    struct Case {
        const char* name;
        std::optional<std::string> md5;
        const char* want;
        bool already_there;
    };
    const Case cases[] = {
        {"DOC.TXT", "bbbb", "DOC (2).TXT", true},  // other bytes under the name; its own copy beside them
        {"doc.txt", "cccc", "doc (3).txt", false},  // neither: a free name
        {"nota.txt", "dddd", "nota (2).txt", false},  // a checksum unknown is no proof
        {"novo.txt", std::nullopt, "novo.txt", false},
    };
    for (const auto& c : cases) {
        const auto pick = names.claim(c.name, 300, c.md5);
        EXPECT_EQ(pick.name, c.want) << c.name;
        EXPECT_EQ(pick.already_there, c.already_there) << c.name;
    }
}

// The table both routes are held to: entries in one run, in this order, into
// a folder that already holds SAME.JPG (1500 bytes, entry 4's own bytes) and
// OTHER.JPG (999 bytes of something else).
struct NameCase {
    fs::RecoveredEntry entry;
    std::string lands_as;  // empty: not sent, the folder's own file stays
};

std::vector<NameCase> name_cases() {
    return {
        {upload_entry(1, "FOTO.JPG", 0, 1000), "FOTO.JPG"},           // /A/foto.jpg as an 8.3 name
        {upload_entry(2, "FOTO.JPG", 4000, 2000), "FOTO (2).JPG"},    // /B/FOTO.JPG: same name, other folder
        {upload_entry(3, "foto.jpg", 9000, 3000), "foto (3).jpg"},    // same name, other case
        {upload_entry(4, "SAME.JPG", 20000, 1500), ""},               // same name and size already there
        {upload_entry(5, "OTHER.JPG", 30000, 1200), "OTHER (2).JPG"}, // same name, other size already there
    };
}

TEST(UploadNames, DriveGivesFreeNamesAndReplacesNothing) {
    FakeGoogle g;
    UploadImage img(64 * 1024);
    g.config({{"files",
               {FakeGoogle::stored_file("same1", "SAME.JPG", "R", image_bytes(20000, 1500)),
                FakeGoogle::stored_file("other1", "OTHER.JPG", "R", std::string(999, 'o'))}}});
    const auto cases = name_cases();
    for (int run = 1; run <= 2; ++run) {
        DriveUploadCache cache;
        for (const auto& c : cases)
            ASSERT_TRUE(upload_drive_file(img.source(), c.entry, kToken, std::string("R"), false, cache))
                << "run " << run << ": " << c.entry.name;
        // Each run sees the same folder: the second finds every file there.
        EXPECT_EQ(g.requests("/upload").size(), 4u) << "run " << run;
    }
    for (const auto& c : cases) {
        if (c.lands_as.empty()) continue;
        const auto stored = g.files_named(c.lands_as);
        ASSERT_EQ(stored.size(), 1u) << c.lands_as;
        EXPECT_EQ(stored[0]["parents"][0], "R");
        EXPECT_TRUE(g.blob(stored[0]["id"]) == image_bytes(c.entry.offset, c.entry.size)) << c.lands_as;
    }
    for (const auto& r : g.requests("/upload")) EXPECT_EQ(r["method"], "POST");
    EXPECT_EQ(g.files_named("SAME.JPG")[0]["id"], "same1");
    EXPECT_EQ(g.files_named("OTHER.JPG")[0]["size"], 999);
    EXPECT_EQ(g.files_named("FOTO.JPG").size(), 1u);
}

std::map<std::string, std::string> folder_files(const std::filesystem::path& dir) {
    std::map<std::string, std::string> out;
    for (const auto& f : std::filesystem::directory_iterator(dir)) out[f.path().filename().string()] = testing::read_text(f.path());
    return out;
}

TEST(UploadNames, RcloneGivesFreeNamesAndReplacesNothing) {
    testing::TempDir dir;
    const auto dest = dir.path() / "dest";
    std::filesystem::create_directories(dest);
    // A remote name with a blank, as rclone itself takes it.
    const auto conf = (dir.path() / "rclone.conf").string();
    testing::write_text(conf, "[Meu Drive]\ntype = alias\nremote = " + dest.string() + "\n");
    UploadImage img(64 * 1024);
    testing::write_text(dest / "SAME.JPG", image_bytes(20000, 1500));
    testing::write_text(dest / "OTHER.JPG", std::string(999, 'o'));

    const auto cases = name_cases();
    for (int run = 1; run <= 2; ++run) {
        RcloneNames names;
        for (const auto& c : cases)
            ASSERT_TRUE(drive_upload_rclone(img.source(), c.entry, "Meu Drive:", "", conf, false, names))
                << "run " << run << ": " << c.entry.name;
        std::map<std::string, std::string> want = {{"SAME.JPG", image_bytes(20000, 1500)},
                                                   {"OTHER.JPG", std::string(999, 'o')}};
        for (const auto& c : cases)
            if (!c.lands_as.empty()) want[c.lands_as] = image_bytes(c.entry.offset, c.entry.size);
        EXPECT_TRUE(folder_files(dest) == want) << "run " << run;
    }
}

}  // namespace
}  // namespace quarno::cloud
