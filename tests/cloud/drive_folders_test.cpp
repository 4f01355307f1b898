// The Drive folder client against the loopback stand-in, through real curl.
#include <gtest/gtest.h>

#include "cloud/drive_folders.hpp"
#include "cloud/names.hpp"
#include "fake_google.hpp"

namespace quarno::cloud {
namespace {

using testing::FakeGoogle;
const std::string kToken = "tok-test";

nlohmann::json folder(const std::string& id, const std::string& name, const std::string& parent = "root") {
    return {{"id", id}, {"name", name}, {"parents", {parent}}, {"mimeType", kFolderMime}};
}

// The search expression of the latest listing request, decoded, or an empty string if there was
// none. The request must carry a `q` parameter.
std::string last_query(const FakeGoogle& g) {
    const auto reqs = g.requests("/drive/v3/files?");
    if (reqs.empty()) return {};
    const std::string path = reqs.back()["path"];
    const auto q = path.find("q=");
    const auto amp = path.find('&', q);
    // When `q` is the last parameter, `amp` is npos and the length becomes huge; substr then stops
    // at the end of the path.
    std::string enc = path.substr(q + 2, amp - q - 2), out;
    for (std::size_t i = 0; i < enc.size(); ++i) {
        if (enc[i] == '%') {
            // "%27" becomes character 39, the apostrophe; the two digits are skipped here and the
            // percent sign by the loop. A plus sign stays a plus, so the expected texts also
            // demand that blanks are sent as %20.
            out.push_back(static_cast<char>(std::stoi(enc.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(enc[i]);
        }
    }
    return out;
}

TEST(DriveFolders, ListingSearchAndErrors) {
    FakeGoogle g;
    nlohmann::json files = nlohmann::json::array();
    for (int i = 0; i < 150; ++i) files.push_back(folder("d" + std::to_string(1000 + i), "pasta " + std::to_string(1000 + i)));
    files.push_back(folder("q1", "it's mine"));
    files.push_back(folder("q2", "sub", "d1000"));
    files.push_back({{"id", "x1"}, {"name", "not a folder"}, {"parents", {"root"}}, {"mimeType", "image/jpeg"}});
    g.config({{"files", files}});

    auto root = list_drive_folders(kToken, std::string("  "), std::nullopt).value();
    EXPECT_EQ(root.root_id, "root");
    // Root holds 151 folders, the 150 numbered ones and "it's mine", yet 100 come back: this list
    // is cut there. "it's mine" was added after them and still comes first, so the order is by
    // name.
    ASSERT_EQ(root.folders.size(), 100u);
    EXPECT_EQ(root.folders.front().name, "it's mine");  // Drive's name order
    EXPECT_EQ(last_query(g), "mimeType='application/vnd.google-apps.folder' and 'root' in parents and trashed=false");

    auto sub = list_drive_folders(kToken, std::string("d1000"), std::nullopt).value();
    EXPECT_EQ(sub.root_id, "root");
    ASSERT_EQ(sub.folders.size(), 1u);
    EXPECT_EQ(sub.folders[0].id, "q2");

    // A search has no parent clause and so covers the whole Drive. The apostrophe must be escaped,
    // or it would end the quoted text inside the query.
    auto found = list_drive_folders(kToken, std::nullopt, std::string("it's")).value();
    EXPECT_EQ(last_query(g), "mimeType='application/vnd.google-apps.folder' and name contains 'it\\'s' and trashed=false");
    ASSERT_EQ(found.folders.size(), 1u);
    EXPECT_EQ(found.folders[0].id, "q1");

    // A refused token is an error with Drive's reason, not an empty Drive.
    auto refused = list_drive_folders("stale", std::nullopt, std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "Falha ao listar as pastas do Google Drive: HTTP 401 Invalid Credentials");

    EXPECT_EQ(drive_folders_to_value({{"a", "b"}, {"c", "d\"e"}}).dump(),
              R"([{"id":"a","name":"b"},{"id":"c","name":"d\"e"}])");
}

TEST(DriveFolders, EnsureFindsIgnoringAsciiCaseAndCreatesOtherwise) {
    FakeGoogle g;
    g.config({{"files", {folder("f-low", "fotos", "P1"), folder("f-acc", "Fótos", "P2")}}});
    EXPECT_EQ(ensure_drive_folder(kToken, "Fotos", std::string("P1")).value(), "f-low");
    EXPECT_EQ(g.state()["counters"]["creates"], 0);

    // Only ASCII letters are compared without case, so "Fótos" is another name. The "fotos" of P1
    // does not count either, as the look-up stays within the given parent.
    const auto created = ensure_drive_folder(kToken, "Fotos", std::string("P2")).value();
    EXPECT_NE(created, "f-acc");
    // A name with quotes and backslashes stays one name in the create body.
    const std::string tricky = "a\"b\\c', \"parents\": [\"x\"]";
    const auto made = make_drive_folder(kToken, "  " + tricky + "  ", std::nullopt).value();
    EXPECT_EQ(made.name, tricky);
    const auto stored = g.files_named(tricky);
    ASSERT_EQ(stored.size(), 1u);
    // The name contains text that looks like a parents field. Were it pasted into the body
    // unescaped, the folder could land under "x" instead of root.
    EXPECT_EQ(stored[0]["parents"], nlohmann::json({"root"}));
    EXPECT_EQ(stored[0]["id"], made.id);
    // Asking again finds it instead of making a second one.
    EXPECT_EQ(make_drive_folder(kToken, tricky, std::string("root")).value().id, made.id);

    const auto blank = make_drive_folder(kToken, "   ", std::nullopt);
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error().message(), "Informe o nome da pasta.");
    // A look-up that fails is no "not there": nothing is created.
    const auto refused = make_drive_folder("stale", "X", std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "Falha ao procurar pasta no Google Drive: HTTP 401 Invalid Credentials");
    EXPECT_TRUE(g.files_named("X").empty());
}

TEST(DriveFolders, FolderListingFollowsPagesOncePerRun) {
    FakeGoogle g;
    g.quick_retries();
    nlohmann::json files = nlohmann::json::array();
    for (int i = 0; i < 2500; ++i)
        files.push_back({{"id", "i" + std::to_string(i)}, {"name", "n" + std::to_string(i)}, {"parents", {"T"}},
                         {"size", i}});
    // A file listed without a size gets a marker value, which keeps it apart from a file of 0
    // bytes such as n0.
    files.push_back({{"id", "nos"}, {"name", "nosize"}, {"parents", {"T"}}});
    g.config({{"files", files}});

    DriveUploadCache cache;
    ASSERT_TRUE(list_drive_folder_files(kToken, "T", cache));
    ASSERT_TRUE(list_drive_folder_files(kToken, "T", cache));
    // 2501 files take three pages of up to 1000. The second call with the same cache adds no
    // request.
    EXPECT_EQ(g.requests("/drive/v3/files?").size(), 3u);
    const auto& listing = cache.listings.at("T");
    EXPECT_EQ(listing.size(), 2501u);
    EXPECT_EQ(listing.at("n2499").size, 2499u);
    EXPECT_EQ(listing.at("nosize").size, kUnknownDriveSize);

    // A failure on the second page is asked again; a page that keeps
    // failing fails the listing for the whole run: the folder is never
    // taken for one that holds only the first page.
    g.faults({{{"contains", "pageToken="}, {"status", 500}, {"times", 1}}});
    // Each part needs a cache of its own: the first one already holds "T" and would answer without
    // meeting the fault.
    DriveUploadCache second;
    ASSERT_TRUE(list_drive_folder_files(kToken, "T", second));
    EXPECT_EQ(second.listings.at("T").size(), 2501u);

    g.faults({{{"contains", "pageToken="}, {"status", 500}, {"body", "falhou"}, {"times", 50}}});
    DriveUploadCache third;
    const auto asked = g.requests("/drive/v3/files?").size();
    const auto failed = list_drive_folder_files(kToken, "T", third);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "Falha ao listar a pasta de destino no Google Drive: HTTP 500 falhou");
    EXPECT_FALSE(third.listings.contains("T"));
    // One request for the first page, which succeeds, and kDriveAttempts for the second.
    EXPECT_EQ(g.requests("/drive/v3/files?").size(), asked + 1 + kDriveAttempts);
    // The failure is remembered in the cache: the same run fails again at once, and the count
    // below stays where it was.
    ASSERT_FALSE(list_drive_folder_files(kToken, "T", third));
    EXPECT_EQ(g.requests("/drive/v3/files?").size(), asked + 1 + kDriveAttempts);
}

}  // namespace
}  // namespace quarno::cloud
