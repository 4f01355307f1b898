// Scan control and state through the router: real scans of real images.
#include <gmock/gmock.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>

#include "api_scan_fixture.hpp"
#include "gui/api/state_answer.hpp"
#include "applog/app_log.hpp"
#include "gui/api/log_tail.hpp"

namespace quarno::gui {
namespace {

using namespace quarno::gui::testing;
using ::testing::EndsWith;

// Compares the whole body as text, so key order, null against 0, and 0.0 against 0 are all fixed
// here. Adding or renaming a field of the idle answer means changing this string.
TEST(StateEndpoint, IdleAnswerHoldsZeroCountersAndTheDriveObject) {
    TempAppData appdata;
    auto state = fake_state();
    const ProtocolResponse r = call(*state, "/api/state", "", "POST");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.content_type(), kTypeJson);
    EXPECT_EQ(r.body,
              R"({"auto_drive_name":null,"auto_drive_root":null,"carved_count":0,"drive":{"errors":0,"eta_secs":null,)"
              R"("last_error":null,"last_file":"","phase":"","running":false,"sent":0,"total":0,"zips_done":0,)"
              R"("zips_total":0},"elapsed_secs":0,"eta_secs":null,"fs_count":0,"phase":"Pronto","scanned_bytes":0,)"
              R"("speed_mb_s":0.0,"status":"idle","total_bytes":0})");
}

TEST(StateEndpoint, DriveEtaSaturatesAndIsNullUntilSomethingIsSent) {
    // Every time below is computed from t0 and passed in as now, so no case sleeps or depends on
    // how fast the test runs.
    const auto t0 = std::chrono::steady_clock::now();
    using std::chrono::seconds;
    // Elapsed seconds × items left ÷ items sent: 10 × 5 ÷ 5 = 10.
    EXPECT_EQ(estimate_remaining_secs(5, 10, t0, t0 + seconds(10)), 10u);
    // Elapsed time is cut to whole seconds before the product: 9.999 s would give 23, 9 s gives
    // 21.
    EXPECT_EQ(estimate_remaining_secs(3, 10, t0, t0 + std::chrono::milliseconds(9999)), 21u);  // 9 s × 7 ÷ 3
    EXPECT_EQ(estimate_remaining_secs(5, 10, t0 + seconds(5), t0), 0u);                     // clock behind
    // 1,000,000 × (UINT64_MAX − 1) does not fit in 64 bits, so the result stays at the maximum
    // instead of wrapping to a small number.
    EXPECT_EQ(estimate_remaining_secs(1, UINT64_MAX, t0, t0 + seconds(1'000'000)), UINT64_MAX);
    // Shows where the clamp sits: 4 × (UINT64_MAX − 2) is held at UINT64_MAX first and only then
    // divided by the 2 items sent.
    EXPECT_EQ(estimate_remaining_secs(2, UINT64_MAX, t0, t0 + seconds(4)), UINT64_MAX / 2);

    DriveUploadProgress p;
    p.running = true;
    p.total = 10;
    p.started_at = t0;
    // With sent at 0 the estimate would divide by zero, so the field is null.
    EXPECT_TRUE(drive_progress_json(p, t0 + seconds(10))["eta_secs"].is_null());  // nothing sent yet
    p.sent = 5;
    EXPECT_EQ(drive_progress_json(p, t0 + seconds(10))["eta_secs"], 10);
    // Half the items are still unsent, but an upload that is not running has no remaining time to
    // report.
    p.running = false;
    EXPECT_TRUE(drive_progress_json(p, t0 + seconds(10))["eta_secs"].is_null());
}

TEST(StateEndpoint, RunningJobsClockMovesAndANonFiniteSpeedIsNull) {
    TempAppData appdata;
    auto state = fake_state();
    // The job is put in place by hand, with no engine behind it, so the test alone decides its
    // clock, speed and status.
    state->scan = engine::new_scan_state("/dev/x", "todas");
    state->scan->started_at -= std::chrono::seconds(42);
    // JSON has no way to write infinity, so the answer must turn it into null.
    state->scan->speed_mb_s = std::numeric_limits<double>::infinity();
    const Json s = json_of(call(*state, "/api/state"));
    // A lower bound, since the clock of a running job goes on between setting started_at and the
    // call.
    EXPECT_GE(s["elapsed_secs"].get<int>(), 42);
    EXPECT_TRUE(s["speed_mb_s"].is_null());
    EXPECT_TRUE(s["error"].is_null());
    EXPECT_EQ(s["phase"], "Iniciando...");

    // Any other state reports the stored value.
    state->scan->status = "done";
    // started_at still lies 42 seconds back, so getting 7 proves that the clock is no longer read
    // once the status is not "running".
    state->scan->elapsed_secs = 7;
    state->scan->speed_mb_s = 12.5;
    const Json done = json_of(call(*state, "/api/state"));
    EXPECT_EQ(done["elapsed_secs"], 7);
    EXPECT_EQ(done["speed_mb_s"], 12.5);
}

TEST(DisksEndpoint, ListsTheMachinesDisksAsRecordsInFieldOrder) {
    TempAppData appdata;
    auto state = fake_state();
    const ProtocolResponse r = call(*state, "/api/disks");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.content_type(), kTypeJson);
    const Json disks = json_of(r);
    ASSERT_TRUE(disks.is_array());
    // The list depends on the machine and may be empty, so the records are checked only where
    // there are any.
    for (const Json& d : disks) {
        EXPECT_EQ(d.size(), 5u);
        EXPECT_TRUE(d["device_path"].is_string());
    }
    if (!disks.empty()) {
        // Done on the raw text, because the order in which fields are written is what counts.
        // rfind with position 0 only tries the start of the body, which makes it a prefix test.
        EXPECT_EQ(r.body.rfind(R"([{"id":"disk)", 0), 0u) << r.body;
    }
}

TEST(ScanEndpoint, WithoutADeviceAnswers400AndChangesNothing) {
    TempAppData appdata;
    auto state = fake_state();
    // Keeps the flag object itself; comparing it after the calls shows that no refused request
    // swapped it for a new scan's flag.
    const auto cancel = state->cancel;
    // A missing key, an array, a number in place of the path and text that is not JSON all count
    // as no device. The query asks for auto_drive each time, yet no target may be stored when the
    // start is refused.
    for (const std::string body : {"", "{}", "[]", R"({"device_path":5})", "not json"}) {
        const ProtocolResponse r = call(*state, "/api/scan?auto_drive=1", body);
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.content_type(), kTypeJsonError);
        EXPECT_EQ(r.body, R"({"error":"device ausente"})");
    }
    EXPECT_EQ(state->cancel, cancel);
    EXPECT_FALSE(state->scan);
    EXPECT_FALSE(state->auto_drive_root);
    EXPECT_THAT(newest_log_lines(applog::app_log_path(), 1).at(0), EndsWith("] API /api/scan ERRO: device ausente"));
}

TEST(ScanEndpoint, ScansARealImageToDoneFromAQueryOrABody) {
    REQUIRE_FAT_IMAGE();
    TempAppData appdata;
    auto state = fake_state();
    const Json done = scan_image(*state, FatImage::get().image());
    EXPECT_EQ(done["status"], "done");
    EXPECT_EQ(done["phase"], "Concluído");
    EXPECT_EQ(done["device_path"], FatImage::get().image().string());
    // 40 << 20 is 41,943,040 bytes, the full 40 MiB of the image.
    EXPECT_EQ(done["total_bytes"], 40u << 20);
    EXPECT_GT(done["fs_count"].get<int>(), 10);
    EXPECT_THAT(newest_log_lines(applog::app_log_path(), 1).at(0),
                EndsWith("] API /api/scan device=" + FatImage::get().image().string() +
                         " carving=false ignore_sys=false exts=todas"));

    // A body names the device; its carving flag is ignored; `exts` narrows.
    const std::string body = R"({"include_carving":false,"device_path":")" + FatImage::get().image().string() + "\"}";
    // The extensions are normalised before use: "JPG,.docx" loses its dot and its capitals and is
    // logged in sorted order as docx, jpg.
    ASSERT_EQ(call(*state, "/api/scan?exts=JPG,.docx&carving=0", body).status, 200);
    // The 200 only says that the scan was started. The file list is read after the job has ended,
    // so that the count is final.
    EXPECT_EQ(wait_for_end(*state)["status"], "done");
    const Json files = json_of(call(*state, "/api/files"));
    EXPECT_EQ(files["total"], 4);  // photo 1.jpg, fake photo.jpg, foto DCIM.jpg, doc.docx
    EXPECT_THAT(newest_log_lines(applog::app_log_path(), 1).at(0), EndsWith(R"( exts={"docx", "jpg"})"));
}

TEST(ScanEndpoint, AMissingImageEndsInErrorAndAnEmptyDeviceIsNotMissing) {
    TempAppData appdata;
    auto state = fake_state();
    // An empty device value is still a value: the start is accepted with 200 and the job then
    // fails, whereas a request with no device at all gets 400.
    for (const char* device : {"/nonexistent/disk.img", ""}) {
        ASSERT_EQ(call(*state, std::string("/api/scan?device=") + device).status, 200);
        const Json s = wait_for_end(*state);
        EXPECT_EQ(s["status"], "error");
        EXPECT_TRUE(s["error"].is_string());
    }
}

// Paths that are neither a disk nor a file: a FIFO with no writer would hold
// the scan in its open for ever, and a character device would read as an
// empty disk "done". Each ends the job at once in error, with the reason.
TEST(ScanEndpoint, AnInputThatIsNotADiskOrAFileEndsInErrorWithTheReason) {
    TempAppData appdata;
    const stdfs::path fifo = appdata.root() / "fifo", folder = appdata.root() / "folder";
    const stdfs::path socket_path = appdata.root() / "socket";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    stdfs::create_directory(folder);
    // Binding the socket creates its entry in the file system. No one needs to listen on it, since
    // the scan only has to recognise what kind of file it is.
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
    ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    struct Case {
        std::string path, reason;
    } cases[] = {
        {fifo.string(), "é um pipe (FIFO), não um disco nem um arquivo de imagem"},
        {"/dev/zero", "é um dispositivo de caracteres, não um disco nem um arquivo de imagem"},
        {"/dev/null", "é um dispositivo de caracteres, não um disco nem um arquivo de imagem"},
        {socket_path.string(), "é um socket, não um disco nem um arquivo de imagem"},
        {folder.string(), "Is a directory (os error 21)"},
    };
    auto state = fake_state();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // The start succeeds for each of these paths; the refusal comes from the job and is read
        // from its state.
        ASSERT_EQ(call(*state, "/api/scan?device=" + c.path).status, 200);
        // The bound only keeps a scan that waits for ever from holding the suite.
        const Json s = wait_for_end(*state, std::chrono::seconds(120));
        EXPECT_EQ(s["status"], "error");
        // The whole message is compared: path, reason and the closing hint about sudo. For the
        // folder, the reason is the system's own error text.
        EXPECT_EQ(s["error"], "Erro ao abrir " + c.path + ": " + c.reason + " (discos físicos exigem sudo)");
        EXPECT_EQ(s["total_bytes"], 0);
    }
    ::close(sock);
}

TEST(ScanEndpoint, LiveDriveTargetIsStoredAndClearedByTheNextScan) {
    TempAppData appdata;
    auto state = fake_state();
    // Without a Drive connection nothing streams: no target, and the answer says why.
    const ProtocolResponse alone = call(*state, "/api/scan?device=/nonexistent&auto_drive=1");
    // A missing Drive connection does not refuse the scan. It starts without a target, and the
    // answer carries the reason in drive_error.
    EXPECT_EQ(alone.status, 200);
    EXPECT_EQ(json_of(alone)["drive_error"], "Google Drive não conectado. Conecte seu Google Drive para enviar arquivos.");
    EXPECT_TRUE(json_of(call(*state, "/api/state"))["auto_drive_root"].is_null());

    state->auth->drive_session = AuthSession{"google", "tok", std::nullopt, 4102444800, "d@example.test", "D", std::nullopt};
    // Both Drive parameters are present but empty, which selects the defaults "root" and "Meu
    // Drive".
    ASSERT_EQ(call(*state, "/api/scan?device=/nonexistent&auto_drive=1&drive_root_id=&drive_root_name=").body,
              R"({"ok":true})");
    Json s = json_of(call(*state, "/api/state"));
    EXPECT_EQ(s["auto_drive_root"], "root");
    EXPECT_EQ(s["auto_drive_name"], "Meu Drive");
    // F%C3%A9 is the percent-encoded UTF-8 of "Fé", so the name must be stored decoded.
    ASSERT_EQ(call(*state, "/api/scan?device=/nonexistent&auto_drive=1&drive_root_id=abc&drive_root_name=F%C3%A9").status,
              200);
    s = json_of(call(*state, "/api/state"));
    EXPECT_EQ(s["auto_drive_root"], "abc");
    EXPECT_EQ(s["auto_drive_name"], "Fé");
    // Only the value 1 has turned the target on in this test; "true" does not, so this scan counts
    // as one without Drive and clears what the last one stored.
    ASSERT_EQ(call(*state, "/api/scan?device=/nonexistent&auto_drive=true").status, 200);
    s = json_of(call(*state, "/api/state"));
    EXPECT_TRUE(s["auto_drive_root"].is_null());
    EXPECT_TRUE(s["auto_drive_name"].is_null());
}

// A sparse image big enough that its raw pass is still running when the test
// steers it.
stdfs::path big_sparse_image(const TempAppData& appdata) {
    const stdfs::path p = appdata.root() / "big.img";
    // resize_file needs an existing file, so an empty one is made first.
    std::ofstream(p).close();
    // 8 GiB in length with nothing written: the file reads as zeros and, where the file system
    // supports holes, takes almost no disk space.
    stdfs::resize_file(p, 8ull << 30);
    return p;
}

TEST(ScanControlEndpoints, PauseResumeStopAndANewScanSteerTheRealEngine) {
    TempAppData appdata;
    auto state = fake_state();
    const stdfs::path image = big_sparse_image(appdata);
    ASSERT_EQ(call(*state, "/api/scan?device=" + image.string()).status, 200);
    // Keeps the first job reachable after a later start has replaced state->scan; its end is
    // checked through this pointer.
    auto first = state->scan;
    // Steered in the block pass: a pause while the volumes are still being
    // listed holds that phase's own text.
    const auto listed_by = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // The deadline ends the polling if the block pass never begins, and the assertion after it
    // then reports the phase that was reached.
    while (engine::snapshot(*first).message != "Escaneando disco..." && std::chrono::steady_clock::now() < listed_by)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(engine::snapshot(*first).message, "Escaneando disco...");

    ASSERT_EQ(call(*state, "/api/pause").body, R"({"ok":true})");
    Json s = json_of(call(*state, "/api/state"));
    EXPECT_EQ(s["status"], "paused");
    EXPECT_EQ(s["phase"], "Pausado — clique em Retomar para continuar");
    EXPECT_EQ(s["speed_mb_s"], 0.0);
    const auto frozen = s["elapsed_secs"];
    ASSERT_EQ(call(*state, "/api/pause").body, R"({"ok":true})");  // twice: nothing more changes
    EXPECT_EQ(json_of(call(*state, "/api/state"))["status"], "paused");
    const std::uint64_t scanned = json_of(call(*state, "/api/state"))["scanned_bytes"];
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    s = json_of(call(*state, "/api/state"));
    EXPECT_EQ(s["elapsed_secs"], frozen);
    // The allowance is 2 × 16 MiB = 33,554,432 bytes beyond the count read after the pause.
    EXPECT_LE(s["scanned_bytes"].get<std::uint64_t>(), scanned + (16u << 20) * 2);  // at most the blocks in flight

    ASSERT_EQ(call(*state, "/api/resume").body, R"({"ok":true})");
    s = json_of(call(*state, "/api/state"));
    EXPECT_EQ(s["status"], "running");
    EXPECT_EQ(s["phase"], "Escaneando disco...");

    // A new scan stops the old one, which ends cancelled on its own flags
    // (a new one: the same start asked again a moment later is a repeat).
    ASSERT_EQ(call(*state, "/api/scan?exts=jpg&device=" + image.string()).status, 200);
    EXPECT_NE(state->scan, first);
    // state->cancel now belongs to the new scan and must be clear, although the old job was told
    // to stop.
    EXPECT_FALSE(state->cancel->load());
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // The old job is followed through its own state, because /api/state already reports the new
    // one. It needs time to notice its flag, so it may still read "running" for a moment.
    while (engine::snapshot(*first).status == "running" && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(engine::snapshot(*first).status, "cancelled");
    EXPECT_EQ(json_of(call(*state, "/api/state"))["status"], "running");

    ASSERT_EQ(call(*state, "/api/stop").body, R"({"ok":true})");
    s = wait_for_end(*state);
    EXPECT_EQ(s["status"], "cancelled");
    EXPECT_EQ(s["phase"], "Cancelado");

    // Resume on a finished job leaves it as it is.
    ASSERT_EQ(call(*state, "/api/resume").body, R"({"ok":true})");
    EXPECT_EQ(json_of(call(*state, "/api/state"))["status"], "cancelled");
    // The newest line comes first, so the final resume is at 0 and the stop before it at 1.
    const auto log = newest_log_lines(applog::app_log_path(), 3);
    EXPECT_THAT(log[0], EndsWith("] API /api/resume"));
    EXPECT_THAT(log[1], EndsWith("] API /api/stop"));
}

// A double click sends the same start twice, a fraction of a second apart:
// one scan runs, with its answer given again, and nothing is stopped. A start
// that asks for anything else, or comes once the scan was stopped or is over,
// is a new scan.
TEST(ScanEndpoint, TheSameStartAskedAgainAtOnceKeepsTheScanItStarted) {
    TempAppData appdata;
    auto state = fake_state();
    const std::string big = "/api/scan?device=" + big_sparse_image(appdata).string();
    // Sends two starts and tells whether the second kept the job of the first. Job and flag are
    // saved between the calls, because a new scan replaces both in state.
    const auto repeats = [&](const std::string& first, const std::string& second) {
        const ProtocolResponse a = call(*state, first);
        const engine::ScanStatePtr job = state->scan;
        const engine::SharedFlag cancel = state->cancel;
        const ProtocolResponse b = call(*state, second);
        EXPECT_EQ(a.body, b.body);
        const bool same = state->scan == job;
        // The first job's flag must be raised exactly when it was replaced: a repeat leaves it
        // running, and any other start cancels it.
        EXPECT_EQ(cancel->load(), !same);
        return same;
    };
    EXPECT_TRUE(repeats(big, big));
    EXPECT_TRUE(repeats(big + "&auto_drive=1", big + "&auto_drive=1"));  // the Drive refusal is told again
    EXPECT_THAT(newest_log_lines(applog::app_log_path(), 1).at(0),
                EndsWith("] API /api/scan repetido: o scan iniciado há pouco continua"));
    // The job left by the line above used auto_drive, so the first start of this pair is itself a
    // new scan. The same holds for the pairs that follow, each opening with a request unlike the
    // last.
    EXPECT_FALSE(repeats(big, big + "&exts=jpg"));
    EXPECT_FALSE(repeats(big, big + "&carving=0"));
    // The folder ids count in the comparison even with no Drive connected, when neither of them
    // becomes a target.
    EXPECT_FALSE(repeats(big + "&auto_drive=1&drive_root_id=a", big + "&auto_drive=1&drive_root_id=b"));

    // Compares job pointers rather than answers, since a repeat also gets 200.
    const auto starts_anew = [&](const std::string& uri) {
        const engine::ScanStatePtr before = state->scan;
        EXPECT_EQ(call(*state, uri).status, 200);
        return state->scan != before;
    };
    ASSERT_TRUE(starts_anew(big + "&exts=pdf"));
    ASSERT_EQ(call(*state, "/api/stop").status, 200);
    EXPECT_TRUE(starts_anew(big + "&exts=pdf"));  // stopped: the same start again is a new scan
    ASSERT_EQ(call(*state, "/api/stop").status, 200);
    // The stopped job is waited out, so the next part starts with no scan running.
    wait_for_end(*state);

    const std::string missing = "/api/scan?device=/nao/existe.img";
    ASSERT_TRUE(starts_anew(missing));
    EXPECT_EQ(wait_for_end(*state)["status"], "error");
    // The error is waited for first, because a repeat is only folded into a scan that is still
    // going.
    EXPECT_TRUE(starts_anew(missing));  // over: asking again tries again
    wait_for_end(*state);
}

TEST(ScanEndpoint, ARequestValueCannotForgeALogLine) {
    TempAppData appdata;
    auto state = fake_state();
    // %0D%0A decodes to a line break followed by text shaped like a log entry. Each of the two
    // characters must become a space, which is why two spaces stand before [1] in the expected
    // line.
    ASSERT_EQ(call(*state, "/api/scan?device=/x%0D%0A[1]%20forjado").status, 200);
    // Asks for up to five lines and expects one; a line break let through would show as a second
    // entry.
    const auto log = newest_log_lines(applog::app_log_path(), 5);
    ASSERT_EQ(log.size(), 1u);
    // The request names neither option, so the line also fixes their defaults: carving and
    // ignore_sys are both true.
    EXPECT_THAT(log[0], EndsWith("] API /api/scan device=/x  [1] forjado carving=true ignore_sys=true exts=todas"));
    wait_for_end(*state);
}

}  // namespace
}  // namespace quarno::gui
