// Uploads of found files through real curl to the loopback stand-in, which
// stores what it receives: every test compares stored bytes with the image.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "cloud/drive_upload.hpp"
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

TEST(DriveUpload, FormsRunsSkipAndUpdate) {
    FakeGoogle g;
    UploadImage img(12 * MiB);
    DriveUploadCache cache;
    struct Case {
        fs::RecoveredEntry entry;
        std::string stored_name;
        std::string kind;  // the request form
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {upload_entry(1, "a/b.txt", 100, 5000), "a_b.txt", "multipart", image_bytes(100, 5000)},
        {upload_entry(2, "a\\b.txt", 0, 10), "a\\b.txt", "multipart", image_bytes(0, 10)},
        {upload_entry(3, "limit.bin", 7, kMultipartLimit), "limit.bin", "multipart", image_bytes(7, kMultipartLimit)},
        {upload_entry(4, "over.bin", 9, kMultipartLimit + 1), "over.bin", "content", image_bytes(9, kMultipartLimit + 1)},
        {upload_entry(5, "runs.jpg", 0, 3000, {{8000, 1000}, {2000, 2000}}), "runs.jpg", "multipart",
         image_bytes(8000, 1000) + image_bytes(2000, 2000)},
        {upload_entry(6, "empty.txt", 50, 0), "empty.txt", "multipart", ""},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(upload_drive_file(img.source(), c.entry, kToken, std::nullopt, false, cache)) << c.entry.name;
        const auto stored = g.files_named(c.stored_name);
        ASSERT_EQ(stored.size(), 1u) << c.stored_name;
        EXPECT_TRUE(g.blob(stored[0]["id"]) == c.bytes) << c.stored_name;
        EXPECT_EQ(g.requests("/upload").back()["kind"], c.kind) << c.stored_name;
    }
    // Everything went into the program's root folder, found or made once.
    const auto roots = g.files_named(kRootFolderName);
    ASSERT_EQ(roots.size(), 1u);
    for (const auto& c : cases) EXPECT_EQ(g.files_named(c.stored_name)[0]["parents"][0], roots[0]["id"]);

    // A later run: the same name and size is not sent again.
    const auto uploads = g.requests("/upload").size();
    DriveUploadCache later;
    ASSERT_TRUE(upload_drive_file(img.source(), cases[0].entry, kToken, std::nullopt, false, later));
    EXPECT_EQ(g.requests("/upload").size(), uploads);
    EXPECT_EQ(listed_file(later, roots[0]["id"], "a_b.txt")->size, 5000u);
}

TEST(DriveUpload, BodiesAreStreamedWithTheirLengthAndARandomBoundary) {
    FakeGoogle g;
    UploadImage img(64 * 1024);
    DriveUploadCache cache;
    // A file that holds a boundary-like line must arrive whole.
    ASSERT_TRUE(upload_drive_file(img.source(), upload_entry(1, "one.bin", 0, 4096), kToken, std::string("root"), false, cache));
    ASSERT_TRUE(upload_drive_file(img.source(), upload_entry(2, "two.bin", 0, 4097), kToken, std::string("root"), false, cache));
    const auto reqs = g.requests("/upload");
    ASSERT_EQ(reqs.size(), 2u);
    for (const auto& r : reqs) {
        EXPECT_TRUE(r["transfer_encoding"].is_null());
        EXPECT_FALSE(r["content_length"].is_null());
        EXPECT_TRUE(r["expect"].is_null());
    }
    EXPECT_NE(reqs[0]["content_type"], reqs[1]["content_type"]);
    EXPECT_EQ(g.files_named("one.bin")[0]["parents"][0], "root");

    // Content that holds a boundary-like line (a fixed boundary would end
    // the part there) arrives whole.
    testing::TempDir dir;
    const std::string tricky = "antes\r\n--quarno_mp_boundary_7f3a9c--\r\n--quarno_mp_boundary_7f3a9c\r\ndepois";
    testing::write_text(dir.path() / "t.img", tricky);
    const auto src = source::open_source((dir.path() / "t.img").string()).value();
    ASSERT_TRUE(upload_drive_file(src, upload_entry(3, "t.txt", 0, tricky.size()), kToken, std::string("root"), false, cache));
    EXPECT_EQ(g.blob(g.files_named("t.txt")[0]["id"]), tricky);
}

TEST(DriveUpload, ShortSourceFailsTheFileInsteadOfSendingPart) {
    FakeGoogle g;
    UploadImage img(10000);
    DriveUploadCache cache;
    // An extent that runs past the end, or lies wholly past it: the file
    // fails with what the source holds of it, and nothing is asked of Drive.
    const struct {
        fs::RecoveredEntry entry;
        const char* reason;
    } cases[] = {
        {upload_entry(1, "tail.bin", 9000, 5000), "Arquivo incompleto na origem: só 1000 de 5000 bytes puderam ser lidos"},
        {upload_entry(2, "gone.bin", 20000, 5000), "Arquivo incompleto na origem: só 0 de 5000 bytes puderam ser lidos"},
        {upload_entry(3, "runs.bin", 0, 3000, {{100, 1000}, {9500, 2000}}),
         "Arquivo incompleto na origem: só 1500 de 3000 bytes puderam ser lidos"},
    };
    for (const auto& c : cases) {
        const auto r = upload_drive_file(img.source(), c.entry, kToken, std::nullopt, false, cache);
        ASSERT_FALSE(r) << c.entry.name;
        EXPECT_EQ(r.error().message(), c.reason);
        EXPECT_TRUE(g.files_named(c.entry.name).empty()) << c.entry.name;
    }
    EXPECT_TRUE(g.state()["log"].empty());
}

TEST(DriveUpload, RetriesTemporaryFailures) {
    FakeGoogle g;
    UploadImage img(8 * MiB);
    DriveUploadCache cache;
    ASSERT_TRUE(resolve_drive_target(kToken, std::nullopt, std::nullopt, cache));

    // Two 503s, then success: three attempts, the bytes stored once.
    g.faults({{{"path", "/upload"}, {"status", 503}, {"times", 2}}});
    ASSERT_TRUE(upload_drive_file(img.source(), upload_entry(1, "r.bin", 0, 1000), kToken, std::nullopt, false, cache));
    EXPECT_EQ(g.requests("/upload").size(), 3u);
    EXPECT_TRUE(g.blob(g.files_named("r.bin")[0]["id"]) == image_bytes(0, 1000));

    // A broken connection and a session without Location are retried too.
    g.faults({{{"path", "/upload"}, {"method", "PUT"}, {"broken", true}, {"times", 1}},
              {{"path", "/upload"}, {"method", "POST"}, {"no_location", true}, {"times", 1}}});
    ASSERT_TRUE(upload_drive_file(img.source(), upload_entry(2, "big.bin", 0, 6 * MiB), kToken, std::nullopt, false, cache));
    EXPECT_TRUE(g.blob(g.files_named("big.bin")[0]["id"]) == image_bytes(0, 6 * MiB));

    // 404 is not retried; the error holds the status and the body.
    const auto before = g.requests("/upload").size();
    g.faults({{{"path", "/upload"}, {"status", 404}, {"body", "nope"}, {"times", 1}}});
    auto r404 = upload_drive_file(img.source(), upload_entry(3, "x.bin", 0, 10), kToken, std::nullopt, false, cache);
    ASSERT_FALSE(r404);
    EXPECT_EQ(r404.error().message(), "Upload Google Drive falhou: HTTP 404 nope");
    EXPECT_EQ(g.requests("/upload").size(), before + 1);

    // Four 503s: 1 + 2 + 4 seconds of waiting, then the last answer.
    g.faults({{{"path", "/upload"}, {"status", 503}, {"body", "busy"}, {"times", 4}}});
    const auto t0 = std::chrono::steady_clock::now();
    auto r503 = upload_drive_file(img.source(), upload_entry(4, "y.bin", 0, 10), kToken, std::nullopt, false, cache);
    const auto waited = std::chrono::steady_clock::now() - t0;
    ASSERT_FALSE(r503);
    EXPECT_EQ(r503.error().message(), "Upload Google Drive falhou: HTTP 503 busy");
    EXPECT_GE(waited, std::chrono::seconds(7));
    EXPECT_TRUE(g.files_named("y.bin").empty());
}

// Every command line of this user's processes, read while an upload runs.
std::vector<std::string> command_lines() {
    std::vector<std::string> out;
    for (const auto& d : std::filesystem::directory_iterator("/proc")) {
        auto text = testing::read_text(d.path() / "cmdline");
        if (!text.empty()) out.push_back(std::move(text));
    }
    return out;
}

TEST(DriveUpload, NoTokenOrSessionAddressOnAnyCommandLine) {
    FakeGoogle g;
    g.config({{"tokens", {"secret-token-42"}}});
    UploadImage img(8 * MiB);
    DriveUploadCache cache;
    ASSERT_TRUE(resolve_drive_target("secret-token-42", std::string("root"), std::nullopt, cache));
    // Slow answers keep curl running while the command lines are read.
    g.faults({{{"path", "/upload"}, {"delay", 1.5}, {"times", 2}}});
    std::atomic<bool> uploaded{false};
    std::thread upload([&] {
        EXPECT_TRUE(upload_drive_file(img.source(), upload_entry(1, "big.bin", 0, 6 * MiB), "secret-token-42",
                                      std::string("root"), false, cache));
        uploaded = true;
    });
    // Read for as long as the upload runs, however slowly curl starts.
    bool saw_curl = false;
    while (!uploaded) {
        for (const auto& line : command_lines()) {
            if (line.starts_with("curl")) saw_curl = true;
            EXPECT_EQ(line.find("secret-token-42"), std::string::npos) << line;
            EXPECT_EQ(line.find("upload_id="), std::string::npos) << line;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    upload.join();
    EXPECT_TRUE(saw_curl);
}

TEST(DriveUpload, AListedIdOutsideDrivesAlphabetIsNeverPutInAPath) {
    FakeGoogle g;
    g.config({{"files", {{{"id", "../../drive/v3/files"}, {"name", "x.bin"}, {"parents", {"root"}}, {"size", 1}}}}});
    UploadImage img(10000);
    DriveUploadCache cache;
    ASSERT_TRUE(upload_drive_file(img.source(), upload_entry(1, "x.bin", 0, 50), kToken, std::string("root"), false, cache));
    const auto last = g.requests("/upload").back();
    EXPECT_EQ(last["method"], "POST");
    EXPECT_EQ(last["path"], "/upload/drive/v3/files?uploadType=multipart&supportsAllDrives=true&fields=id");
}

TEST(DriveUpload, SubfoldersPerExtensionAreMadeOncePerRun) {
    FakeGoogle g;
    UploadImage img(10000);
    DriveUploadCache cache;
    for (auto [id, name] : std::vector<std::pair<int, std::string>>{{1, "a.jpg"}, {2, "b.JPG"}, {3, "c.png"}})
        ASSERT_TRUE(upload_drive_file(img.source(), upload_entry(id, name, 0, 100), kToken, std::string(" R1 "), true, cache));
    const auto jpg = g.files_named("JPG");
    ASSERT_EQ(jpg.size(), 1u);
    EXPECT_EQ(jpg[0]["parents"][0], "R1");
    EXPECT_EQ(g.files_named("a.jpg")[0]["parents"][0], jpg[0]["id"]);
    EXPECT_EQ(g.files_named("b.JPG")[0]["parents"][0], jpg[0]["id"]);
    EXPECT_EQ(g.files_named("c.png")[0]["parents"][0], g.files_named("PNG")[0]["id"]);
    EXPECT_EQ(g.state()["counters"]["creates"], 2);
}

TEST(DriveUpload, LocationOffTheUploadHostIsNotFollowed) {
    FakeGoogle g;
    auto settings = g.settings_json();
    settings["upload_host"] = "localhost:" + std::to_string(g.port());  // the fake answers with 127.0.0.1
    g.rewrite_settings(settings);
    UploadImage img(8 * MiB);
    DriveUploadCache cache;
    auto r = upload_drive_file(img.source(), upload_entry(1, "big.bin", 0, 6 * MiB), kToken, std::string("root"), false, cache);
    ASSERT_FALSE(r);
    // Said without the address (a credential), and not asked again: the
    // answer would not change.
    EXPECT_EQ(r.error().message(), "Upload Google Drive falhou: endereço da sessão de envio recusado: não pertence a localhost:" +
                                       std::to_string(g.port()));
    EXPECT_TRUE(g.requests("/upload/drive/v3/files?uploadType=resumable&upload_id").empty());
    EXPECT_EQ(g.requests("/upload/drive/v3/files?uploadType=resumable").size(), 1u);
}

}  // namespace
}  // namespace quarno::cloud
