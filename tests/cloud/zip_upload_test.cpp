// ZIP batches and the rclone route with real tools: the archive that reaches
// the stand-in is opened by Python's zipfile and compared with the image;
// rclone writes through a local alias remote.
#include <gtest/gtest.h>

#include "cloud/rclone_upload.hpp"
#include "cloud/zip_upload.hpp"
#include "fake_google.hpp"
#include "upload_fixture.hpp"

namespace quarno::cloud {
namespace {

using testing::FakeGoogle;
using testing::image_bytes;
using testing::upload_entry;
using testing::UploadImage;
const std::string kToken = "tok-test";
constexpr std::uint64_t MiB = 1 << 20;

TEST(ZipUpload, BatchArrivesAsOneArchiveAndIsNotSentTwice) {
    FakeGoogle g;
    UploadImage img(2 * MiB);
    DriveUploadCache cache;
    // Where an entry has runs, they decide which bytes are read and its offset is not used: entry
    // 2 gives 60 bytes from 9000 and 40 from 20000, nothing from 5000. Entry 3 starts at 10 MiB in
    // a 2 MiB image.
    const std::vector<fs::RecoveredEntry> entries = {
        upload_entry(1, "Foto.jpg", 0, 3000),
        upload_entry(2, "foto.JPG", 5000, 100, {{9000, 60}, {20000, 40}}),
        upload_entry(3, "longe.jpg", 10 * MiB, 500),      // wholly past the end: left out
        upload_entry(4, "curto.jpg", 0, 10, {{100, 50}}),  // runs hold more than size: cut at size
    };
    const auto result = upload_drive_zip_batches(img.source(), entries, "jpg", 7, kToken, std::nullopt, true, cache).value();
    EXPECT_EQ(result.name, "JPG_lote_007.zip");
    EXPECT_EQ(result.files, 3u);
    // An unreadable entry does not fail the batch; it is reported with its id and reason while the
    // other three are sent.
    ASSERT_EQ(result.left_out.size(), 1u);
    EXPECT_EQ(result.left_out[0].id, 3u);
    EXPECT_EQ(result.left_out[0].reason, "Arquivo incompleto na origem: só 0 de 500 bytes puderam ser lidos");
    const auto stored = g.files_named("JPG_lote_007.zip");
    ASSERT_EQ(stored.size(), 1u);
    // Grouping by extension is on, so the archive sits in a folder named JPG rather than directly
    // in the root.
    EXPECT_EQ(stored[0]["parents"][0], g.files_named("JPG")[0]["id"]);

    const auto zip = g.dir() / "got.zip";
    testing::write_text(zip, g.blob(stored[0]["id"]));
    // The want files are numbered by position in entries; there is no want2 because that entry was
    // left out.
    testing::write_text(g.dir() / "want0", image_bytes(0, 3000));
    testing::write_text(g.dir() / "want1", image_bytes(9000, 60) + image_bytes(20000, 40));
    testing::write_text(g.dir() / "want3", image_bytes(100, 10));
    // foto.JPG collides with Foto.jpg once case is ignored and becomes foto_1.JPG, keeping its own
    // extension spelling. testzip reads every member and returns None only if all checksums match.
    const std::string check = "import sys,zipfile\n"
                              "d=sys.argv[1]\n"
                              "z=zipfile.ZipFile(d+'/got.zip')\n"
                              "assert z.namelist()==['Foto.jpg','foto_1.JPG','curto.jpg'],z.namelist()\n"
                              "assert z.read('Foto.jpg')==open(d+'/want0','rb').read()\n"
                              "assert z.read('foto_1.JPG')==open(d+'/want1','rb').read()\n"
                              "assert z.read('curto.jpg')==open(d+'/want3','rb').read()\n"
                              "assert z.testzip() is None\n";
    testing::write_text(g.dir() / "check.py", check);
    EXPECT_EQ(std::system(("/usr/bin/python3 " + (g.dir() / "check.py").string() + " " + g.dir().string()).c_str()), 0);

    // The same archive in a later run: already there with that size, nothing is sent.
    const auto uploads = g.requests("/upload").size();
    // A new cache remembers nothing of the first run, so the archive has to be found in the Drive
    // folder itself. The extension is now given in upper case, which must lead to the same archive
    // name.
    DriveUploadCache later;
    EXPECT_EQ(upload_drive_zip_batches(img.source(), entries, "JPG", 7, kToken, std::nullopt, true, later)->files, 3u);
    EXPECT_EQ(g.requests("/upload").size(), uploads);

    // A failure names the archive.
    g.faults({{{"path", "/upload"}, {"status", 403}, {"body", "quota"}, {"times", 1}}});
    // Number 8 gives a name not stored yet. With 7 the archive could be taken as already there,
    // and the upload that is meant to be refused might not be tried.
    const auto refused = upload_drive_zip_batches(img.source(), {entries[0]}, "jpg", 8, kToken, std::nullopt, true, cache);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "Upload lote ZIP Google Drive falhou (JPG_lote_008.zip): HTTP 403 quota");
}

TEST(ZipUpload, OneLargeFileGoesAsItself) {
    FakeGoogle g;
    // The image must hold at least kSingleFileLimit + 1 bytes; a shorter one would make the entry
    // incomplete at the source.
    UploadImage img(53 * MiB);
    DriveUploadCache cache;
    const auto big = upload_entry(1, "dir/video.mp4", 0, kSingleFileLimit + 1);
    // One byte over the limit is enough for the file to go without an archive around it.
    const auto result = upload_drive_zip_batches(img.source(), {big}, "MP4", 1, kToken, std::string("root"), false, cache).value();
    // The result gives the entry's own name, slash included, while the file stored on Drive has
    // the slash replaced by an underscore.
    EXPECT_EQ(result.name, "dir/video.mp4");
    EXPECT_EQ(result.files, 1u);
    const auto stored = g.files_named("dir_video.mp4");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]["size"], kSingleFileLimit + 1);
    // A SHA-256 is 32 bytes, so 64 hex digits; only the length is checked here.
    EXPECT_EQ(stored[0]["sha256"].get<std::string>().size(), 64u);
}

TEST(Rclone, ArgumentsAndChecks) {
    const auto e = upload_entry(1, "a/b.jpg", 0, 10);
    // The remote may be given with or without closing colons, and exactly one is written. With
    // grouping on, the upper-cased extension becomes the folder.
    EXPECT_EQ(rclone_arguments(e, "gdrive:", "", "/c/r.conf", true),
              (std::vector<std::string>{"rcat", "gdrive:JPG/a_b.jpg", "--config", "/c/r.conf"}));
    // A root id made only of blanks counts as none, so the option is left out; the next case shows
    // that blanks around a real id are trimmed.
    EXPECT_EQ(rclone_arguments(e, "gdrive::", "  ", "c", false), (std::vector<std::string>{"rcat", "gdrive:a_b.jpg", "--config", "c"}));
    EXPECT_EQ(rclone_arguments(e, "r", " abc ", "c", false),
              (std::vector<std::string>{"rcat", "r:a_b.jpg", "--config", "c", "--drive-root-folder-id", "abc"}));
    // Only the ext field is emptied and the name still ends in .jpg, so the folder comes from the
    // field, not the name. An empty folder leaves a slash right after the colon.
    auto noext = e;
    noext.ext = "";
    EXPECT_EQ(rclone_arguments(noext, "remote", "", "c", true)[1], "remote:/a_b.jpg");

    EXPECT_TRUE(check_rclone_target("samsungdrive", "/home/u/rclone.conf"));
    // A leading dash would make rclone read the value as an option, and a slash would make it a
    // path instead of a configured remote. A leading blank and an empty name are refused as well.
    for (const char* remote : {"-x", "--config=/etc/x", "/tmp/dir", " a", "r/x", ""})
        EXPECT_FALSE(check_rclone_target(remote, "c.conf")) << remote;
    // The config path follows the same rule: neither an option nor empty.
    EXPECT_FALSE(check_rclone_target("ok", "--dry-run"));
    EXPECT_FALSE(check_rclone_target("ok", ""));
}

TEST(Rclone, RealRcatThroughALocalRemote) {
    testing::TempDir dir;
    const auto dest = dir.path() / "dest";
    std::filesystem::create_directories(dest);
    const auto conf = (dir.path() / "rclone.conf").string();
    testing::write_text(conf, "[gdrive]\ntype = alias\nremote = " + dest.string() + "\n");
    UploadImage img(4 * MiB);

    // One names object serves all uploads below, as in a single run, so names handed out earlier
    // stay taken.
    RcloneNames names;
    // The JPG folder does not exist beforehand; the upload has to bring it into being.
    ASSERT_TRUE(drive_upload_rclone(img.source(), upload_entry(1, "a/b.jpg", 10, 3 * MiB), "gdrive:", "", conf, true, names));
    EXPECT_TRUE(testing::read_text(dest / "JPG" / "a_b.jpg") == image_bytes(10, 3 * MiB));
    // The runs are listed out of disk order, 100 before 50, and the file must follow the list. The
    // root id is passed along too, though this remote is a local folder.
    ASSERT_TRUE(drive_upload_rclone(img.source(), upload_entry(2, "runs.txt", 0, 30, {{100, 10}, {50, 20}}), "gdrive", " id1 ",
                                    conf, false, names));
    EXPECT_TRUE(testing::read_text(dest / "runs.txt") == image_bytes(100, 10) + image_bytes(50, 20));
    // An entry of zero bytes must still leave a file, not be skipped for having nothing to send.
    ASSERT_TRUE(drive_upload_rclone(img.source(), upload_entry(3, "zero.txt", 0, 0), "gdrive", "", conf, false, names));
    EXPECT_TRUE(std::filesystem::exists(dest / "zero.txt"));

    // An unknown remote: rclone fails and its message is passed on; no file.
    const auto bad = drive_upload_rclone(img.source(), upload_entry(4, "x.bin", 0, 2 * MiB), "nosuch", "", conf, false, names);
    // The entry is fully readable, 2 MiB inside a 4 MiB image, so the error can only come from the
    // remote.
    ASSERT_FALSE(bad);
    EXPECT_FALSE(std::filesystem::exists(dest / "x.bin"));
    // This is a remote name that check_rclone_target refuses, and the upload has to return an
    // error for it too.
    EXPECT_FALSE(drive_upload_rclone(img.source(), upload_entry(5, "y.bin", 0, 10), "-x", "", conf, false, names));
}

}  // namespace
}  // namespace quarno::cloud
