// The automatic scan handed over through the environment.
#include <gmock/gmock.h>

#include <fstream>
#include <thread>

#include "gui/api/auto_scan.hpp"
#include "gui/api/log_tail.hpp"
#include "applog/app_log.hpp"
#include "gui_fixture.hpp"

namespace quarno::gui {
namespace {

using namespace quarno::gui::testing;

// Checks how a scan request is taken out of environment variables and turned into a running job.
// The first test feeds a table of environments through AutoScanEnv to take_auto_scan_env; the
// other two hand a ready request to start_auto_scan and look at the state and the log it leaves.
// The order of these names is shared by the whole table: values[i] goes to kNames[i], so each row
// lists device, extensions, system-file flag, drive root and drive name in that order.
constexpr const char* kNames[] = {"QUARNO_AUTO_SCAN_DEVICE", "QUARNO_AUTO_SCAN_EXTS", "QUARNO_AUTO_SCAN_IGNORE_SYS",
                                  "QUARNO_AUTO_DRIVE_ROOT", "QUARNO_AUTO_DRIVE_NAME"};

// Sets the five variables for one case (nullopt: unset) and restores them.
class AutoScanEnv {
public:
    // The list must hold five items, since each index is read without a check. An empty string
    // sets the variable to empty, which is a different case from nullopt.
    explicit AutoScanEnv(const std::vector<std::optional<std::string>>& values) {
        for (std::size_t i = 0; i < 5; ++i) {
            if (values[i]) ::setenv(kNames[i], values[i]->c_str(), 1);
            else ::unsetenv(kNames[i]);
        }
    }
    // Unsets all five, including those a refused request leaves in place, so the next case starts
    // with none of them.
    ~AutoScanEnv() {
        for (const char* n : kNames) ::unsetenv(n);
    }
    // A variable set to an empty string still counts, because getenv gives null only for an unset
    // one.
    static int how_many_set() {
        int n = 0;
        for (const char* name : kNames) n += std::getenv(name) != nullptr;
        return n;
    }
};

TEST(AutoScan, ReadsTheVariablesAndRemovesThemOnlyWhenAScanIsAsked) {
    using Set = std::set<std::string>;
    // With scan false, the expected values after it are not compared. An empty log_line skips the
    // check of the log text.
    struct Case {
        const char* what;
        std::vector<std::optional<std::string>> env;
        bool scan;
        engine::ExtSelection exts;
        bool ignore_sys;
        std::optional<std::string> root, name;
        const char* log_line;
    };
    // In these rows only "0" turns the system-file filter off; "00", "false" and empty keep it on.
    // A list such as " , . ,.." names no extension and ends as nullopt, like an unset one. The
    // device " img " keeps its spaces, yet one of blanks alone gives no request. An empty drive
    // root becomes nullopt, while " " stays.
    const std::vector<Case> cases = {
        {"device only", {"/dev/sdb", {}, {}, {}, {}}, true, std::nullopt, true, {}, {},
         "Auto-scan pós-elevação: device=/dev/sdb exts=todas drive=nenhum"},
        {"everything", {" img ", "JPG, .png", "0", "folder1", "Fotos"}, true, Set{"jpg", "png"}, false, "folder1",
         "Fotos", R"(Auto-scan pós-elevação: device= img  exts={"jpg", "png"} drive="folder1")"},
        {"only commas, dots, spaces", {"d", " , . ,..", "false", "", ""}, true, std::nullopt, true, {}, {},
         "Auto-scan pós-elevação: device=d exts=todas drive=nenhum"},
        {"two zeros keep the filter", {"d", {}, "00", " ", {}}, true, std::nullopt, true, " ", {},
         R"(Auto-scan pós-elevação: device=d exts=todas drive=" ")"},
        {"empty ignore_sys keeps the filter", {"d", {}, "", {}, {}}, true, std::nullopt, true, {}, {}, ""},
        {"exts not UTF-8: every kind", {"d", "jp\xffg", "0", {}, {}}, true, std::nullopt, false, {}, {}, ""},
        {"blank device", {"   \t", "jpg", "0", "x", "y"}, false, {}, true, {}, {}, ""},
        {"empty device", {"", {}, {}, {}, {}}, false, {}, true, {}, {}, ""},
        {"device not UTF-8", {"/dev/\xfe", {}, {}, {}, {}}, false, {}, true, {}, {}, ""},
        {"nothing set", {{}, "jpg", {}, {}, {}}, false, {}, true, {}, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AutoScanEnv env(c.env);
        // Counted before the call because a refused request must leave the environment as it was:
        // the "blank device" row has five set and must still have five.
        const int set_before = AutoScanEnv::how_many_set();
        const std::optional<AutoScanRequest> req = take_auto_scan_env();
        ASSERT_EQ(req.has_value(), c.scan);
        if (!c.scan) {
            EXPECT_EQ(AutoScanEnv::how_many_set(), set_before);  // nothing removed
            continue;
        }
        EXPECT_EQ(AutoScanEnv::how_many_set(), 0);
        EXPECT_EQ(req->device, *c.env[0]);
        EXPECT_EQ(req->exts, c.exts);
        EXPECT_EQ(req->ignore_sys, c.ignore_sys);
        EXPECT_EQ(req->drive_root, c.root);
        EXPECT_EQ(req->drive_name, c.name);
        if (*c.log_line) { EXPECT_EQ(auto_scan_log_line(*req), c.log_line); }
    }
}

TEST(AutoScan, StartsTheCurrentJobWithTheStatesFlagsAndLogsIt) {
    TempAppData appdata;
    auto state = fake_state();
    const auto missing = appdata.root() / "no-such.img";
    AutoScanRequest req{missing.string(), std::set<std::string>{"pdf"}, true, "root-id", "Backup"};
    // The session has to be in place before the start; without one the drive root and name do not
    // reach the state.
    state->auth->drive_session = AuthSession{"google", "tok", std::nullopt, 4102444800, "d@example.test", "D", std::nullopt};
    const SharedFlag cancel = state->cancel;
    const engine::ScanStatePtr job = start_auto_scan(*state, req);
    ASSERT_TRUE(job);
    EXPECT_EQ(state->scan, job);
    EXPECT_EQ(state->cancel, cancel);  // the flags made at start are kept
    EXPECT_EQ(state->auto_drive_root, "root-id");
    EXPECT_EQ(state->auto_drive_name, "Backup");
    // A device that cannot be opened is the job's own error, not start-up's.
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
         std::chrono::steady_clock::now() < until;) {
        // If the time runs out the loop just ends, and the status check below then fails.
        if (engine::snapshot(*job).status != engine::kStatusRunning) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const engine::ScanFields fields = engine::snapshot(*job);
    EXPECT_EQ(fields.status, engine::kStatusError);
    EXPECT_EQ(fields.device_path, missing.string());
    EXPECT_EQ(fields.exts_label, "pdf");
    // The oldest line is the auto-scan's own; the live upload to the Drive
    // folder logs its start (and, the job having ended, its end) after it.
    const std::vector<std::string> log = newest_log_lines(applog::app_log_path(), 5);
    // The log lines come newest first, so back() is the oldest of the five at most that were asked
    // for.
    ASSERT_FALSE(log.empty());
    EXPECT_THAT(log.back(), ::testing::EndsWith("Auto-scan pós-elevação: device=" + missing.string() +
                                                " exts={\"pdf\"} drive=\"root-id\""));
    EXPECT_THAT(log, ::testing::Contains(::testing::EndsWith("Drive streaming ao vivo iniciado (root=root-id, 6 workers)")));
}

TEST(AutoScan, WithoutDriveTheScanRunsAloneAndSaysWhy) {
    TempAppData appdata;
    auto state = fake_state();
    AutoScanRequest req{(appdata.root() / "no-such.img").string(), std::nullopt, true, "root-id", "Backup"};
    ASSERT_TRUE(start_auto_scan(*state, req));
    EXPECT_FALSE(state->auto_drive_root);
    EXPECT_FALSE(state->auto_drive_name);
    EXPECT_FALSE(state->drive_progress->running);
    EXPECT_EQ(state->drive_progress->phase, "");
    // Index 0 is the newest line, so the reason is logged after the auto-scan's own line.
    EXPECT_THAT(newest_log_lines(applog::app_log_path(), 1)[0],
                ::testing::EndsWith("Drive streaming ao vivo não iniciado: Google Drive não conectado"));
}

}  // namespace
}  // namespace quarno::gui
