// The Drive endpoints through the router, and the upload jobs they start,
// against the loopback stand-in (and real rclone for the route without a
// token). Jobs run on their own threads; every wait here is bounded.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "account/settings_files.hpp"
#include "cloud/drive_folders.hpp"
#include "cloud/google_auth.hpp"
#include "cloud/upload_jobs.hpp"
#include "cloud/upload_runs.hpp"
#include "drive_job_fixture.hpp"
#include "engine/history/saved_scans.hpp"
#include "fake_google.hpp"
#include "upload_fixture.hpp"

namespace quarno::cloud {
namespace {

using testing::FakeGoogle;
using testing::image_bytes;
using testing::upload_entry;
using testing::UploadImage;
using testing::app_log_text;
using testing::call;
using testing::google_session;
using testing::job_ended;
using testing::scan_of;
using testing::statuses;
using testing::wait_until;
constexpr std::uint64_t MiB = 1 << 20;

// Each test sets a session and a scan on state_, sends a request through call, then waits for
// job_ended before reading the results. Without a session the Google route has no token. Members
// are destroyed in reverse order, so state_ releases its references before the image and the fake
// server go.
class DriveEndpoints : public ::testing::Test {
protected:
    FakeGoogle g_;
    // Has to reach past the end of the largest entry, at 9000 bytes plus 6 MiB.
    UploadImage img_{8 * MiB};
    gui::GuiStatePtr state_ = gui::make_gui_state(nullptr, std::make_shared<AuthState>());
    // The mix is deliberate input for the checks below: two spellings of one extension, a name
    // with a folder in it, a file of several MiB and a tiny one.
    std::vector<fs::RecoveredEntry> entries_ = {
        upload_entry(1, "a.jpg", 0, 1000),      upload_entry(2, "b.JPG", 5000, 2000),
        upload_entry(3, "docs/c.pdf", 9000, 6 * MiB), upload_entry(4, "d.txt", 100, 10),
    };
};

TEST_F(DriveEndpoints, RecoverDriveFileByFileThroughTheApi) {
    state_->auth->drive_session = google_session();
    state_->scan = scan_of(img_.source(), entries_);
    // Kept so the test can see that the request both raises the old job's flag and installs a new
    // flag for its own job.
    const auto old_cancel = state_->cancel;

    // Unusable ids are skipped: "x" and the empty item drop out, while %2B3 decodes to +3 and
    // counts as 3. That leaves ids 1, 2 and 3, hence a total of 3.
    const auto r = call(*state_, "/api/recover-drive?ids=1,2,x,,%2B3&root_id=");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"started":true,"total":3})");
    EXPECT_TRUE(old_cancel->load());
    EXPECT_NE(state_->cancel, old_cancel);
    ASSERT_TRUE(wait_until([&] { return job_ended(*state_); }));

    // Read only after job_ended, since the job updates these fields from its own threads.
    const auto& p = *state_->drive_progress;
    EXPECT_EQ(p.sent, 3u);
    EXPECT_EQ(p.errors, 0u);
    EXPECT_EQ(p.total, 3u);
    EXPECT_EQ(p.phase, "Concluído");
    // Entry 4 was not requested, so it must keep its deleted status.
    EXPECT_EQ(statuses(state_->scan), (std::vector<std::string>{"recovered", "recovered", "recovered", "deleted"}));
    // a.jpg and b.JPG must share one folder named after the upper-case extension, even when their
    // uploads overlap. A second JPG folder would fail this count.
    const auto jpg = g_.files_named("JPG");
    ASSERT_EQ(jpg.size(), 1u);
    EXPECT_EQ(g_.files_named("a.jpg")[0]["parents"][0], jpg[0]["id"]);
    // The slash in docs/c.pdf becomes an underscore, because the name is sent as one Drive file
    // name. Comparing inside EXPECT_TRUE avoids printing 6 MiB on a mismatch.
    EXPECT_TRUE(g_.blob(g_.files_named("docs_c.pdf")[0]["id"]) == image_bytes(9000, 6 * MiB));
    EXPECT_NE(app_log_text().find("API /api/recover-drive finalizado: 3/3 enviados (0 erros)"), std::string::npos);
}

TEST_F(DriveEndpoints, RecoverDriveInZipBatches) {
    // Here the token comes from the login session, not from drive_session as in the previous test;
    // either one is enough.
    state_->auth->session = google_session();
    state_->scan = scan_of(img_.source(), entries_);
    const auto r = call(*state_, "/api/recover-drive?ids=all&zip_batch=1&by_ext=0&root_id=root");
    // The total counts files, not archives: four files end up in three archives.
    EXPECT_EQ(r.body, R"({"started":true,"total":4})");
    ASSERT_TRUE(wait_until([&] { return job_ended(*state_); }));
    const auto& p = *state_->drive_progress;
    // One archive per extension: a.jpg and b.JPG share the JPG one, and the PDF and the TXT get
    // one each.
    EXPECT_EQ(p.zips_total, 3u);
    EXPECT_EQ(p.zips_done, 3u);
    EXPECT_EQ(p.sent, 4u);
    for (const char* name : {"JPG_lote_001.zip", "PDF_lote_001.zip", "TXT_lote_001.zip"}) {
        const auto f = g_.files_named(name);
        ASSERT_EQ(f.size(), 1u) << name;
        // With by_ext=0 the archives go straight into the chosen folder, though their names still
        // carry the extension.
        EXPECT_EQ(f[0]["parents"][0], "root");
    }
    EXPECT_EQ(statuses(state_->scan), std::vector<std::string>(4, "recovered"));
    EXPECT_NE(app_log_text().find("API /api/recover-drive modo ZIP concluido: 3/3 lote(s) enviado(s), 4/4 arquivo(s) (0 erro(s))"),
              std::string::npos);
}

TEST_F(DriveEndpoints, RecoverDriveWithoutATokenGoesThroughRclone) {
    const auto dest = g_.dir() / "remote";
    std::filesystem::create_directories(dest);
    const auto conf = g_.dir() / "rclone.conf";
    // An alias remote maps to a local directory, so real rclone copies into dest and the result
    // can be read from disk.
    testing::write_text(conf, "[samsungdrive]\ntype = alias\nremote = " + dest.string() + "\n");
    state_->scan = scan_of(img_.source(), entries_);
    // No session is set, so the remote from this config is used. Although zip_batch=1 is passed,
    // the files arrive one by one in their extension folders.
    const auto r = call(*state_, "/api/recover-drive?ids=1,4&zip_batch=1&cfg=" + conf.string());
    EXPECT_EQ(r.body, R"({"started":true,"total":2})");
    // The phase must already be set when the request returns, before the job has ended.
    EXPECT_EQ(state_->drive_progress->phase, "Enviando arquivos para o Google Drive");
    ASSERT_TRUE(wait_until([&] { return job_ended(*state_); }));
    EXPECT_EQ(state_->drive_progress->sent, 2u);
    EXPECT_TRUE(testing::read_text(dest / "JPG" / "a.jpg") == image_bytes(0, 1000));
    EXPECT_TRUE(testing::read_text(dest / "TXT" / "d.txt") == image_bytes(100, 10));

    // A remote that could read as an option or a local path is refused before
    // anything starts; a name with a blank, as rclone takes it, is used.
    const auto refused = call(*state_, "/api/recover-drive?ids=1&remote=--config&cfg=" + conf.string());
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.body, R"({"error":"Remote rclone inválido: --config"})");
    // Replaces the whole config, so samsungdrive is gone and only the name with a blank can work.
    testing::write_text(conf, "[Meu Drive]\ntype = alias\nremote = " + dest.string() + "\n");
    EXPECT_EQ(call(*state_, "/api/recover-drive?ids=4&by_ext=0&remote=Meu%20Drive&cfg=" + conf.string()).body,
              R"({"started":true,"total":1})");
    ASSERT_TRUE(wait_until([&] { return job_ended(*state_); }));
    // With by_ext=0 there is no TXT folder in between.
    EXPECT_TRUE(testing::read_text(dest / "d.txt") == image_bytes(100, 10));
}

TEST_F(DriveEndpoints, SameNamesInOneJobLandSideBySide) {
    state_->auth->drive_session = google_session();
    // Cameras write IMG_0001.JPG in every folder; 8.3 names are upper case.
    state_->scan = scan_of(img_.source(), {upload_entry(1, "FOTO.JPG", 0, 1000), upload_entry(2, "FOTO.JPG", 4000, 2000),
                                           upload_entry(3, "foto.jpg", 9000, 3000)});
    // by_ext=0 with one root puts all three files in the same folder, where the names collide.
    call(*state_, "/api/recover-drive?ids=all&root_id=root&by_ext=0");
    ASSERT_TRUE(wait_until([&] { return job_ended(*state_); }));
    EXPECT_EQ(state_->drive_progress->sent, 3u);
    // Which entry gets which name depends on the workers' order; every entry
    // has its own name and its own bytes.
    std::vector<std::string> contents;
    // Names are compared without regard to case, so foto.jpg also clashes with FOTO.JPG. The list
    // covers each spelling with no suffix, (2) or (3), and names that were not used simply add
    // nothing.
    for (const char* name : {"FOTO.JPG", "foto.jpg", "FOTO (2).JPG", "foto (2).jpg", "FOTO (3).JPG", "foto (3).jpg"})
        for (const auto& f : g_.files_named(name)) contents.push_back(g_.blob(f["id"]));
    // The three sizes differ (1000, 2000 and 3000 bytes), so sorting by length gives a fixed order
    // whichever worker finished first.
    std::sort(contents.begin(), contents.end(), [](const auto& a, const auto& b) { return a.size() < b.size(); });
    // Must stop the test on a wrong count, as the next lines index the vector.
    ASSERT_EQ(contents.size(), 3u);
    EXPECT_TRUE(contents[0] == image_bytes(0, 1000));
    EXPECT_TRUE(contents[1] == image_bytes(4000, 2000));
    EXPECT_TRUE(contents[2] == image_bytes(9000, 3000));
}

TEST_F(DriveEndpoints, WithoutDriveNothingIsSent) {
    state_->scan = scan_of(img_.source(), entries_);
    const std::string not_connected = R"({"error":"Google Drive não conectado. Conecte seu Google Drive para enviar arquivos."})";
    // Nobody signed in, or a local account: no Google token and no rclone remote.
    for (const bool local : {false, true}) {
        if (local) state_->auth->session = AuthSession{"local", "", std::nullopt, account::kNeverExpires, "l@x", "L", std::nullopt};
        // A refused request must leave the cancel flag object in place; replacing it would detach
        // a job that still watches the old one.
        const auto cancel = state_->cancel;
        const auto r = call(*state_, "/api/recover-drive?ids=all");
        EXPECT_EQ(r.status, 401);
        EXPECT_EQ(r.body, not_connected);
        EXPECT_EQ(state_->cancel, cancel);
        EXPECT_FALSE(state_->drive_progress->running);
        // The refusal comes before the progress is touched, so no total is left behind for a job
        // that never began.
        EXPECT_EQ(state_->drive_progress->total, 0u);
    }

    // A scan asking for live upload runs alone and says why.
    auto r = call(*state_, "/api/scan?device=/nonexistent/disk.img&auto_drive=1&drive_root_id=root");
    EXPECT_EQ(r.body, R"({"drive_error":"Google Drive não conectado. Conecte seu Google Drive para enviar arquivos.","ok":true})");
    auto st = nlohmann::json::parse(call(*state_, "/api/state").body);
    EXPECT_TRUE(st["auto_drive_root"].is_null());
    EXPECT_EQ(st["drive"]["phase"], "");
    EXPECT_FALSE(st["drive"]["running"]);
    EXPECT_NE(app_log_text().find("Drive streaming ao vivo não iniciado: Google Drive não conectado"), std::string::npos);
    // Neither an upload nor a folder lookup may have reached the server up to this point.
    EXPECT_TRUE(g_.requests("/upload").empty());
    EXPECT_TRUE(g_.requests("/drive").empty());

    // Connected, the same scan streams.
    state_->auth->drive_session = google_session();
    // No drive_root_id is passed this time, and the state then reports "root" as the default.
    r = call(*state_, "/api/scan?device=/nonexistent/disk.img&auto_drive=1");
    EXPECT_EQ(r.body, R"({"ok":true})");
    st = nlohmann::json::parse(call(*state_, "/api/state").body);
    EXPECT_EQ(st["auto_drive_root"], "root");
    EXPECT_EQ(st["drive"]["phase"], "Streaming direto ao Google Drive");
    // The device does not exist, so the scan finishes by itself and the streaming job has to end
    // with it.
    ASSERT_TRUE(wait_until([&] { return job_ended(*state_); }));
}

TEST_F(DriveEndpoints, ADriveResultIsShownForItsOwnJobOnly) {
    state_->auth->drive_session = google_session();
    state_->scan = scan_of(img_.source(), entries_);
    call(*state_, "/api/recover-drive?ids=4");
    ASSERT_TRUE(wait_until([&] { return job_ended(*state_); }));
    // A finished job's numbers stay visible until something replaces them.
    EXPECT_EQ(nlohmann::json::parse(call(*state_, "/api/state").body)["drive"]["total"], 1);
    // The whole drive object is compared, so a field added to the state answer must be added here
    // too. last_error and eta_secs are null when unset, while last_file and phase are empty
    // strings.
    const nlohmann::json cleared = {{"running", false}, {"sent", 0},        {"total", 0},         {"errors", 0},
                                    {"last_file", ""},  {"last_error", nullptr}, {"phase", ""}, {"eta_secs", nullptr},
                                    {"zips_done", 0},   {"zips_total", 0}};

    // A new scan forgets it.
    call(*state_, "/api/scan?device=/nonexistent/disk.img");
    EXPECT_EQ(nlohmann::json::parse(call(*state_, "/api/state").body)["drive"], cleared);

    // So does loading a saved scan.
    call(*state_, "/api/recover-drive?ids=4");
    ASSERT_TRUE(wait_until([&] { return job_ended(*state_); }));
    // The saved scan has to be in the history before it can be loaded by id.
    engine::ScanFields saved;
    saved.id = "scan_9";
    saved.status = "done";
    saved.entries = {entries_[3]};
    ASSERT_TRUE(engine::history_save(saved));
    ASSERT_EQ(call(*state_, "/api/history/load?id=scan_9").status, 200);
    EXPECT_EQ(nlohmann::json::parse(call(*state_, "/api/state").body)["drive"], cleared);
}

TEST_F(DriveEndpoints, FixedAnswers) {
    // No session is set yet, which shows the scan is checked before the Drive connection.
    EXPECT_EQ(call(*state_, "/api/recover-drive?ids=all").body, R"({"error":"Nenhum scan ativo"})");
    // A scan without a source gets its own answer, also ahead of the connection check.
    state_->scan = scan_of(nullptr, entries_);
    EXPECT_EQ(call(*state_, "/api/recover-drive?ids=all").body, R"({"error":"Dispositivo indisponível"})");

    state_->auth->session = AuthSession{"local", "", std::nullopt, account::kNeverExpires, "l@x", "L", std::nullopt};
    auto r = call(*state_, "/api/drive/folders");
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(r.body, R"({"error":"Conecte seu Google Drive para navegar nas pastas."})");
    // The name is blank too, but the connection is checked first, so the answer is 401. Once
    // connected, the same blank name gets the error about the name.
    r = call(*state_, "/api/drive/mkdir?name=%20");
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(r.body, R"({"error":"Conecte seu Google Drive primeiro."})");

    // The secret is only a blank, which counts as empty after trimming.
    r = call(*state_, "/api/auth/config?client_id=abc&client_secret=%20");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, R"({"error":"Client ID e Client Secret obrigatórios"})");
    // Both values are trimmed before saving; the reload below proves that " abc " was stored as
    // "abc".
    EXPECT_EQ(call(*state_, "/api/auth/config?client_id=%20abc%20&client_secret=%20s%20").body, R"({"ok":true})");
    const auto client = account::load_oauth_client();
    EXPECT_EQ(client.client_id, "abc");
    EXPECT_EQ(client.client_secret, "s");

    // With a login already under way, the request still answers started and must leave the flag
    // set.
    state_->auth->logging_in = true;
    EXPECT_EQ(call(*state_, "/api/auth/login?mode=drive").body, R"({"started":true})");
    EXPECT_TRUE(state_->auth->logging_in);
}

TEST_F(DriveEndpoints, FolderPickerAndCreation) {
    auto stale = google_session("old");
    // Five seconds in the past, so the first Drive request has to renew the token.
    stale.expires_at = unix_now() - 5;
    state_->auth->drive_session = stale;
    g_.config({{"files", {{{"id", "f1"}, {"name", "Fotos"}, {"parents", {"root"}}, {"mimeType", kFolderMime}}}}});
    auto r = call(*state_, "/api/drive/folders?parent=");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"folders":[{"id":"f1","name":"Fotos"}],"root_id":"root"})");
    // The stale token was renewed and saved.
    EXPECT_NE(state_->auth->drive_session->access_token, "old");
    // The copy on disk must match the one in memory, or the next start would load the expired
    // token.
    EXPECT_EQ(account::load_drive_session(), state_->auth->drive_session);

    // The name is trimmed and matched without regard to case, so the existing folder f1 is reused
    // instead of creating a second one. The answer repeats the requested spelling, "fotos".
    r = call(*state_, "/api/drive/mkdir?name=%20fotos%20&parent=root");
    EXPECT_EQ(r.body, R"({"id":"f1","name":"fotos"})");
    r = call(*state_, "/api/drive/mkdir?name=Backup");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(g_.files_named("Backup").size(), 1u);
    EXPECT_EQ(call(*state_, "/api/drive/mkdir?name=%20").body, R"({"error":"Informe o nome da pasta."})");
}

TEST_F(DriveEndpoints, LiveStreamingSendsNewFindsUntilTheScanEnds) {
    state_->auth->drive_session = google_session();
    // The status "running" keeps the job looking for new entries; it must not end after the first
    // upload.
    auto scan = scan_of(img_.source(), {entries_[0]}, "running");
    start_drive_streaming(scan, state_->auth, state_->drive_progress, state_->cancel, "root");
    // Waiting here proves that the first find is sent while the scan is still running, not only
    // once it is done.
    ASSERT_TRUE(wait_until([&] { return statuses(scan)[0] == "recovered"; }));
    {
        // The job reads the entries from another thread, so they change under the scan's mutex.
        // Setting "done" under the same lock means the job cannot see the end of the scan without
        // also seeing the last two entries.
        std::unique_lock lock(scan->mutex);
        scan->entries.push_back(entries_[1]);
        scan->entries.push_back(entries_[3]);
        scan->status = "done";
    }
    ASSERT_TRUE(wait_until([&] { return job_ended(*state_); }));
    const auto& p = *state_->drive_progress;
    EXPECT_EQ(p.sent, 3u);
    EXPECT_EQ(p.total, 3u);
    EXPECT_EQ(p.phase, "Streaming direto ao Google Drive");
    EXPECT_EQ(statuses(scan), std::vector<std::string>(3, "recovered"));
    // "root" means the program's own folder, with one subfolder per extension.
    const auto root = g_.files_named("Quarno Recuperados");
    ASSERT_EQ(root.size(), 1u);
    EXPECT_EQ(g_.files_named("TXT")[0]["parents"][0], root[0]["id"]);
    EXPECT_NE(app_log_text().find("Drive streaming ao vivo finalizado: 3/3 (0 erros)"), std::string::npos);
}

TEST_F(DriveEndpoints, AStoppedJobDoesNotCountIntoTheNextRun) {
    state_->auth->drive_session = google_session();
    state_->scan = scan_of(img_.source(), entries_);
    // Slow answers keep the first job's uploads in flight while a second
    // job replaces it.
    g_.faults({{{"path", "/upload"}, {"delay", 2}, {"times", 2}}});
    call(*state_, "/api/recover-drive?ids=1,2");
    // Gives the first job time to have its uploads under way before it is replaced.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    const auto r = call(*state_, "/api/recover-drive?ids=4");
    EXPECT_EQ(r.body, R"({"started":true,"total":1})");
    ASSERT_TRUE(wait_until([&] { return job_ended(*state_); }));
    // The first job's late answers arrive and its run ends.
    ASSERT_TRUE(upload_runs().wait_idle(std::chrono::minutes(2)));
    const auto& p = *state_->drive_progress;
    // Only the second job's single file may show; had the first job's two uploads been added, sent
    // would reach 3.
    EXPECT_EQ(p.total, 1u);
    EXPECT_EQ(p.sent, 1u);
    EXPECT_FALSE(p.running);
    EXPECT_EQ(p.last_file, "d.txt");
}

TEST(UploadPool, RunsEveryTaskWithBoundedParallelism) {
    std::atomic<int> running{0}, peak{0}, done{0};
    run_on_pool(40, 6, [&](std::size_t) {
        const int now = ++running;
        int seen = peak.load();
        // Raises peak to now unless another task already stored a higher value. A failed exchange
        // reloads seen, so the loop ends as soon as peak is at least now.
        while (now > seen && !peak.compare_exchange_weak(seen, now)) {
        }
        // Keeps tasks overlapping; if each one ended at once, a pool without a limit might still
        // never exceed 6.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        --running;
        ++done;
    });
    // Read right after the call, so run_on_pool must not return before its last task has finished.
    EXPECT_EQ(done, 40);
    EXPECT_LE(peak, 6);
    // Zero tasks must return without calling the function, leaving the count at 40.
    run_on_pool(0, 6, [&](std::size_t) { ++done; });
    EXPECT_EQ(done, 40);
}

}  // namespace
}  // namespace quarno::cloud
