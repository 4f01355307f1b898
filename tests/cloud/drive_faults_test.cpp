// Uploads to Drive under faults, as a user meets them: the loopback stand-in
// answers errors on cue (a status on a listing, on a later listing page or on
// the folder look-up, a file stored whose answer is lost, a refused resumable
// session, a token revoked in the middle of a batch, a connection cut) and a
// source that ends inside a file. Every row runs the real job as the page
// starts it and checks what the Drive folder holds afterwards, by name and
// bytes, what the run counted and which entries it marked recovered.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "cloud/drive_folders.hpp"
#include "cloud/upload_jobs.hpp"
#include "cloud/zip_writer.hpp"
#include "drive_job_fixture.hpp"
#include "fake_google.hpp"
#include "upload_fixture.hpp"

namespace quarno::cloud {
namespace {

using testing::FakeGoogle;
using testing::image_bytes;
using testing::upload_entry;
using testing::UploadImage;
using Contents = std::multimap<std::string, std::string>;
using Json = nlohmann::json;

constexpr std::uint64_t MiB = 1 << 20;
// BIG.MP4 starts at 100,000 and ends at 6,391,456, well inside these 8,388,608 bytes. The offsets
// of the three cut entries are counted back from this size, so they stay cut when it changes.
constexpr std::uint64_t kImageSize = 8 * MiB;

// The scan's entries. The last three lie partly past the image's end: the
// source cannot give them whole (6,291,459 bytes listed, 1,048,699 there).
std::vector<fs::RecoveredEntry> scan_entries() {
    return {
        upload_entry(1, "FOTO1.JPG", 0, 1000),
        upload_entry(2, "FOTO2.JPG", 4000, 2000),
        upload_entry(3, "NOTA.TXT", 9000, 300),
        upload_entry(4, "BIG.MP4", 100000, 6 * MiB),
        upload_entry(5, "DOC.TXT", 20000, 300),
        upload_entry(6, "CLIP.MP4", kImageSize - 1048699, 6291459),
        upload_entry(7, "CUT.TXT", kImageSize - 700, 3000),
        upload_entry(8, "CUTZ.JPG", kImageSize - 700, 3000),
    };
}

// The bytes a whole upload of entry `id` must hold. An id that scan_entries() lacks gives an empty
// string and no failure of its own, so a mistyped id shows only as a mismatch of contents.
std::string bytes_of(std::uint64_t id) {
    for (const auto& e : scan_entries())
        if (e.id == id) return image_bytes(e.offset, e.size);
    return {};
}

// Entry 1 has 1000 bytes, so its size alone tells it from this FOTO1.JPG; the DOC.TXT pair agrees
// in size and needs a look at the bytes.
const std::string kOtherFoto(500, 'a');
const std::string kOtherDoc(300, 'd');  // DOC.TXT's size, other bytes

// The folders the rows upload into: "R" (given by the user) and the
// program's own "Quarno Recuperados" ("QR") with its subfolder JPG ("QJ").
std::vector<Json> drive_before() {
    return {
        FakeGoogle::stored_file("r1", "FOTO1.JPG", "R", kOtherFoto),
        FakeGoogle::stored_file("r2", "FOTO2.JPG", "R", bytes_of(2)),  // already sent by an earlier run
        FakeGoogle::stored_file("r3", "NOTA.TXT", "R", bytes_of(3)),
        FakeGoogle::stored_file("r5", "DOC.TXT", "R", kOtherDoc),
        {{"id", "QR"}, {"name", "Quarno Recuperados"}, {"parents", {"root"}}, {"mimeType", kFolderMime}},
        FakeGoogle::stored_file("q1", "FOTO1.JPG", "QR", kOtherFoto),
        {{"id", "QJ"}, {"name", "JPG"}, {"parents", {"QR"}}, {"mimeType", kFolderMime}},
        FakeGoogle::stored_file("j1", "FOTO1.JPG", "QJ", kOtherFoto),
    };
}

// Must list the same files as the "R" entries of drive_before(), so change both together. It is
// built at start-up from the two constants above, which therefore have to stay defined before it:
// objects of one source file are initialised in the order they are written.
const Contents kBeforeR = {{"FOTO1.JPG", kOtherFoto}, {"FOTO2.JPG", bytes_of(2)}, {"NOTA.TXT", bytes_of(3)},
                           {"DOC.TXT", kOtherDoc}};

// Takes `c` by value, so the shared constants stay as they are. A multimap keeps equal names side
// by side, which lets a file stored twice under one name show up as a difference.
Contents with(Contents c, const Contents& added) {
    c.insert(added.begin(), added.end());
    return c;
}

// R after entries 1 to 4 went well: FOTO1 beside the other FOTO1.JPG, FOTO2
// and NOTA found there, BIG sent.
const Contents kSentR = with(kBeforeR, {{"FOTO1 (2).JPG", bytes_of(1)}, {"BIG.MP4", bytes_of(4)}});

const Json kQuota = {{"error",
                      {{"code", 403},
                       {"message", "The user's Drive storage quota has been exceeded."},
                       {"errors", {{{"reason", "storageQuotaExceeded"}, {"domain", "usageLimits"}}}}}}};

// The rows name their fields with designated initialisers, which must follow the order of
// declaration here; put a new field where the rows can still name it in order. A field left out
// keeps its default, and a default of zero errors or nothing marked is checked like a written
// value.
struct Row {
    std::string what{};
    std::string query{};  // of /api/recover-drive
    Json faults = Json::array();
    Json config = Json::object();  // more of the stand-in's settings; "files" adds to the folders above
    std::string folder{};  // the folder whose contents are checked
    Contents after{};
    std::uint64_t sent = 0;
    std::uint64_t errors = 0;
    std::set<std::uint64_t> marked{};    // entries marked recovered
    std::vector<std::string> log_has{};  // texts of the run's log lines
    // Left empty, nothing is checked. The count covers all runs of the row, and both rows that use
    // it have the session refused, so one request means that the refusal was not asked again.
    std::string asked_once{};            // a request (path fragment) made exactly once
    int runs = 1;                        // a later run must change nothing
    double waits_after_429 = 0;          // seconds the retry after a 429 waited at least
    // Compared in every row, so a row that leaves it out demands that no renewal took place.
    int token_renewals = 0;              // requests to renew the token
};

std::size_t requests_holding(const FakeGoogle& g, const std::string& fragment) {
    std::size_t n = 0;
    const auto state = g.state();
    for (const auto& r : state["log"]) n += r["path"].get<std::string>().find(fragment) != std::string::npos;
    return n;
}

// Seconds between the request that got `status` and the next request to the
// same path.
double wait_after(const FakeGoogle& g, int status) {
    // Paths are compared with their query string, so a request for another page or folder does not
    // count as the retry. If the answer came at 10.0 s and the same path was asked again at 11.02
    // s, the result is 1.02. Without a retry the result is -1, which fails the check against 0.95.
    const auto log = g.state()["log"];
    for (std::size_t i = 0; i < log.size(); ++i) {
        // A request that met no fault yields null here, which equals no status and is passed over.
        if (log[i].value("fault", Json()) != status) continue;
        for (std::size_t j = i + 1; j < log.size(); ++j)
            if (log[j]["path"] == log[i]["path"]) return log[j]["time"].get<double>() - log[i]["time"].get<double>();
    }
    return -1;
}

std::set<std::uint64_t> marked_ids(const engine::ScanStatePtr& scan) {
    std::set<std::uint64_t> out;
    std::shared_lock lock(scan->mutex);
    for (const auto& e : scan->entries)
        if (e.status == "recovered") out.insert(e.id);
    return out;
}

struct RunResult {
    std::uint64_t sent = 0;
    std::uint64_t errors = 0;
    std::string last_error;
    std::string log;
};

// `log_start` is the length of the app log before the run, so only lines of this run come back and
// an earlier row's message cannot satisfy `log_has`. The log must not shrink meanwhile: substr
// throws when the start lies past the end.
RunResult read_progress(const gui::GuiState& state, std::size_t log_start) {
    std::shared_lock lock(state.drive_progress->mutex);
    return {state.drive_progress->sent, state.drive_progress->errors, state.drive_progress->last_error.value_or(""),
            testing::app_log_text().substr(log_start)};
}

class DriveFaults : public ::testing::Test {
protected:
    void SetUp() override { g_.quick_retries(); }

    // Runs one row: the stand-in reset to the folders above, the row's faults,
    // then the job (twice when asked) and the checks.
    void run_row(const Row& row, const std::function<RunResult(gui::GuiState&, std::size_t)>& start) {
        SCOPED_TRACE(row.what);
        g_.reset();
        Json config = row.config;
        config["files"] = drive_before();
        for (const auto& f : row.config.value("files", Json::array())) config["files"].push_back(f);
        g_.config(config);
        g_.faults(row.faults);
        // A new state and scan for each row, so that progress, session and "recovered" marks do
        // not carry over. Both are made outside the loop of runs: a second run meets the marks and
        // the stored files of the first.
        auto state = gui::make_gui_state(nullptr, std::make_shared<AuthState>());
        state->auth->drive_session = testing::google_session();
        state->scan = testing::scan_of(img_.source(), scan_entries());
        for (int run = 1; run <= row.runs; ++run) {
            SCOPED_TRACE("run " + std::to_string(run));
            const auto result = start(*state, testing::app_log_text().size());
            EXPECT_EQ(result.sent, row.sent);
            EXPECT_EQ(result.errors, row.errors);
            for (const auto& text : row.log_has) EXPECT_NE(result.log.find(text), std::string::npos) << text << "\n" << result.log;
            // EXPECT_TRUE with describe() instead of EXPECT_EQ, which on a mismatch would print
            // the contents of both maps, the 6 MiB of BIG.MP4 included.
            EXPECT_TRUE(g_.folder_contents(row.folder) == row.after) << describe(g_.folder_contents(row.folder));
            // The resumable session's address is a credential.
            EXPECT_EQ(result.log.find("upload_id"), std::string::npos) << result.log;
            EXPECT_EQ(result.last_error.find("upload_id"), std::string::npos) << result.last_error;
        }
        EXPECT_EQ(marked_ids(state->scan), row.marked);
        // drive_before() already holds one such folder. A failed look-up taken for "not there"
        // would make a second one.
        EXPECT_EQ(g_.files_named("Quarno Recuperados").size(), 1u);
        if (!row.asked_once.empty()) {
            EXPECT_EQ(requests_holding(g_, row.asked_once), 1u) << row.asked_once;
        }
        EXPECT_EQ(g_.state()["counters"]["token_refresh"], row.token_renewals);
        if (row.waits_after_429 > 0) {
            EXPECT_GE(wait_after(g_, 429), row.waits_after_429);
        }
    }

    static std::string describe(const Contents& c) {
        std::string out;
        for (const auto& [name, bytes] : c) out += name + " (" + std::to_string(bytes.size()) + " bytes)\n";
        return out;
    }

    FakeGoogle g_;
    UploadImage img_{kImageSize};
};

// The call only starts the job, so its end is awaited before the progress is read; this needs
// `running` to be set by the time the call returns. The checks are EXPECT because GoogleTest's
// ASSERT macros cannot be used in a function that returns a value.
RunResult run_recovery_job(gui::GuiState& state, const std::string& query, std::size_t log_start) {
    const auto r = testing::call(state, "/api/recover-drive" + query);
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_TRUE(testing::wait_until([&] { return testing::job_ended(state); }));
    return read_progress(state, log_start);
}

TEST_F(DriveFaults, FileByFile) {
    const std::string four = "?ids=1,2,3,4&by_ext=0&root_id=R";
    const std::set<std::uint64_t> all4 = {1, 2, 3, 4};
    // Narrows a fault to GET requests on the files path, so that the POST requests which store
    // files do not meet it.
    const auto on_listing = [](Json fault) {
        fault["method"] = "GET";
        fault["path"] = "/drive/v3/files";
        return Json::array({fault});
    };
    // Entries 1 to 4 count as 4 sent although only FOTO1 and BIG travel. A page size of 1 spreads
    // R's four files over several pages, so that a request with a pageToken exists to fail. Where
    // `times` is 50 the fault outlasts the retries; with no listing even FOTO2 and NOTA, already
    // there, are errors. The quota fault meets only BIG, since FOTO1 goes by multipart: 3 sent, 1
    // error. In the "source ends" row R stays as it was, with no partial file.
    const std::vector<Row> rows = {
        {.what = "503 on the listing", .query = four, .faults = on_listing({{"status", 503}}), .folder = "R",
         .after = kSentR, .sent = 4, .marked = all4},
        {.what = "429 with Retry-After on the listing", .query = four,
         .faults = on_listing({{"status", 429}, {"headers", {{"Retry-After", "1"}}}}), .folder = "R", .after = kSentR,
         .sent = 4, .marked = all4, .waits_after_429 = 0.95},
        {.what = "500 on a later listing page", .query = four,
         .faults = on_listing({{"contains", "pageToken="}, {"status", 500}}), .config = {{"max_page_size", 1}},
         .folder = "R", .after = kSentR, .sent = 4, .marked = all4},
        {.what = "503 on every listing attempt", .query = four, .faults = on_listing({{"status", 503}, {"times", 50}}),
         .folder = "R", .after = kBeforeR, .errors = 4,
         .log_has = {"Drive erro (FOTO1.JPG): ", "HTTP 503", "Drive erro (BIG.MP4): "}},
        {.what = "answer lost after the file was stored (multipart)", .query = four,
         .faults = {{{"method", "POST"}, {"contains", "uploadType=multipart"}, {"drop_after_store", true}}},
         .folder = "R", .after = kSentR, .sent = 4, .marked = all4, .runs = 2},
        {.what = "answer lost after the file was stored (resumable)", .query = four,
         .faults = {{{"method", "PUT"}, {"path", "/upload"}, {"drop_after_store", true}}}, .folder = "R",
         .after = kSentR, .sent = 4, .marked = all4, .runs = 2},
        {.what = "403 storage quota on the resumable session", .query = four,
         .faults = {{{"method", "POST"}, {"contains", "uploadType=resumable"}, {"status", 403}, {"body", kQuota},
                     {"times", 50}}},
         .folder = "R", .after = with(kBeforeR, {{"FOTO1 (2).JPG", bytes_of(1)}}), .sent = 3, .errors = 1,
         .marked = {1, 2, 3},
         .log_has = {"Drive erro (BIG.MP4): Upload Google Drive falhou: HTTP 403 The user's Drive storage quota has "
                     "been exceeded. (storageQuotaExceeded)"},
         .asked_once = "uploadType=resumable"},
        {.what = "token revoked in the middle of the batch", .query = four,
         .faults = {{{"path", "/upload"}, {"revoke", true}}}, .folder = "R", .after = kSentR, .sent = 4,
         .marked = all4, .token_renewals = 1},
        {.what = "401 for good on the resumable session", .query = "?ids=4&by_ext=0&root_id=R",
         .faults = {{{"method", "POST"}, {"contains", "uploadType=resumable"}, {"revoke", true}}},
         .config = {{"refresh_fails", true}}, .folder = "R", .after = kBeforeR, .errors = 1,
         .log_has = {"Drive erro (BIG.MP4): Upload Google Drive falhou: HTTP 401 Invalid Credentials"},
         .asked_once = "uploadType=resumable", .token_renewals = 1},
        {.what = "429 on the folder look-up", .query = "?ids=1&by_ext=0",
         .faults = {{{"method", "GET"}, {"contains", "Quarno%20Recuperados"}, {"status", 429}}}, .folder = "QR",
         .after = {{"FOTO1.JPG", kOtherFoto}, {"FOTO1 (2).JPG", bytes_of(1)}}, .sent = 1, .marked = {1}},
        {.what = "multipart connection cut every time", .query = "?ids=1&by_ext=0&root_id=R",
         .faults = {{{"method", "POST"}, {"contains", "uploadType=multipart"}, {"broken", true}, {"times", 50}}},
         .folder = "R", .after = kBeforeR, .errors = 1,
         .log_has = {"Drive erro (FOTO1.JPG): Upload Google Drive falhou: conexão com o Google Drive perdida"}},
        {.what = "same name and size, other bytes", .query = "?ids=5&by_ext=0&root_id=R", .folder = "R",
         .after = with(kBeforeR, {{"DOC (2).TXT", bytes_of(5)}}), .sent = 1, .marked = {5}, .runs = 2},
        {.what = "the source ends inside the files", .query = "?ids=6,7&by_ext=0&root_id=R", .folder = "R",
         .after = kBeforeR, .errors = 2,
         .log_has = {"Drive erro (CLIP.MP4): Arquivo incompleto na origem: só 1048699 de 6291459 bytes puderam ser "
                     "lidos",
                     "Drive erro (CUT.TXT): Arquivo incompleto na origem: só 700 de 3000 bytes puderam ser lidos"},
         .runs = 2},
    };
    for (const auto& row : rows)
        run_row(row, [&](gui::GuiState& state, std::size_t log_start) { return run_recovery_job(state, row.query, log_start); });
}

// The expected archive, made with the program's own build_zip(). The rows compare whole archives
// byte for byte, so the members must be named and ordered as the job does it, and equal input must
// give equal bytes.
std::string zip_of(const std::vector<std::pair<std::string, std::uint64_t>>& members) {
    std::vector<ZipItem> items;
    for (const auto& [name, id] : members) {
        const auto bytes = bytes_of(id);
        items.push_back({name, {bytes.begin(), bytes.end()}});
    }
    const auto archive = build_zip(items).value();
    return {archive.begin(), archive.end()};
}

TEST_F(DriveFaults, ZipBatches) {
    const std::string archive = zip_of({{"FOTO1.JPG", 1}, {"FOTO2.JPG", 2}});
    std::string same_length_other_bytes = archive;
    // XOR with a non-zero value always changes the byte, so this archive has the length of the
    // right one and can be told from it only by its contents.
    same_length_other_bytes[40] ^= 0x55;
    const std::string query = "?ids=1,2&zip_batch=1&by_ext=0&root_id=R";
    const auto already = [](const std::string& bytes) {
        return Json{{"files", {FakeGoogle::stored_file("z1", "JPG_lote_001.zip", "R", bytes)}}};
    };
    // `sent` and `errors` count files, not archives: one archive with two members gives 2.
    // CUTZ.JPG is left out of its archive, which must equal the one built from the two whole
    // files. In the last row a failed listing taken for an empty folder would put a second
    // JPG_lote_001.zip beside the older one instead of a "(2)".
    const std::vector<Row> rows = {
        {.what = "a member the source ends inside", .query = "?ids=1,2,8&zip_batch=1&by_ext=0&root_id=R",
         .folder = "R", .after = with(kBeforeR, {{"JPG_lote_001.zip", archive}}), .sent = 2, .errors = 1,
         .marked = {1, 2}, .log_has = {"CUTZ.JPG: Arquivo incompleto na origem: só 700 de 3000 bytes puderam ser lidos"},
         .runs = 2},
        {.what = "an archive of that name and size with other bytes", .query = query,
         .config = already(same_length_other_bytes), .folder = "R",
         .after = with(kBeforeR, {{"JPG_lote_001.zip", same_length_other_bytes}, {"JPG_lote_001 (2).zip", archive}}),
         .sent = 2, .marked = {1, 2}, .runs = 2},
        {.what = "answer lost after the archive was stored", .query = query,
         .faults = {{{"method", "POST"}, {"contains", "uploadType=multipart"}, {"drop_after_store", true}}},
         .folder = "R", .after = with(kBeforeR, {{"JPG_lote_001.zip", archive}}), .sent = 2, .marked = {1, 2}},
        {.what = "503 on the listing", .query = query,
         .faults = {{{"method", "GET"}, {"path", "/drive/v3/files"}, {"status", 503}}}, .config = already("older"),
         .folder = "R", .after = with(kBeforeR, {{"JPG_lote_001.zip", "older"}, {"JPG_lote_001 (2).zip", archive}}),
         .sent = 2, .marked = {1, 2}},
    };
    for (const auto& row : rows)
        run_row(row, [&](gui::GuiState& state, std::size_t log_start) { return run_recovery_job(state, row.query, log_start); });
}

TEST_F(DriveFaults, LiveStreaming) {
    const Contents before = {{"FOTO1.JPG", kOtherFoto}};
    // The query names the entries that the scan found.
    const std::vector<Row> rows = {
        {.what = "a file the source ends inside", .query = "1,8", .folder = "QJ",
         .after = with(before, {{"FOTO1 (2).JPG", bytes_of(1)}}), .sent = 1, .errors = 1, .marked = {1},
         .log_has = {"Drive ao vivo erro (CUTZ.JPG): Arquivo incompleto na origem: só 700 de 3000 bytes puderam ser "
                     "lidos"}},
        {.what = "token revoked in the middle of the stream", .query = "1,2",
         .faults = {{{"path", "/upload"}, {"revoke", true}}}, .folder = "QJ",
         .after = with(before, {{"FOTO1 (2).JPG", bytes_of(1)}, {"FOTO2.JPG", bytes_of(2)}}), .sent = 2,
         .marked = {1, 2}, .token_renewals = 1},
        {.what = "503 on the listing", .query = "1",
         .faults = {{{"method", "GET"}, {"contains", "%27QJ%27%20in%20parents"}, {"status", 503}}}, .folder = "QJ",
         .after = with(before, {{"FOTO1 (2).JPG", bytes_of(1)}}), .sent = 1, .marked = {1}},
    };
    for (const auto& row : rows) {
        run_row(row, [&](gui::GuiState& state, std::size_t log_start) {
            // The scan has ended and found these entries: one round sends them.
            std::vector<fs::RecoveredEntry> found;
            // A plain text search for the id, which works while ids have a single digit: an entry
            // 10 in the query would also select entry 1.
            for (const auto& e : scan_entries())
                if (row.query.find(std::to_string(e.id)) != std::string::npos) found.push_back(e);
            // Takes the place of the scan that run_row() set, which holds all eight entries. It
            // has to happen before the stream starts, and run_row() later reads the marks from
            // this one.
            state.scan = testing::scan_of(img_.source(), found);
            start_drive_streaming(state.scan, state.auth, state.drive_progress, state.cancel, "root");
            EXPECT_TRUE(testing::wait_until([&] { return testing::job_ended(state); }));
            return read_progress(state, log_start);
        });
    }
}

}  // namespace
}  // namespace quarno::cloud
